// The real programs as a user runs them: bgremoval-sim on a display (windows, keys, frame-rate
// lines, screenshots, stop signals) and bgremoval on a machine without a camera. Every wait is
// bounded; a program still running at the end of a test is killed.
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "tests/sanitized.h"
#include "tests/shell.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

const char* const kWindowNames[] = {"BG", "FG", "Live", "Running Average Method"};

bool haveDisplay() {
    const char* d = std::getenv("DISPLAY");
    return d != nullptr && *d != '\0';
}

std::string tempDir() {
    char pattern[] = "/tmp/bgr_e2e_XXXXXX";
    const char* dir = mkdtemp(pattern);
    return dir != nullptr ? dir : "/tmp";
}

// One run of a program with its standard output and error read through pipes.
struct ProgramRun {
    pid_t pid = -1;
    int outFd = -1;
    int errFd = -1;
    std::string out;
    std::string err;
    int status = -1; // waitpid status once ended
    bool ended = false;
    std::string dir;
};

// stdinMode: "null" for /dev/null, "closed" for no standard input at all. display: the value
// of DISPLAY for the child, "" for no display at all, or nullptr to keep this process's. A path
// without a slash is looked up in PATH; args follow it on the command line.
ProgramRun start(const char* path, const char* stdinMode, const char* display = nullptr,
                 std::vector<const char*> args = {}) {
    ProgramRun r;
    r.dir = tempDir();
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0)
        return r;
    r.pid = fork();
    if (r.pid == 0) {
        if (chdir(r.dir.c_str()) != 0)
            _exit(120);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        close(out[0]);
        close(out[1]);
        close(err[0]);
        close(err[1]);
        if (std::string(stdinMode) == "closed") {
            close(STDIN_FILENO);
        } else {
            const int fd = open("/dev/null", O_RDONLY);
            dup2(fd, STDIN_FILENO);
            close(fd);
        }
        if (display != nullptr && *display == '\0') {
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
        } else if (display != nullptr) {
            setenv("DISPLAY", display, 1);
        }
        args.insert(args.begin(), path);
        args.push_back(nullptr);
        execvp(path, const_cast<char* const*>(args.data()));
        _exit(121);
    }
    close(out[1]);
    close(err[1]);
    r.outFd = out[0];
    r.errFd = err[0];
    return r;
}

// Reads what the program wrote, for up to wait, and notes its end.
void pump(ProgramRun& r, milliseconds wait) {
    pollfd fds[2] = {{r.outFd, POLLIN, 0}, {r.errFd, POLLIN, 0}};
    if (poll(fds, 2, int(wait.count())) > 0) {
        std::array<char, 4096> buf;
        for (int i = 0; i < 2; ++i)
            if (fds[i].revents & (POLLIN | POLLHUP)) {
                const ssize_t n = read(fds[i].fd, buf.data(), buf.size());
                if (n > 0)
                    (i == 0 ? r.out : r.err).append(buf.data(), std::size_t(n));
            }
    }
    if (!r.ended && waitpid(r.pid, &r.status, WNOHANG) == r.pid)
        r.ended = true;
}

// Waits until the program ends or the bound passes; then reads the rest of its output.
bool waitEnd(ProgramRun& r, milliseconds bound) {
    const auto deadline = Clock::now() + bound;
    while (!r.ended && Clock::now() < deadline)
        pump(r, milliseconds(20));
    if (r.ended)
        for (int i = 0; i < 20; ++i)
            pump(r, milliseconds(5));
    return r.ended;
}

// Waits until pred() holds, reading output meanwhile; false when the bound passed or the
// program ended first.
template <typename Pred> bool waitFor(ProgramRun& r, milliseconds bound, Pred pred) {
    const auto deadline = Clock::now() + bound;
    while (Clock::now() < deadline) {
        if (pred())
            return true;
        if (r.ended)
            return false;
        pump(r, milliseconds(50));
    }
    return pred();
}

