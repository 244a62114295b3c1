// bgremoval-genicam and camera-modes-genicam as a user runs them, on genicam-fake-camera over
// GigE Vision on 127.0.0.1, found by Aravis's discovery (which netns_run.sh keeps on lo). The
// display tests skip when DISPLAY is unset. Every wait is bounded.
#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "tests/reliability/process_util.h"
#include "tests/sanitized.h"
#include "tests/shell.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

std::vector<double> fpsValues(const std::string& out) {
    std::vector<double> v;
    for (std::size_t at = 0; (at = out.find("FPS ", at)) != std::string::npos; at += 4) {
        const std::size_t end = out.find('\n', at);
        if (end == std::string::npos)
            break;
        v.push_back(std::strtod(out.c_str() + at + 4, nullptr));
    }
    return v;
}

std::size_t count(const std::string& text, const std::string& what) {
    return reltest::countOccurrences(text, what);
}

class GenICamProgram : public testing::Test {
protected:
    void SetUp() override { dir_ = reltest::scratchDir("genicam_program"); }
    void TearDown() override {
        for (reltest::Child* c : {&program_, &fake_})
            if (c->pid > 0) {
                kill(c->pid, SIGKILL);
                reltest::waitChild(c->pid, seconds(5));
            }
    }

    void startFake() {
        fake_ =
            reltest::spawnChild(BGR_FAKE_CAMERA, {}, {}, dir_ + "/fake" + std::to_string(++fakes_));
        ASSERT_GT(fake_.pid, 0);
        ASSERT_TRUE(
            reltest::waitFor([&] { return contains(fake_.stdoutPath, "serving on"); }, seconds(10)))
            << "the fake camera did not start: " << reltest::readFile(fake_.stderrPath);
    }
    void killFake() {
        kill(fake_.pid, SIGKILL);
        reltest::waitChild(fake_.pid, seconds(5));
        fake_.pid = -1;
    }
    static bool contains(const std::string& path, const std::string& what) {
        return reltest::readFile(path).find(what) != std::string::npos;
    }
    std::string out() const { return reltest::readFile(program_.stdoutPath); }
    std::string err() const { return reltest::readFile(program_.stderrPath); }
    std::string describe() const { return "\nstdout:\n" + out() + "\nstderr:\n" + err(); }

    // The program's visible window with this title, or "".
    std::string window(const std::string& title) const {
        const std::string ids = shell("xdotool search --all --onlyvisible --pid " +
                                      std::to_string(program_.pid) + " --name '^" + title + "$'");
        return ids.substr(0, ids.find('\n'));
    }
    bool waitFps(std::size_t lines, seconds bound) {
        return reltest::waitFor([&] { return fpsValues(out()).size() >= lines; }, bound);
    }
    // Space in "Live": the run must end with status 0 well under 3 s; returns the seconds taken.
    double pressSpace() {
        const std::string live = window("Live");
        EXPECT_FALSE(live.empty()) << describe();
        const auto sent = Clock::now();
        shell("xdotool key --window " + live + " space");
        const reltest::Exit e = reltest::waitChild(program_.pid, seconds(30));
        const double took = std::chrono::duration<double>(Clock::now() - sent).count();
        program_.pid = -1;
        EXPECT_TRUE(e.exited) << describe();
        EXPECT_EQ(e.status, 0) << describe();
        EXPECT_LT(took, kSanitizedBuild ? 20.0 : 3.0)
            << "space took " << took << " s to end the run" << describe();
        return took;
    }

    std::string dir_;
    reltest::Child fake_;
    reltest::Child program_;
    int fakes_ = 0;
};

bool haveDisplay() {
    const char* d = std::getenv("DISPLAY");
    return d != nullptr && *d != '\0';
}

