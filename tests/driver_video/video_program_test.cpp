// bgremoval-video and camera-modes-video as a user runs them: an image sequence with frames
// that cannot be read, and a network stream served by FFmpeg on 127.0.0.1 that breaks and comes
// back while the program runs. Run through netns_run.sh (only lo); the display tests skip when
// DISPLAY is unset. Every wait is bounded.
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "tests/reliability/process_util.h"
#include "tests/sanitized.h"
#include "tests/shell.h"

namespace {

using std::chrono::seconds;

constexpr int kPort = 18554;

std::size_t count(const std::string& text, const std::string& what) {
    return reltest::countOccurrences(text, what);
}

bool haveDisplay() {
    const char* d = std::getenv("DISPLAY");
    return d != nullptr && *d != '\0';
}

// A TCP socket listening on 127.0.0.1:port, seen in /proc/net/tcp without connecting (FFmpeg's
// server takes one client only).
bool listening(int port) {
    std::ifstream tcp("/proc/net/tcp");
    char local[32];
    std::snprintf(local, sizeof local, "0100007F:%04X", port);
    std::string line;
    while (std::getline(tcp, line))
        if (line.find(local) != std::string::npos && line.find(" 0A ") != std::string::npos)
            return true;
    return false;
}

class VideoProgram : public testing::Test {
protected:
    void SetUp() override { dir_ = reltest::scratchDir("video_program"); }
    void TearDown() override {
        for (reltest::Child* c : {&program_, &server_})
            stop(*c);
    }
    static void stop(reltest::Child& c) {
        if (c.pid > 0) {
            kill(c.pid, SIGKILL);
            reltest::waitChild(c.pid, seconds(5));
            c.pid = -1;
        }
    }

    std::string out() const { return reltest::readFile(program_.stdoutPath); }
    std::string err() const { return reltest::readFile(program_.stderrPath); }
    std::string describe() const { return "\nstdout:\n" + out() + "\nstderr:\n" + err(); }
    std::size_t fpsLines() const { return count(out(), "FPS "); }

    // An MJPEG stream over HTTP, as IP cameras serve, of FFmpeg's test picture at 30 frames per
    // second.
    void serve() {
        server_ = reltest::spawnChild(BGR_FFMPEG,
                                      {"-loglevel", "error", "-re", "-f", "lavfi", "-i",
                                       "testsrc2=size=320x240:rate=30", "-c:v", "mjpeg", "-q:v",
                                       "8", "-f", "mpjpeg", "-listen", "1",
                                       "http://127.0.0.1:" + std::to_string(kPort) + "/live.mjpg"},
                                      {}, dir_ + "/server" + std::to_string(++servers_));
        ASSERT_GT(server_.pid, 0);
        ASSERT_TRUE(reltest::waitFor([] { return listening(kPort); }, seconds(10)))
            << "FFmpeg does not serve: " << reltest::readFile(server_.stderrPath);
    }

    // Space in "Live": the run ends with status 0.
    void pressSpace() {
        const std::string ids = shell("xdotool search --all --onlyvisible --pid " +
                                      std::to_string(program_.pid) + " --name '^Live$'");
        const std::string live = ids.substr(0, ids.find('\n'));
        ASSERT_FALSE(live.empty()) << describe();
        shell("xdotool key --window " + live + " space");
        const reltest::Exit e =
            reltest::waitChild(program_.pid, seconds(kSanitizedBuild ? 30 : 10));
        program_.pid = -1;
        EXPECT_TRUE(e.exited) << "space did not end the run" << describe();
        EXPECT_EQ(e.status, 0) << describe();
    }