// How the program stands, for a failure message: running or how it ended, then all it wrote.
// Once it ended, its pipes are read to their end (bounded: a process it started may hold them).
std::string describe(ProgramRun& r) {
    if (!r.ended)
        pump(r, milliseconds(0));
    for (int i = 0; r.ended && i < 100; ++i) {
        pollfd fds[2] = {{r.outFd, POLLIN, 0}, {r.errFd, POLLIN, 0}};
        if (poll(fds, 2, 10) <= 0)
            break;
        std::array<char, 4096> buf;
        bool got = false;
        for (int k = 0; k < 2; ++k)
            if (fds[k].revents & (POLLIN | POLLHUP)) {
                const ssize_t n = read(fds[k].fd, buf.data(), buf.size());
                if (n > 0) {
                    (k == 0 ? r.out : r.err).append(buf.data(), std::size_t(n));
                    got = true;
                }
            }
        if (!got)
            break; // both at their end
    }
    std::string s;
    if (!r.ended)
        s = "still running";
    else if (WIFEXITED(r.status))
        s = "exited with status " + std::to_string(WEXITSTATUS(r.status));
    else if (WIFSIGNALED(r.status))
        s = "killed by signal " + std::to_string(WTERMSIG(r.status));
    return s + "\nstderr:\n" + r.err + "\nstdout:\n" + r.out;
}

void finish(ProgramRun& r) {
    if (r.pid > 0 && !r.ended) {
        kill(r.pid, SIGKILL);
        waitpid(r.pid, &r.status, 0);
        r.ended = true;
    }
    if (r.outFd >= 0)
        close(r.outFd);
    if (r.errFd >= 0)
        close(r.errFd);
    r.outFd = r.errFd = -1;
    shell("rm -rf '" + r.dir + "'");
}

// The values of the complete "FPS %f" lines of out.
std::vector<double> fpsValues(const std::string& out) {
    std::vector<double> v;
    for (std::size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = out.substr(at, end - at);
        const std::size_t dot = line.find('.');
        if (line.compare(0, 4, "FPS ") != 0 || dot == std::string::npos ||
            line.size() - dot - 1 != 6) // printf's %f: six decimals
            continue;
        char* rest = nullptr;
        const double value = std::strtod(line.c_str() + 4, &rest);
        if (rest != line.c_str() + 4 && *rest == '\0')
            v.push_back(value);
    }
    return v;
}

int fpsLines(const std::string& out) {
    return int(fpsValues(out).size());
}