TEST_F(GenICamProgram, CameraModesListsWhatTheFakeOffers) {
    startFake();
    program_ = reltest::spawnChild(BGR_GENICAM_MODES, {}, {}, dir_ + "/modes");
    const reltest::Exit e = reltest::waitChild(program_.pid, seconds(20));
    program_.pid = -1;
    ASSERT_TRUE(e.exited) << describe();
    EXPECT_EQ(e.status, 0) << describe();
    const std::string o = out();
    EXPECT_EQ(o.rfind("GenICam camera: Aravis Fake BGR0001 (GigE Vision, 127.0.0.1)\n", 0), 0u)
        << o;
    // Every DCAM mode (a 2048 x 2048 sensor, every convertible format), every rate (0.1 to
    // 1000 frames per second).
    EXPECT_EQ(count(o, "supported by camera\nAt frame rates:\n"), 23u) << o;
    EXPECT_NE(o.find("Format 0 Mode 2 Width 640 Height 480 Colour Space YUV411 supported by "
                     "camera\nAt frame rates:\nCode 0, rate 1.875 Code 1, rate 3.750 Code 2, "
                     "rate 7.500 Code 3, rate 15.000 Code 4, rate 30.000 Code 5, rate 60.000 "
                     "Code 6, rate 120.000 Code 7, rate 240.000 \n"),
              std::string::npos)
        << o;
}

TEST_F(GenICamProgram, WithoutACameraNoLinkAndTheFatalError) {
    struct Case {
        const char* what;
        std::vector<std::string> env;
        const char* errStart; // the driver's line before the fatal error, if any
    };
    const Case cases[] = {
        {"discovery finds none", {"DISPLAY=:4242"}, ""},
        {"the named address does not answer",
         {"DISPLAY=:4242", "BGR_GENICAM_DEVICE=127.0.0.1"},
         "GenICam: cannot open camera 127.0.0.1: "},
    };
    for (const Case& c : cases) {
        // An unreachable display: a window would abort the program, so status 255 and the
        // exact lines show that none was opened.
        program_ = reltest::spawnChild(BGR_GENICAM_PROGRAM, {}, c.env, dir_ + "/none");
        const auto t = Clock::now();
        const reltest::Exit e = reltest::waitChild(program_.pid, seconds(15));
        const double took = std::chrono::duration<double>(Clock::now() - t).count();
        program_.pid = -1;
        ASSERT_TRUE(e.exited) << c.what << describe();
        EXPECT_EQ(e.status, 255) << c.what << describe();
        EXPECT_EQ(out(), "\nNo Link.") << c.what;
        const std::string fatal = "Error: Can not set up camera\n\n";
        const std::string er = err();
        EXPECT_EQ(er.rfind(c.errStart, 0), 0u) << c.what << ": " << er;
        ASSERT_GE(er.size(), fatal.size()) << c.what;
        EXPECT_EQ(er.substr(er.size() - fatal.size()), fatal) << c.what;
        EXPECT_LT(took, 10.0) << c.what;
    }
}

TEST_F(GenICamProgram, RunsAtThirtyFramesPerSecondAndSpaceEndsIt) {
    if (!haveDisplay())
        GTEST_SKIP() << "DISPLAY is not set (run under xvfb-run, as scripts/test does)";
    startFake();
    program_ = reltest::spawnChild(BGR_GENICAM_PROGRAM, {}, {}, dir_ + "/run");
    ASSERT_TRUE(waitFps(5, seconds(60))) << describe();
    const std::vector<double> fps = fpsValues(out());
    // The first line counts from process start; the others are the loop's own rate.
    std::vector<double> loop(fps.begin() + 1, fps.end());
    std::sort(loop.begin(), loop.end());
    // Under the sanitizers the program cannot keep up with the camera: frames flowing is enough.
    EXPECT_GT(loop[loop.size() / 2], kSanitizedBuild ? 1.0 : 25.0) << describe();
    EXPECT_LT(loop.back(), 33.0) << "faster than the camera" << describe();
    // A busy machine may lose a packet now and then; a working link loses next to none.
    EXPECT_LE(count(out(), "Could not acquire image."), 3u) << describe();

    // The statistical mask shows the scene's moving objects: some foreground, mostly not.
    const std::string fg = window("FG");
    ASSERT_FALSE(fg.empty()) << describe();
    shell("xdotool windowraise " + fg);
    ASSERT_TRUE(waitFps(fpsValues(out()).size() + 2, seconds(30))) << describe();
    const std::string shot = dir_ + "/fg.png";
    shell("import -window " + fg + " '" + shot + "'");
    const cv::Mat g = cv::imread(shot, cv::IMREAD_GRAYSCALE);
    ASSERT_FALSE(g.empty());
    const cv::Mat area = g(cv::Rect(g.cols / 6, g.rows / 4, g.cols * 2 / 3, g.rows / 2));
    const double white = cv::countNonZero(area > 200) / double(area.total());
    EXPECT_GT(white, 0.001) << "\"FG\" shows no moving object";
    EXPECT_LT(white, 0.5) << "\"FG\" is mostly foreground";

    const double took = pressSpace();
    const std::string er = err();
    EXPECT_NE(er.find("GenICam stream: "), std::string::npos) << describe();
    EXPECT_EQ(count(er, "does not answer"), 0u) << "the camera was there" << describe();
    std::printf("frame-rate lines:\n%sspace to end: %.3f s\n%s", out().c_str(), took, er.c_str());
}

