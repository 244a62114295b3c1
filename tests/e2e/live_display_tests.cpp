// The live program on X servers of the test's own, whose screen size the test chooses: the
// window grid fits the screen (scaled down only where it must), a run with a method, a mode, a
// rate and a recording chosen on the command line, and space during a long warm-up.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <opencv2/videoio.hpp>

#include "tests/reliability/process_util.h"
#include "tests/sanitized.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const char* const kWindowNames[] = {"BG", "FG", "Live", "Running Average Method"};

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

Geometry geometryOf(const reltest::XServer& x, const std::string& window) {
    const std::string info = reltest::onDisplay(x, "xwininfo -id " + window);
    const auto field = [&](const char* name) {
        const std::size_t at = info.find(name);
        return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + std::strlen(name));
    };
    return {field("Absolute upper-left X:"), field("Absolute upper-left Y:"), field("Width:"),
            field("Height:")};
}

// The program's four windows in the order of creation, empty until all are mapped.
std::vector<std::string> windowsOf(const reltest::XServer& x, pid_t pid) {
    std::vector<std::string> ids;
    for (const char* name : kWindowNames) {
        const std::string found =
            reltest::onDisplay(x, "xdotool search --all --onlyvisible --pid " +
                                      std::to_string(pid) + " --name '^" + name + "$'");
        if (found.empty())
            return {};
        ids.push_back(found.substr(0, found.find('\n')));
    }
    return ids;
}

std::size_t fpsLines(const reltest::Child& c) {
    return reltest::countOccurrences(reltest::readFile(c.stdoutPath), "FPS ");
}

// One run of bgremoval-sim on a display of its own.
class OwnDisplay : public testing::Test {
protected:
    // dir: a scratch folder for the run's files; setup: a command run on the display first.
    void start(int width, int height, const std::vector<std::string>& args, const std::string& dir,
               const std::string& setup = "") {
        x_ = reltest::startXServer(width, height);
        ASSERT_FALSE(x_.display.empty()) << "Xvfb did not start";
        if (!setup.empty())
            reltest::onDisplay(x_, setup);
        dir_ = dir;
        trace_ = dir_ + "/trace";
        child_ = reltest::spawnChild(BGR_SIM_PROGRAM, args,
                                     {"DISPLAY=" + x_.display, "BGR_SIM_TRACE=" + trace_},
                                     dir_ + "/program");
        ASSERT_GT(child_.pid, 0);
        ASSERT_TRUE(reltest::waitFor([&] { return !(ids_ = windowsOf(x_, child_.pid)).empty(); },
                                     seconds(60)))
            << "no windows; stderr:\n"
            << reltest::readFile(child_.stderrPath);
    }
    // Space in "Live"; the exit that follows.
    reltest::Exit space(std::chrono::milliseconds bound) {
        reltest::onDisplay(x_, "xdotool key --window " + ids_[2] + " space");
        const reltest::Exit e = reltest::waitChild(child_.pid, bound);
        child_.pid = -1;
        return e;
    }
    void TearDown() override {
        if (child_.pid > 0)
            reltest::waitChild(child_.pid, milliseconds(0));
        child_.pid = -1;
        reltest::stopXServer(x_);
    }

    reltest::XServer x_;
    reltest::Child child_;
    std::string dir_, trace_;
    std::vector<std::string> ids_;
};

TEST_F(OwnDisplay, TheWindowGridFitsTheScreenAtTheLargestScale) {
    struct Case {
        int width, height;
        int panel; // a window manager's panel at the top (its work area below), 0: none
        bool scaled;
    };
    const Case cases[] = {{1366, 768, 0, true}, {1920, 1080, 0, false}, {1366, 768, 30, true}};
    for (const Case& c : cases) {
        const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height) +
                                 (c.panel > 0 ? "-panel" : "");
        SCOPED_TRACE(name);
        TearDown();
        // The work area as a window manager announces it on the root window.
        const std::string workArea = "xprop -root -f _NET_WORKAREA 32c -set _NET_WORKAREA '0, " +
                                     std::to_string(c.panel) + ", " + std::to_string(c.width) +
                                     ", " + std::to_string(c.height - c.panel) + "'";
        start(c.width, c.height, {}, reltest::scratchDir("grid-" + name),
              c.panel > 0 ? workArea : "");
        std::vector<Geometry> g;
        for (const std::string& id : ids_)
            g.push_back(geometryOf(x_, id));
        for (std::size_t i = 0; i < g.size(); ++i) {
            SCOPED_TRACE(kWindowNames[i]);
            EXPECT_GE(g[i].x, 0);
            EXPECT_GE(g[i].y, c.panel) << "under the panel";
            EXPECT_LE(g[i].x + g[i].width, c.width) << "off the screen's right";
            EXPECT_LE(g[i].y + g[i].height, c.height) << "off the screen's bottom";
            EXPECT_EQ(g[i].width, g[0].width);
            EXPECT_EQ(g[i].height, g[0].height);
        }
        // In the order of creation, side by side, apart.
        EXPECT_EQ(g[0].y, g[1].y);
        EXPECT_EQ(g[2].y, g[3].y);
        EXPECT_EQ(g[0].x, g[2].x);
        EXPECT_GE(g[1].x, g[0].x + g[0].width);
        EXPECT_GE(g[2].y, g[0].y + g[0].height);
        if (c.scaled) {
            // Smaller than the picture, but no smaller than the screen's height needs.
            EXPECT_LT(g[0].width, 640);
            EXPECT_GE(g[2].y + g[2].height, c.height - 16);
        } else {
            // The whole 640 x 480 picture and the window's tool bar and status line.
            EXPECT_GE(g[0].width, 640);
            EXPECT_GT(g[0].height, 480);
        }
        const reltest::Exit e = space(seconds(30));
        EXPECT_TRUE(e.exited && e.status == 0) << reltest::readFile(child_.stderrPath);
    }
}