// The visible window of the program with exactly this title, or "" when there is none.
std::string windowOf(const ProgramRun& r, const std::string& title) {
    const std::string ids = shell("xdotool search --all --onlyvisible --pid " +
                                  std::to_string(r.pid) + " --name '^" + title + "$'");
    for (std::size_t at = 0; at < ids.size();) {
        const std::size_t end = ids.find('\n', at);
        const std::string id = ids.substr(at, end - at);
        if (!id.empty() && shell("xdotool getwindowname " + id) == title + "\n")
            return id;
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return "";
}

bool waitForWindows(ProgramRun& r, std::vector<std::string>& ids) {
    ids.clear();
    for (const char* name : kWindowNames) {
        std::string id;
        if (!waitFor(r, seconds(30), [&] { return !(id = windowOf(r, name)).empty(); }))
            return false;
        ids.push_back(id);
    }
    return true;
}

void key(const std::string& window, const std::string& keyName) {
    shell("xdotool key --window " + window + " " + keyName);
}

// A screenshot of the window's client area as a grey image, the window raised first so that
// none of the program's other windows covers it. Until the program repaints the window, in one
// of its key waits, the screen there still shows the window that was on top; so the shot waits
// for the second frame-rate line from now, which comes at least 30 key waits after the raise.
// Empty when those lines do not come.
cv::Mat screenshot(ProgramRun& r, const std::string& window) {
    shell("xdotool windowraise " + window);
    const int lines = fpsLines(r.out);
    if (!waitFor(r, seconds(60), [&] { return fpsLines(r.out) >= lines + 2; }))
        return {};
    const std::string file = r.dir + "/shot-" + window + ".png";
    shell("import -window " + window + " '" + file + "'");
    return cv::imread(file, cv::IMREAD_GRAYSCALE);
}

// The picture area: the lower middle of the window, clear of its tool bar and status line.
cv::Mat pictureArea(const cv::Mat& shot) {
    return shot(cv::Rect(shot.cols / 6, shot.rows / 4, shot.cols * 2 / 3, shot.rows / 2));
}

// An X server resets each time its last client leaves, and for that moment refuses new
// connections: the GUI library then aborts the program. Between the program's runs and the
// window searches' short xdotool calls that happens often, so a test holds one connection of
// its own while it runs (for at most the tests' ctest time-out). Its first line of output shows
// that it is connected; a refused try (the display resetting after an earlier test) is repeated.
bool holdDisplay(ProgramRun& hold, std::string& why) {
    const auto deadline = Clock::now() + seconds(30);
    while (Clock::now() < deadline) {
        hold = start("xdotool", "null", nullptr, {"getdisplaygeometry", "sleep", "300"});
        if (waitFor(hold, seconds(10), [&] { return hold.out.find('\n') != std::string::npos; }))
            return true;
        why = describe(hold);
        finish(hold);
        std::this_thread::sleep_for(milliseconds(50));
    }
    return false;
}

class SimProgram : public testing::Test {
protected:
    void SetUp() override {
        if (!haveDisplay())
            GTEST_SKIP() << "DISPLAY is not set: the program's windows need a display (run "
                            "under xvfb-run, as scripts/test does)";
        std::string why;
        ASSERT_TRUE(holdDisplay(hold_, why)) << "no connection to the display; xdotool " << why;
    }
    void TearDown() override {
        finish(run_);
        finish(hold_);
    }
    ProgramRun run_;
    ProgramRun hold_;
};

TEST_F(SimProgram, WindowsKeysFrameRateScreenshotsAndSpace) {
    run_ = start(BGR_SIM_PROGRAM, "null");
    std::vector<std::string> ids;
    ASSERT_TRUE(waitForWindows(run_, ids)) << "windows missing; " << describe(run_);
    const std::string& fg = ids[1];
    const std::string& live = ids[2];

    ASSERT_TRUE(waitFor(run_, seconds(60), [&] { return fpsLines(run_.out) >= 1; }))
        << "no frame-rate line; " << describe(run_);

    // Keys other than space leave it running: another frame-rate line follows.
    const int before = fpsLines(run_.out);
    for (const char* k : {"a", "x", "Return", "Escape", "q"})
        key(live, k);
    key(fg, "b");
    EXPECT_TRUE(waitFor(run_, seconds(30), [&] { return fpsLines(run_.out) > before; }))
        << "the program stopped after other keys; " << describe(run_);
    ASSERT_FALSE(run_.ended);

    const cv::Mat liveShot = screenshot(run_, live);
    ASSERT_FALSE(liveShot.empty()) << describe(run_);
    cv::Scalar mean, dev;
    cv::meanStdDev(pictureArea(liveShot), mean, dev);
    EXPECT_GT(mean[0], 20.0) << "\"Live\" is black";
    EXPECT_GT(dev[0], 10.0) << "\"Live\" is uniform";

    // The statistical mask shows the scene's moving objects: some foreground, mostly not.
    const cv::Mat fgShot = screenshot(run_, fg);
    ASSERT_FALSE(fgShot.empty()) << describe(run_);
    const cv::Mat area = pictureArea(fgShot);
    const double white = cv::countNonZero(area > 200) / double(area.total());
    EXPECT_GT(white, 0.001) << "\"FG\" shows no moving object";
    EXPECT_LT(white, 0.5) << "\"FG\" is mostly foreground";

    const int linesBeforeSpace = fpsLines(run_.out);
    const auto sent = Clock::now();
    key(live, "space");
    ASSERT_TRUE(waitEnd(run_, seconds(kSanitizedBuild ? 20 : 3)))
        << "space did not end the program; " << describe(run_);
    const double latency = std::chrono::duration<double>(Clock::now() - sent).count();
    RecordProperty("space_to_exit_ms", int(latency * 1000));
    ASSERT_TRUE(WIFEXITED(run_.status)) << describe(run_);
    EXPECT_EQ(WEXITSTATUS(run_.status), 0) << describe(run_);
    // The iteration in which space came may complete one more report; never more.
    const int lines = fpsLines(run_.out);
    EXPECT_GE(lines, linesBeforeSpace);
    EXPECT_LE(lines, linesBeforeSpace + 1);
    for (double v : fpsValues(run_.out)) {
        EXPECT_GT(v, 1.0);
        EXPECT_LT(v, 40.0) << "faster than the camera's 30 frames per second";
    }
    std::printf("space to exit: %.3f s; frame-rate lines:\n%s", latency, run_.out.c_str());
}

// A window's place and size on the screen, from xwininfo.
struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

Geometry geometryOf(const std::string& window) {
    const std::string info = shell("xwininfo -id " + window);
    Geometry g;
    const auto field = [&](const char* name) {
        const std::size_t at = info.find(name);
        return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + std::strlen(name));
    };
    g.x = field("Absolute upper-left X:");
    g.y = field("Absolute upper-left Y:");
    g.width = field("Width:");
    g.height = field("Height:");
    return g;
}