TEST_F(GenICamProgram, CameraVanishesAndComesBack) {
    if (!haveDisplay())
        GTEST_SKIP() << "DISPLAY is not set (run under xvfb-run, as scripts/test does)";
    startFake();
    program_ = reltest::spawnChild(BGR_GENICAM_PROGRAM, {}, {}, dir_ + "/vanish");
    ASSERT_TRUE(waitFps(2, seconds(60))) << describe();

    // Gone: failed acquisitions, one message each, and the loop keeps its rhythm.
    killFake();
    ASSERT_TRUE(reltest::waitFor([&] { return count(out(), "\nCould not acquire image.") >= 5; },
                                 seconds(20)))
        << describe();
    const std::size_t lines = fpsValues(out()).size();
    EXPECT_TRUE(waitFps(lines + 2, seconds(30))) << "the loop stopped" << describe();

    // Back: frames flow again without a restart.
    startFake();
    ASSERT_TRUE(reltest::waitFor(
        [&] { return err().find("answers again; streaming") != std::string::npos; }, seconds(20)))
        << describe();
    const std::size_t before = fpsValues(out()).size();
    ASSERT_TRUE(waitFps(before + 3, seconds(30))) << describe();
    EXPECT_GT(fpsValues(out()).back(), kSanitizedBuild ? 1.0 : 20.0) << describe();

    // Gone again, and space at once: the end does not wait for the lost camera.
    killFake();
    const std::size_t failures = count(out(), "\nCould not acquire image.");
    ASSERT_TRUE(reltest::waitFor(
        [&] { return count(out(), "\nCould not acquire image.") > failures; }, seconds(10)))
        << describe();
    const double took = pressSpace();
    EXPECT_NE(err().find("1 reconnections"), std::string::npos) << describe();
    std::printf("frame-rate lines:\n%s\nspace to end with the camera gone: %.3f s\n%s",
                out().c_str(), took, err().c_str());
}

TEST_F(GenICamProgram, ABadPixelFormatIsNamedByTheModeReport) {
    startFake();
    for (const char* format : {"bogus", "mono8", "RGB8 ", "Mono16"}) {
        program_ = reltest::spawnChild(BGR_GENICAM_MODES, {},
                                       {std::string("BGR_GENICAM_PIXEL_FORMAT=") + format},
                                       dir_ + "/badformat");
        const reltest::Exit e = reltest::waitChild(program_.pid, seconds(20));
        program_.pid = -1;
        ASSERT_TRUE(e.exited) << format << describe();
        EXPECT_EQ(e.status, 1) << format << describe();
        EXPECT_EQ(out(), "") << format;
        EXPECT_NE(err().find(std::string("PixelFormat \"") + format +
                             "\" (BGR_GENICAM_PIXEL_FORMAT) is not one this program converts"),
                  std::string::npos)
            << format << describe();
        EXPECT_EQ(err().find("offers no mode"), std::string::npos) << format << describe();
    }
}