    std::string dir_;
    reltest::Child program_;
    reltest::Child server_;
    int servers_ = 0;
};

TEST_F(VideoProgram, SequenceFramesThatCannotBeReadAreNamedOnceAndSkipped) {
    // Frame 0 and frame 3 FIFOs (opening one would wait for a writer for ever), frame 6 cut off.
    for (int i = 0; i < 10; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/%04d.png", i);
        const std::string path = dir_ + name;
        if (i == 0 || i == 3)
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        else
            cv::imwrite(path, cv::Mat(48, 64, CV_8UC3, cv::Scalar::all(20 * i)));
    }
    ASSERT_EQ(truncate((dir_ + "/0006.png").c_str(), 50), 0);
    const std::string source = dir_ + "/%04d.png";
    const std::string fifo0 = "video source '" + source + "': frame 0 ('" + dir_ +
                              "/0000.png') is not a regular file; skipped\n";
    const std::string fifo3 = "video source '" + source + "': frame 3 ('" + dir_ +
                              "/0003.png') is not a regular file; skipped\n";
    const std::string cut = "video source '" + source + "': frame 6 ('" + dir_ +
                            "/0006.png') cannot be read as an image; skipped\n";

    // The mode report reads the first frame: it ends, with the report.
    program_ = reltest::spawnChild(BGR_MODES_VIDEO_PROGRAM, {source}, {}, dir_ + "/modes");
    const reltest::Exit modes = reltest::waitChild(program_.pid, seconds(20));
    program_.pid = -1;
    ASSERT_TRUE(modes.exited) << "the mode report hung" << describe();
    EXPECT_EQ(modes.status, 0) << describe();
    EXPECT_EQ(count(out(), " supported by camera\n"), 23u) << describe();
    EXPECT_EQ(err(), fifo0);

    if (!haveDisplay())
        GTEST_SKIP() << "DISPLAY is not set (run under xvfb-run, as scripts/test does)";
    program_ = reltest::spawnChild(BGR_VIDEO_PROGRAM, {source}, {}, dir_ + "/run");
    // Past the warm-up and on through several laps: no hang, each bad frame named once.
    ASSERT_TRUE(reltest::waitFor([&] { return fpsLines() >= 2; }, seconds(60))) << describe();
    const std::string e = err();
    EXPECT_EQ(count(e, fifo0), 1u) << describe();
    EXPECT_EQ(count(e, fifo3), 1u) << describe();
    EXPECT_EQ(count(e, cut), 1u) << describe();
    EXPECT_GE(count(out(), "\nCould not acquire image."), 3u) << describe();
    EXPECT_EQ(count(out(), source + ": the end; playing it again from its first frame.\n"), 1u)
        << describe();
    pressSpace();
}

TEST_F(VideoProgram, AStreamThatBreaksIsSaidOnceAndOpenedAgain) {
    if (!haveDisplay())
        GTEST_SKIP() << "DISPLAY is not set (run under xvfb-run, as scripts/test does)";
    serve();
    const std::string url = "http://127.0.0.1:" + std::to_string(kPort) + "/live.mjpg";
    program_ = reltest::spawnChild(BGR_VIDEO_PROGRAM, {url}, {}, dir_ + "/stream");
    ASSERT_TRUE(reltest::waitFor([&] { return fpsLines() >= 1; }, seconds(60))) << describe();
    EXPECT_EQ(count(out(), url + ": pictures of 320 x 240, resized to 640 x 480.\n"), 1u)
        << describe();

    // Broken: said once, however many acquisitions fail meanwhile.
    const std::string broke = "video source '" + url + "': the stream broke; opening it again";
    stop(server_);
    ASSERT_TRUE(reltest::waitFor([&] { return count(out(), "\nCould not acquire image.") >= 15; },
                                 seconds(20)))
        << describe();
    EXPECT_EQ(count(err(), broke), 1u) << describe();
    // Nor does FFmpeg repeat its own line (the system's reason, said as the read fails) on each
    // attempt to open it again.
    EXPECT_LE(count(err(), "Connection refused"), 1u) << describe();

    // Restored: frames flow again without a restart.
    serve();
    ASSERT_TRUE(reltest::waitFor(
        [&] { return count(err(), "video source '" + url + "': streaming again\n") == 1; },
        seconds(20)))
        << describe();
    const std::size_t lines = fpsLines();
    ASSERT_TRUE(reltest::waitFor([&] { return fpsLines() >= lines + 1; }, seconds(30)))
        << describe();

    // Broken again, and space while it is down.
    stop(server_);
    ASSERT_TRUE(reltest::waitFor([&] { return count(err(), broke) == 2; }, seconds(20)))
        << describe();
    pressSpace();
}

} // namespace