TEST_F(SimProgram, WindowsOpenSideBySideInATwoByTwoGridWithRoomForThePicture) {
    run_ = start(BGR_SIM_PROGRAM, "null");
    std::vector<std::string> ids;
    ASSERT_TRUE(waitForWindows(run_, ids)) << "windows missing; " << describe(run_);
    std::vector<Geometry> g;
    for (const std::string& id : ids)
        g.push_back(geometryOf(id));
    for (std::size_t i = 0; i < g.size(); ++i) {
        SCOPED_TRACE(kWindowNames[i]);
        // Room for the whole 640 x 480 picture and the window's tool bar and status line: a
        // window of 640 x 480 in all would shrink the picture to fit beside them.
        EXPECT_GE(g[i].width, 640);
        EXPECT_GT(g[i].height, 480);
        for (std::size_t k = 0; k < i; ++k) {
            const bool apart = g[i].x >= g[k].x + g[k].width || g[k].x >= g[i].x + g[i].width ||
                               g[i].y >= g[k].y + g[k].height || g[k].y >= g[i].y + g[i].height;
            EXPECT_TRUE(apart) << "overlaps \"" << kWindowNames[k] << "\": " << g[i].x << ","
                               << g[i].y << " " << g[i].width << "x" << g[i].height << " and "
                               << g[k].x << "," << g[k].y << " " << g[k].width << "x"
                               << g[k].height;
        }
    }
    // In the order of creation: "BG" and "FG" side by side above "Live" and the running average.
    EXPECT_EQ(g[0].y, g[1].y);
    EXPECT_LT(g[0].x, g[1].x);
    EXPECT_EQ(g[2].y, g[3].y);
    EXPECT_LT(g[2].x, g[3].x);
    EXPECT_EQ(g[0].x, g[2].x);
    EXPECT_LT(g[0].y, g[2].y);
}

TEST_F(SimProgram, SpaceBeforeThe31stIterationPrintsNoFrameRate) {
    run_ = start(BGR_SIM_PROGRAM, "null");
    std::vector<std::string> ids;
    ASSERT_TRUE(waitForWindows(run_, ids)) << "windows missing; " << describe(run_);
    // The key waits start with the loop: space sent now ends it in its first iteration.
    key(ids[2], "space");
    ASSERT_TRUE(waitEnd(run_, seconds(30))) << describe(run_);
    ASSERT_TRUE(WIFEXITED(run_.status)) << describe(run_);
    EXPECT_EQ(WEXITSTATUS(run_.status), 0) << describe(run_);
    EXPECT_EQ(fpsLines(run_.out), 0) << describe(run_);
}