TEST_F(GenICamProgram, ASecondProgramIsToldAnotherControlsTheCamera) {
    if (!haveDisplay())
        GTEST_SKIP() << "DISPLAY is not set (run under xvfb-run, as scripts/test does)";
    startFake();
    program_ = reltest::spawnChild(BGR_GENICAM_PROGRAM, {}, {}, dir_ + "/first");
    ASSERT_TRUE(waitFps(1, seconds(60))) << describe();
    const reltest::Child first = program_;

    // The second, on an unreachable display: it must fail on the camera, not on a window.
    reltest::Child second =
        reltest::spawnChild(BGR_GENICAM_PROGRAM, {}, {"DISPLAY=:4242"}, dir_ + "/second");
    const std::string controlled = "GenICam camera at 127.0.0.1: controlled by another program";
    const auto t = Clock::now();
    const bool said = reltest::waitFor(
        [&] { return reltest::readFile(second.stderrPath).find(controlled) != std::string::npos; },
        seconds(20));
    const double saidAfter = std::chrono::duration<double>(Clock::now() - t).count();
    const reltest::Exit e = reltest::waitChild(second.pid, seconds(30));
    const std::string out2 = reltest::readFile(second.stdoutPath);
    const std::string err2 = reltest::readFile(second.stderrPath);
    EXPECT_TRUE(said) << err2;
    // Right after discovery (a second), before the 2.5 s of time-outs that a control request
    // costs on a camera that does not answer it, and with no register written.
    EXPECT_LT(saidAfter, kSanitizedBuild ? 5.0 : 2.0) << err2;
    EXPECT_EQ(err2.find("timeout"), std::string::npos) << err2;
    ASSERT_TRUE(e.exited) << err2;
    EXPECT_EQ(e.status, 255) << err2;
    EXPECT_EQ(out2, "GenICam camera: Aravis Fake BGR0001 (GigE Vision, 127.0.0.1)\n"
                    "\nInitialization failed.")
        << out2;
    EXPECT_EQ(err2.rfind(controlled, 0), 0u) << err2;

    // The first went on streaming.
    program_ = first;
    const std::size_t lines = fpsValues(out()).size();
    EXPECT_TRUE(waitFps(lines + 1, seconds(30))) << describe();
    pressSpace();
}

// The fake camera's own command line follows the programs' conventions.
TEST_F(GenICamProgram, FakeCameraCommandLine) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;   // the start of standard output
        std::string error; // the first line of standard error, "" for none
    };
    const std::string usage = "Usage: genicam-fake-camera [--address A] [--serial S] [--scene "
                              "NAME] [--lost-ratio R]\n";
    const Case cases[] = {
        {{"--version"}, 0, std::string("genicam-fake-camera ") + BGR_VERSION + "\n", ""},
        {{"--help"}, 0, usage, ""},
        {{"--bogus"}, 2, "", "genicam-fake-camera: unknown option '--bogus'"},
        {{"extra"}, 2, "", "genicam-fake-camera: unexpected argument 'extra'"},
        {{"--scene"}, 2, "", "genicam-fake-camera: option '--scene' needs a value (NAME)"},
        {{"--scene", "blue"}, 2, "", "genicam-fake-camera: --scene 'blue': not still, dynamic"},
        {{"--lost-ratio", "2"}, 2, "", "genicam-fake-camera: --lost-ratio '2': not a number"},
        {{"--lost-ratio", "x"}, 2, "", "genicam-fake-camera: --lost-ratio 'x': not a number"},
    };
    for (const Case& c : cases) {
        program_ = reltest::spawnChild(BGR_FAKE_CAMERA, c.args, {}, dir_ + "/cli");
        const reltest::Exit e = reltest::waitChild(program_.pid, seconds(10));
        program_.pid = -1;
        ASSERT_TRUE(e.exited) << c.args[0];
        EXPECT_EQ(e.status, c.status) << c.args[0] << describe();
        EXPECT_EQ(out().rfind(c.out, 0), 0u) << c.args[0] << describe();
        if (c.error.empty()) {
            EXPECT_EQ(err(), "") << c.args[0];
        } else {
            EXPECT_EQ(err().rfind(c.error, 0), 0u) << c.args[0] << describe();
            EXPECT_NE(err().find("\n" + usage + "Try 'genicam-fake-camera --help'"),
                      std::string::npos)
                << describe();
        }
    }
    // Every option is explained.
    program_ = reltest::spawnChild(BGR_FAKE_CAMERA, {"--help"}, {}, dir_ + "/help");
    reltest::waitChild(program_.pid, seconds(10));
    program_.pid = -1;
    for (const char* option : {"--address A ", "--serial S ", "--scene NAME ", "--lost-ratio R ",
                               "--help ", "--version ", "Exit status"})
        EXPECT_NE(out().find(option), std::string::npos) << option << "\n" << out();
}

} // namespace