TEST_F(OwnDisplay, MethodModeRateAndRecordingAsAsked) {
    const std::string dir = reltest::scratchDir("options-run");
    const std::string recording = dir + "/masks.avi";
    start(1920, 1080,
          {"--method", "mog2", "--mode", "320x240:YUV411", "--rate", "15", "--warmup", "20",
           "--record", recording},
          dir);
    // A 320 x 240 picture shows at scale 1 in windows of its width.
    EXPECT_EQ(geometryOf(x_, ids_[2]).width, 320);
    ASSERT_TRUE(reltest::waitFor([&] { return fpsLines(child_) >= 2; }, seconds(90)))
        << reltest::readFile(child_.stderrPath);
    const reltest::Exit e = space(seconds(kSanitizedBuild ? 30 : 5));
    EXPECT_TRUE(e.exited && e.status == 0) << reltest::readFile(child_.stderrPath);

    const std::string out = reltest::readFile(child_.stdoutPath);
    // No YUV411 mode at 320 x 240: the substituted colour, said as always.
    EXPECT_EQ(out.rfind("Warning: Unsupport colour mode selected, defaulting to RGB\nFPS ", 0), 0u)
        << out;
    for (std::size_t at = out.find("FPS "); at != std::string::npos;
         at = out.find("FPS ", at + 1)) {
        const double fps = std::atof(out.c_str() + at + 4);
        EXPECT_GT(fps, 5.0) << out;
        EXPECT_LT(fps, 20.0) << "faster than the 15 frames per second asked\n" << out;
    }
    const std::string log = reltest::readFile(trace_);
    EXPECT_NE(log.find("SetVideoFormat(0)\nSetVideoMode(1)\nSetVideoFrameRate(3)\n"),
              std::string::npos);
    EXPECT_NE(log.find("getRGB(230400)"), std::string::npos) << "not 320 x 240 frames";
    EXPECT_EQ(reltest::countOccurrences(log, "AcquireImage()"),
              reltest::countOccurrences(log, "getRGB(230400)"));

    cv::VideoCapture clip(recording, cv::CAP_FFMPEG);
    ASSERT_TRUE(clip.isOpened());
    EXPECT_EQ(clip.get(cv::CAP_PROP_FRAME_WIDTH), 320);
    EXPECT_EQ(clip.get(cv::CAP_PROP_FRAME_HEIGHT), 240);
    EXPECT_GE(clip.get(cv::CAP_PROP_FRAME_COUNT), 61.0);
}

TEST_F(OwnDisplay, SpaceDuringTheWarmUpEndsTheRunAtOnce) {
    // 100 warm-up frames at 3.75 frames per second last 27 s; space ends them within a frame.
    start(1920, 1080, {"--rate", "3.75"}, reltest::scratchDir("warmup-space"));
    const auto sent = std::chrono::steady_clock::now();
    const reltest::Exit e = space(seconds(kSanitizedBuild ? 15 : 5));
    const double latency =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    ASSERT_TRUE(e.ended) << "space did not end the warm-up";
    EXPECT_TRUE(e.exited && e.status == 0) << reltest::readFile(child_.stderrPath);
    EXPECT_EQ(fpsLines(child_), 0u);
    const std::string log = reltest::readFile(trace_);
    EXPECT_LT(reltest::countOccurrences(log, "AcquireImage()"), 100u);
    EXPECT_EQ(log.substr(log.rfind("~C1394Camera()")), "~C1394Camera()\n");
    std::printf("space in the warm-up to exit: %.3f s\n", latency);
}

} // namespace