TEST_F(SimProgram, StopSignalsEndTheRunWithStatusZero) {
    struct Case {
        int signal;
        bool inLoop; // else during the warm-up
    };
    for (const Case c : {Case{SIGINT, false}, Case{SIGTERM, true}}) {
        finish(run_);
        run_ = start(BGR_SIM_PROGRAM, "null");
        std::vector<std::string> ids;
        ASSERT_TRUE(waitForWindows(run_, ids))
            << "windows missing before signal " << c.signal << "; " << describe(run_);
        if (c.inLoop) {
            ASSERT_TRUE(waitFor(run_, seconds(60), [&] { return fpsLines(run_.out) >= 1; }))
                << "no frame-rate line; " << describe(run_);
        }
        kill(run_.pid, c.signal);
        ASSERT_TRUE(waitEnd(run_, seconds(5))) << "signal " << c.signal << "; " << describe(run_);
        ASSERT_TRUE(WIFEXITED(run_.status)) << "signal " << c.signal << "; " << describe(run_);
        EXPECT_EQ(WEXITSTATUS(run_.status), 0) << "signal " << c.signal << "; " << describe(run_);
    }
}

TEST(RealProgram, WithoutACameraEndsAtOnceThroughFatalError) {
    // An unreachable display: had the program tried to open a window, the GUI library would
    // have aborted it (status 134), so status 255 and the exact messages show that none was.
    ProgramRun r = start(BGR_REAL_PROGRAM, "closed", ":4242");
    const bool ended = waitEnd(r, seconds(10));
    finish(r);
    ASSERT_TRUE(ended) << "still running";
    ASSERT_TRUE(WIFEXITED(r.status)) << "killed by signal " << WTERMSIG(r.status);
    EXPECT_EQ(WEXITSTATUS(r.status), 255);
    EXPECT_EQ(r.out, "\nNo Link.");
    // The driver's one line on what libdc1394 found, then the fatal error.
    EXPECT_EQ(r.err.rfind("IIDC: libdc1394 ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.substr(r.err.find('\n') + 1), "Error: Can not set up camera\n\n") << r.err;
}

TEST(SimProgramWithoutDisplay, EndsThroughFatalErrorSayingSo) {
    // No display at all, and one that is named but has no server: the GUI library would abort
    // (status 134); the program ends through fatalError instead, after one key (end of input).
    struct Case {
        const char* display;
        const char* message;
    };
    const Case cases[] = {
        {"", "Error: Can not create the windows: no display (DISPLAY is not set)\n\n"},
        {":4241", "Error: Can not create the windows: cannot connect to display \":4241\"\n\n"},
    };
    for (const Case& c : cases) {
        ProgramRun r = start(BGR_SIM_PROGRAM, "null", c.display);
        const bool ended = waitEnd(r, seconds(10));
        finish(r);
        ASSERT_TRUE(ended) << "still running; DISPLAY '" << c.display << "'";
        ASSERT_TRUE(WIFEXITED(r.status))
            << "killed by signal " << WTERMSIG(r.status) << "; " << r.err;
        EXPECT_EQ(WEXITSTATUS(r.status), 255) << c.display;
        EXPECT_EQ(r.err, c.message);
    }
}

#ifdef BGR_VIDEO_PROGRAM

// 60 frames of the vtest clip at 640 x 480 as DIR/%04d.png, numbered from 0.
std::string writeSequence(const std::string& dir) {
    cv::VideoCapture clip(BGR_VTEST_PATH);
    cv::Mat picture, small;
    for (int i = 0; i < 60 && clip.read(picture); ++i) {
        cv::resize(picture, small, cv::Size(640, 480), 0, 0, cv::INTER_AREA);
        char name[32];
        std::snprintf(name, sizeof name, "/%04d.png", i);
        cv::imwrite(dir + name, small);
    }
    return dir + "/%04d.png";
}

int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size())
        ++n;
    return n;
}

// bgremoval-video on the display, with the same hold on it as the simulated camera's runs.
class VideoProgram : public SimProgram {};

TEST_F(VideoProgram, ClipAndSequencePlayAtThirtyFramesPerSecondShowPeopleAndEndOnSpace) {
    const std::string dir = tempDir();
    struct Case {
        std::string source;
        bool resized;  // 768 x 576 pictures: said once
        bool restarts; // 60 frames end within the 100 warm-up frames: said once
    };
    const Case cases[] = {
        {BGR_VTEST_PATH, true, false},
        {writeSequence(dir), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        finish(run_);
        run_ = start(BGR_VIDEO_PROGRAM, "null", nullptr, {c.source.c_str()});
        std::vector<std::string> ids;
        ASSERT_TRUE(waitForWindows(run_, ids)) << "windows missing; " << describe(run_);
        ASSERT_TRUE(waitFor(run_, seconds(60), [&] { return fpsLines(run_.out) >= 1; }))
            << "no frame-rate line; " << describe(run_);

        // The people walking through the clip are foreground, the rest is not.
        const cv::Mat fgShot = screenshot(run_, ids[1]);
        ASSERT_FALSE(fgShot.empty()) << describe(run_);
        const cv::Mat area = pictureArea(fgShot);
        const double white = cv::countNonZero(area > 200) / double(area.total());
        EXPECT_GT(white, 0.001) << "\"FG\" shows no moving person";
        EXPECT_LT(white, 0.5) << "\"FG\" is mostly foreground";

        key(ids[2], "space");
        ASSERT_TRUE(waitEnd(run_, seconds(5))) << "space did not end it; " << describe(run_);
        ASSERT_TRUE(WIFEXITED(run_.status)) << describe(run_);
        EXPECT_EQ(WEXITSTATUS(run_.status), 0) << describe(run_);
        // Paced at the requested 30 frames per second: not much faster, since a frame that came
        // late is made up within a period (unpaced, a clip would run at hundreds), nor stalled.
        for (double v : fpsValues(run_.out)) {
            EXPECT_GT(v, 1.0) << describe(run_);
            EXPECT_LT(v, 40.0) << describe(run_);
        }
        EXPECT_EQ(count(run_.out, c.source + ": pictures of 768 x 576, resized to 640 x 480.\n"),
                  c.resized ? 1 : 0)
            << describe(run_);
        EXPECT_EQ(count(run_.out, c.source + ": the end; playing it again from its first frame.\n"),
                  c.restarts ? 1 : 0)
            << describe(run_);
    }
    shell("rm -rf '" + dir + "'");
}

TEST(VideoProgramBadSource, EndsThroughFatalErrorWithNoLink) {
    const std::string dir = tempDir();
    const std::string corrupt = dir + "/corrupt.avi";
    if (FILE* f = std::fopen(corrupt.c_str(), "wb")) {
        std::fputs("RIFF\x10\x27\0\0AVI LIST", f);
        for (int i = 0; i < 10000; ++i)
            std::fputc((i * 7919) & 0xff, f);
        std::fclose(f);
    }
    const std::string sources[] = {dir + "/missing.avi", dir, corrupt, dir + "/%04d.png"};
    for (const std::string& source : sources) {
        // An unreachable display: a window opened before the camera failed would abort it.
        ProgramRun r = start(BGR_VIDEO_PROGRAM, "closed", ":4242", {source.c_str()});
        const bool ended = waitEnd(r, seconds(20));
        finish(r);
        ASSERT_TRUE(ended) << source << ": still running";
        ASSERT_TRUE(WIFEXITED(r.status)) << source << ": killed by signal " << WTERMSIG(r.status);
        EXPECT_EQ(WEXITSTATUS(r.status), 255) << source;
        EXPECT_EQ(r.out, "\nNo Link.") << source;
        // The driver's one line on what failed, then the fatal error.
        const std::string fatal = "Error: Can not set up camera\n\n";
        EXPECT_EQ(r.err.rfind("video source '" + source + "': ", 0), 0u) << r.err;
        EXPECT_EQ(count(r.err, "\n"), 3) << r.err;
        ASSERT_GE(r.err.size(), fatal.size()) << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - fatal.size()), fatal) << source;
    }
    shell("rm -rf '" + dir + "'");
}

#endif

} // namespace
