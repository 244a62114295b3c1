// The driver contract on the simulated camera.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "driver/1394Camera.h"
#include "driver/dcam_table.h"
#include "driver/sim/sim_control.h"
#include "scene/scene.h"

namespace {

constexpr std::int64_t kStart = 5'000'000'000; // fake clock's first reading, ns

// A clock that only moves when the camera waits on it.
struct FakeClock {
    std::int64_t t = kStart;
    long sleeps = 0;
};

class SimCamera : public ::testing::Test {
protected:
    void SetUp() override { sim::reset(); }
    void TearDown() override { sim::reset(); }

    std::shared_ptr<FakeClock> useFakeClock() {
        auto clock = std::make_shared<FakeClock>();
        sim::setClock([clock] { return clock->t; },
                      [clock](std::int64_t until) {
                          ++clock->sleeps;
                          clock->t = std::max(clock->t, until);
                      });
        return clock;
    }

    // Init, format, mode, rate, start; true when every step succeeded.
    bool bringUp(int format, int mode, int rate) {
        return cam.CheckLink() == 0 && cam.InitCamera(0) == 0 && cam.SetVideoFormat(format) == 0 &&
               cam.SetVideoMode(mode) == 0 && cam.SetVideoFrameRate(rate) == 0 &&
               cam.StartImageAcquisition() == 0;
    }

    C1394Camera cam;
};

TEST_F(SimCamera, ConfigurationTable) {
    struct Case {
        int format, mode, rate;
        bool formatOk, modeOk, rateOk;
    };
    const Case cases[] = {
        {0, 2, 4, true, true, true}, // 640x480 YUV411 at 30
        {0, 1, 5, true, true, true}, // 320x240 at 60
        {0, 1, 1, true, true, true}, // 3.75
        {0, 3, 3, true, true, true},    {0, 4, 2, true, true, true},
        {0, 5, 4, true, true, true},    {0, 2, 5, true, true, false}, // 60 only in mode 1
        {0, 5, 0, true, true, false},   {0, 2, 8, true, true, false},
        {0, 0, 4, true, false, false},  {0, 6, 4, true, false, false}, // not offered
        {0, 8, 4, true, false, false},  {1, 0, 2, false, false, false},
        {2, 1, 1, false, false, false}, {3, 0, 0, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.format << "," << c.mode << "," << c.rate);
        ASSERT_EQ(cam.InitCamera(0), 0);
        EXPECT_EQ(cam.HasVideoMode(c.format, c.mode), c.modeOk ? 1 : 0);
        EXPECT_EQ(cam.HasVideoFrameRate(c.format, c.mode, c.rate), c.rateOk ? 1 : 0);
        EXPECT_EQ(cam.SetVideoFormat(c.format) == 0, c.formatOk);
        EXPECT_EQ(cam.SetVideoMode(c.mode) == 0, c.modeOk);
        EXPECT_EQ(cam.SetVideoFrameRate(c.rate) == 0, c.rateOk);
        EXPECT_EQ(cam.StartImageAcquisition() == 0, c.rateOk);
        EXPECT_EQ(cam.GetVideoFormat(), c.formatOk ? c.format : -1);
        EXPECT_EQ(cam.GetVideoMode(), c.modeOk ? c.mode : -1);
    }
    // Huge values do not wrap onto offered codes.
    EXPECT_EQ(cam.HasVideoMode(0x100000000UL, 2), 0);
    EXPECT_NE(cam.SetVideoFormat(~0UL), 0);
}

TEST_F(SimCamera, ReplacedCapabilities) {
    sim::setCapabilities({{0, 6, {0, 7}}, {1, 0, {2}}});
    EXPECT_EQ(cam.HasVideoMode(0, 2), 0);
    EXPECT_EQ(cam.HasVideoMode(0, 6), 1);
    EXPECT_EQ(cam.HasVideoFrameRate(0, 6, 7), 1);
    EXPECT_EQ(cam.HasVideoFrameRate(0, 6, 4), 0);
    EXPECT_TRUE(bringUp(1, 0, 2));
    sim::setPacing(false);
    ASSERT_EQ(cam.AcquireImage(), 0);
    std::vector<unsigned char> rgb(800 * 600 * 3);
    EXPECT_EQ(cam.getRGB(rgb.data(), rgb.size()), 0);
    EXPECT_EQ(sim::groundTruth().size(), cv::Size(800, 600));
}

TEST_F(SimCamera, QueriesAnswerFirstAndGetIsMinusOneUntilSet) {
    // Nothing but queries: no CheckLink, no InitCamera.
    EXPECT_EQ(cam.GetVideoFormat(), -1);
    EXPECT_EQ(cam.GetVideoMode(), -1);
    EXPECT_EQ(cam.HasVideoMode(0, 2), 1);
    EXPECT_EQ(cam.HasVideoFrameRate(0, 1, 5), 1);
    EXPECT_EQ(cam.StopImageCapture(), 0);
    const std::vector<std::string> expected = {"GetVideoFormat()", "GetVideoMode()",
                                               "HasVideoMode(0,2)", "HasVideoFrameRate(0,1,5)",
                                               "StopImageCapture()"};
    EXPECT_EQ(sim::callLog(), expected);

    ASSERT_EQ(cam.SetVideoFormat(0), 0);
    EXPECT_EQ(cam.GetVideoFormat(), 0);
    EXPECT_EQ(cam.GetVideoMode(), -1);
    ASSERT_EQ(cam.SetVideoMode(3), 0);
    EXPECT_EQ(cam.GetVideoMode(), 3);
}

TEST_F(SimCamera, StartRefusesAnIncompleteConfiguration) {
    sim::setPacing(false);
    unsigned char px[3];
    for (int steps = 0; steps < 3; ++steps) {
        SCOPED_TRACE(steps);
        ASSERT_EQ(cam.InitCamera(0), 0);
        if (steps > 0) {
            ASSERT_EQ(cam.SetVideoFormat(0), 0);
        }
        if (steps > 1) {
            ASSERT_EQ(cam.SetVideoMode(2), 0);
        }
        EXPECT_NE(cam.SetVideoFrameRate(steps == 0 ? 4 : 9), 0);
        EXPECT_NE(cam.StartImageAcquisition(), 0);
        EXPECT_NE(cam.AcquireImage(), 0);
        EXPECT_NE(cam.getRGB(px, sizeof px), 0);
    }
    // A table replaced after configuration is checked at start.
    ASSERT_EQ(cam.SetVideoFrameRate(4), 0);
    sim::setCapabilities({{0, 2, {3}}});
    EXPECT_NE(cam.StartImageAcquisition(), 0);
    sim::setCapabilities(sim::defaultCapabilities());
    EXPECT_EQ(cam.StartImageAcquisition(), 0);
    EXPECT_NE(cam.SetVideoMode(3), 0) << "no reconfiguration while streaming";
    EXPECT_EQ(cam.AcquireImage(), 0);
    EXPECT_EQ(cam.StopImageCapture(), 0);
    EXPECT_NE(cam.AcquireImage(), 0) << "stopped";
}

TEST_F(SimCamera, InitCameraReturnsToTheStartState) {
    sim::setPacing(false);
    ASSERT_TRUE(bringUp(0, 2, 4));
    ASSERT_EQ(cam.AcquireImage(), 0);
    ASSERT_EQ(cam.InitCamera(0), 0);
    EXPECT_EQ(cam.GetVideoFormat(), -1);
    EXPECT_EQ(cam.GetVideoMode(), -1);
    EXPECT_NE(cam.AcquireImage(), 0);
    std::vector<unsigned char> rgb(640 * 480 * 3);
    EXPECT_NE(cam.getRGB(rgb.data(), rgb.size()), 0) << "no frame after InitCamera";
    EXPECT_NE(cam.StartImageAcquisition(), 0);
    EXPECT_TRUE(sim::groundTruth().empty());
    EXPECT_NE(cam.InitCamera(1), 0) << "there is one camera";
    // Back up again, the stream starts from its first frame.
    ASSERT_TRUE(bringUp(0, 2, 4));
    ASSERT_EQ(cam.AcquireImage(), 0);
    EXPECT_EQ(sim::lastFrameIndex(), 0);
}

TEST_F(SimCamera, PacedAcquisitionOnTheFakeClock) {
    auto clock = useFakeClock();
    ASSERT_TRUE(bringUp(0, 2, 4)); // 30 frames per second
    const double period = 1e9 / 30;

    ASSERT_EQ(cam.AcquireImage(), 0); // frame 0 is due at the start
    EXPECT_EQ(clock->t, kStart);
    EXPECT_EQ(sim::lastFrameIndex(), 0);
    ASSERT_EQ(cam.AcquireImage(), 0); // waits for frame 1
    EXPECT_NEAR(clock->t, kStart + period, 1);
    EXPECT_EQ(sim::lastFrameIndex(), 1);
    EXPECT_EQ(sim::droppedFrames(), 0);

    // A caller that comes 5 periods late gets frame 6 at once; frames 2 to 5 are dropped.
    clock->t = kStart + static_cast<std::int64_t>(6.5 * period);
    const long sleeps = clock->sleeps;
    ASSERT_EQ(cam.AcquireImage(), 0);
    EXPECT_EQ(clock->sleeps, sleeps);
    EXPECT_EQ(sim::lastFrameIndex(), 6);
    EXPECT_EQ(sim::droppedFrames(), 4);
    scene::Scene still("still");
    cv::Mat bgr, truth;
    still.render(6, bgr, truth);
    EXPECT_EQ(cv::norm(sim::lastFrameBgr(), bgr, cv::NORM_INF), 0) << "the newest frame";
    EXPECT_EQ(cv::norm(sim::groundTruth(), truth, cv::NORM_INF), 0);

    // Then on time again.
    ASSERT_EQ(cam.AcquireImage(), 0);
    EXPECT_EQ(sim::lastFrameIndex(), 7);
    EXPECT_NEAR(clock->t, kStart + 7 * period, 1);
    EXPECT_EQ(sim::droppedFrames(), 4);
}

TEST_F(SimCamera, PacingFollowsTheRateCode) {
    struct Case {
        int mode, rate;
        double fps;
    };
    for (const Case& c : {Case{2, 1, 3.75}, Case{2, 3, 15.0}, Case{1, 5, 60.0}}) {
        SCOPED_TRACE(c.fps);
        sim::reset();
        auto clock = useFakeClock();
        ASSERT_TRUE(bringUp(0, c.mode, c.rate));
        for (int i = 0; i < 31; ++i) {
            ASSERT_EQ(cam.AcquireImage(), 0);
        }
        // 30 periods after the first frame, with no drift.
        EXPECT_NEAR(static_cast<double>(clock->t - kStart), 30 * 1e9 / c.fps, 1.0);
        EXPECT_EQ(sim::droppedFrames(), 0);
        EXPECT_EQ(sim::lastFrameIndex(), 30);
    }
}

TEST_F(SimCamera, UnpacedFramesAreConsecutiveSceneFrames) {
    auto clock = useFakeClock();
    sim::setPacing(false);
    sim::setScene("dynamic", 7);
    EXPECT_THROW(sim::setScene("nope"), cv::Exception);
    ASSERT_TRUE(bringUp(0, 1, 4)); // 320x240: the frame follows the mode
    const scene::Scene dyn("dynamic", 320, 240, 7);
    cv::Mat bgr, truth;
    for (long k = 0; k < 5; ++k) {
        ASSERT_EQ(cam.AcquireImage(), 0);
        dyn.render(k, bgr, truth);
        EXPECT_EQ(cv::norm(sim::lastFrameBgr(), bgr, cv::NORM_INF), 0) << k;
        EXPECT_EQ(cv::norm(sim::groundTruth(), truth, cv::NORM_INF), 0) << k;
    }
    EXPECT_EQ(clock->t, kStart);
    EXPECT_EQ(clock->sleeps, 0);
}

// Each coding, checked on a small known picture: pixels 0-3 are greys (no colour, so U and V
// are 128 and the lumas come back exactly), pixels 4-7 one colour (shared chroma).
TEST_F(SimCamera, EachCodingConvertsToTheExpectedRgb) {
    const cv::Vec3b row[8] = {{20, 20, 20},  {80, 80, 80},  {140, 140, 140}, {200, 200, 200},
                              {40, 60, 190}, {40, 60, 190}, {40, 60, 190},   {40, 60, 190}};
    cv::Mat pic(2, 8, CV_8UC3);
    for (int x = 0; x < 8; ++x) {
        pic.at<cv::Vec3b>(0, x) = row[x];
        pic.at<cv::Vec3b>(1, 7 - x) = row[x]; // second row mirrored
    }
    const double lumaOfColour = 0.299 * 190 + 0.587 * 60 + 0.114 * 40;

    struct Case {
        int mode;
        const char* name;
        std::vector<int> rawStart; // first bytes as the camera sends them
        bool grey;                 // output is grey (R = G = B)
        int tolerance;
    };
    const Case cases[] = {
        {0, "YUV444", {128, 20, 128, 128, 80, 128}, false, 3},
        {1, "YUV422", {128, 20, 128, 80, 128, 140, 128, 200}, false, 3},
        {2, "YUV411", {128, 20, 80, 128, 140, 200}, false, 3},
        {3, "YUV422", {128, 20, 128, 80}, false, 3},
        {4, "RGB", {20, 20, 20, 80, 80, 80, 140}, false, 0},
        {5, "MONO8", {20, 80, 140, 200}, true, 1},
        {6, "MONO16", {20, 20, 80, 80, 140, 140}, true, 1},
    };
    sim::setCapabilities({{0, 0, {4}},
                          {0, 1, {4}},
                          {0, 2, {4}},
                          {0, 3, {4}},
                          {0, 4, {4}},
                          {0, 5, {4}},
                          {0, 6, {4}}});
    sim::setPacing(false);
    sim::setTestPicture(pic);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(bringUp(0, c.mode, 4));
        ASSERT_EQ(cam.AcquireImage(), 0);
        const std::vector<std::uint8_t> raw = sim::lastFrameRaw();
        ASSERT_GE(raw.size(), c.rawStart.size());
        for (std::size_t i = 0; i < c.rawStart.size(); ++i) {
            EXPECT_EQ(raw[i], c.rawStart[i]) << "raw byte " << i;
        }
        const cv::Mat shown = sim::lastFrameBgr();
        std::vector<unsigned char> rgb(shown.total() * 3);
        ASSERT_EQ(cam.getRGB(rgb.data(), rgb.size()), 0);
        for (int y = 0; y < shown.rows; ++y) {
            for (int x = 0; x < shown.cols; ++x) {
                const cv::Vec3b in = pic.at<cv::Vec3b>(y % 2, x % 8); // B, G, R
                const unsigned char* out = &rgb[(static_cast<std::size_t>(y) * shown.cols + x) * 3];
                const bool colour = in[0] != in[2];
                for (int ch = 0; ch < 3; ++ch) {
                    const double want = !c.grey ? in[2 - ch] : (colour ? lumaOfColour : in[0]);
                    ASSERT_NEAR(out[ch], want, c.tolerance)
                        << "pixel " << x << "," << y << " channel " << ch;
                }
            }
        }
    }
}

TEST_F(SimCamera, GetRgbNeverWritesPastItsLength) {
    sim::setPacing(false);
    constexpr unsigned char kGuard = 0xA5;
    struct Case {
        int mode;
        std::size_t bytes;
    };
    for (const Case& c : {Case{1, 320 * 240 * 3}, Case{2, 640 * 480 * 3}}) {
        SCOPED_TRACE(c.mode);
        std::vector<unsigned char> buf(c.bytes + 64, kGuard);
        ASSERT_EQ(cam.InitCamera(0), 0);
        EXPECT_NE(cam.getRGB(buf.data(), buf.size()), 0) << "no frame yet";
        ASSERT_TRUE(bringUp(0, c.mode, 4));
        ASSERT_EQ(cam.AcquireImage(), 0);
        for (std::size_t len : {std::size_t(0), std::size_t(3), c.bytes - 1}) {
            EXPECT_NE(cam.getRGB(buf.data(), len), 0) << len;
            EXPECT_EQ(std::count(buf.begin(), buf.end(), kGuard), long(buf.size())) << len;
        }
        EXPECT_NE(cam.getRGB(nullptr, c.bytes), 0);
        EXPECT_EQ(cam.getRGB(buf.data(), c.bytes), 0);
        EXPECT_EQ(std::count(buf.begin() + c.bytes, buf.end(), kGuard), 64);
        EXPECT_LT(std::count(buf.begin(), buf.begin() + c.bytes, kGuard), long(c.bytes / 2));
        EXPECT_EQ(cam.getRGB(buf.data(), buf.size()), 0) << "a longer buffer is fine";
        EXPECT_EQ(std::count(buf.begin() + c.bytes, buf.end(), kGuard), 64);
    }
}

TEST_F(SimCamera, FailingSteps) {
    using sim::Step;
    const Step steps[] = {Step::InitCamera, Step::SetVideoFormat, Step::SetVideoMode,
                          Step::SetVideoFrameRate, Step::StartImageAcquisition};
    for (std::size_t failing = 0; failing < std::size(steps); ++failing) {
        SCOPED_TRACE(failing);
        sim::reset();
        sim::failStep(steps[failing]);
        const int results[] = {cam.InitCamera(0), cam.SetVideoFormat(0), cam.SetVideoMode(2),
                               cam.SetVideoFrameRate(4), cam.StartImageAcquisition()};
        for (std::size_t i = 0; i < failing; ++i) {
            EXPECT_EQ(results[i], 0) << "step " << i << " before the failing one";
        }
        EXPECT_NE(results[failing], 0);
        if (failing > 0) { // the Set steps do not depend on InitCamera
            EXPECT_NE(results[4], 0) << "the stream does not start";
        }
        sim::failStep(steps[failing], false);
        EXPECT_TRUE(bringUp(0, 2, 4)) << "recovers once the fault is off";
    }
}

TEST_F(SimCamera, NoLink) {
    sim::setLink(false);
    EXPECT_NE(cam.CheckLink(), 0);
    EXPECT_NE(cam.InitCamera(0), 0);
    EXPECT_EQ(cam.HasVideoMode(0, 2), 0);
    EXPECT_EQ(cam.HasVideoFrameRate(0, 2, 4), 0);
    EXPECT_NE(cam.SetVideoFormat(0), 0);
    EXPECT_NE(cam.StartImageAcquisition(), 0);
    // A link lost while streaming fails the acquisitions.
    sim::setLink(true);
    sim::setPacing(false);
    ASSERT_TRUE(bringUp(0, 2, 4));
    ASSERT_EQ(cam.AcquireImage(), 0);
    sim::setLink(false);
    EXPECT_NE(cam.AcquireImage(), 0);
}

TEST_F(SimCamera, FailedAcquisitionsCountFromStart) {
    sim::setPacing(false);
    sim::failAcquisitions(2, 3);
    ASSERT_TRUE(bringUp(0, 2, 4));
    std::vector<int> results;
    for (int i = 0; i < 7; ++i) {
        results.push_back(cam.AcquireImage());
    }
    EXPECT_EQ(results, (std::vector<int>{0, 0, -1, -1, -1, 0, 0}));
    EXPECT_EQ(sim::lastFrameIndex(), 3) << "a failed call takes no frame";
    // A new start numbers the calls from 0 again.
    ASSERT_EQ(cam.StopImageCapture(), 0);
    sim::failAcquisitions(0, 1);
    ASSERT_EQ(cam.StartImageAcquisition(), 0);
    EXPECT_NE(cam.AcquireImage(), 0);
    EXPECT_EQ(cam.AcquireImage(), 0);
}

TEST_F(SimCamera, StallFailsAfterTheTimeOut) {
    auto clock = useFakeClock();
    ASSERT_TRUE(bringUp(0, 2, 4));
    ASSERT_EQ(cam.AcquireImage(), 0);
    sim::setStall(true, std::chrono::milliseconds(250));
    const std::int64_t before = clock->t;
    EXPECT_NE(cam.AcquireImage(), 0);
    EXPECT_EQ(clock->t - before, 250'000'000);
    sim::setStall(false);
    EXPECT_EQ(cam.AcquireImage(), 0) << "the stream resumes";
    EXPECT_EQ(sim::lastFrameIndex(), 7) << "newest frame after the stall";
    EXPECT_EQ(sim::droppedFrames(), 6);
}

TEST_F(SimCamera, StallOnTheSteadyClockReturns) {
    // Bounded by the time-out itself, whatever the pacing.
    sim::setPacing(false);
    ASSERT_TRUE(bringUp(0, 2, 4));
    sim::setStall(true, std::chrono::milliseconds(20));
    EXPECT_NE(cam.AcquireImage(), 0);
}

TEST_F(SimCamera, CallLogAndTraceFile) {
    char path[] = "/tmp/sim_trace_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_EQ(setenv("BGR_SIM_TRACE", path, 1), 0);
    sim::setPacing(false);
    {
        C1394Camera other;
        ASSERT_EQ(other.CheckLink(), 0);
        ASSERT_EQ(other.InitCamera(0), 0);
        ASSERT_EQ(other.SetVideoFormat(0), 0);
        ASSERT_EQ(other.SetVideoMode(2), 0);
        ASSERT_EQ(other.SetVideoFrameRate(4), 0);
        ASSERT_EQ(other.StartImageAcquisition(), 0);
        ASSERT_EQ(other.AcquireImage(), 0);
        std::vector<unsigned char> rgb(921600);
        ASSERT_EQ(other.getRGB(rgb.data(), rgb.size()), 0);
    }
    unsetenv("BGR_SIM_TRACE");
    const std::vector<std::string> expected = {
        "C1394Camera()",   "CheckLink()",          "InitCamera(0)",           "SetVideoFormat(0)",
        "SetVideoMode(2)", "SetVideoFrameRate(4)", "StartImageAcquisition()", "AcquireImage()",
        "getRGB(921600)",  "~C1394Camera()"};
    EXPECT_EQ(sim::callLog(), expected);
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    EXPECT_EQ(lines, expected);
    std::remove(path);

    ASSERT_EQ(cam.CheckLink(), 0);
    EXPECT_EQ(sim::callLog().back(), "CheckLink()");
    sim::clearCallLog();
    EXPECT_TRUE(sim::callLog().empty());
}

TEST_F(SimCamera, CallLogKeepsTheNewestEntries) {
    const std::size_t extra = 5;
    for (std::size_t i = 0; i < sim::kCallLogLimit + extra; ++i) {
        cam.HasVideoMode(0, i % 8);
    }
    cam.GetVideoMode();
    const std::vector<std::string> log = sim::callLog();
    ASSERT_EQ(log.size(), sim::kCallLogLimit);
    EXPECT_EQ(log.back(), "GetVideoMode()");
    EXPECT_EQ(log.front(), "HasVideoMode(0," + std::to_string((extra + 1) % 8) + ")");
}

// Every mode the camera offers delivers pictures of that mode's size, all of which getRGB
// writes: a program that asks for another mode gets it, not a 640 x 480 frame.
TEST_F(SimCamera, EveryOfferedModeDeliversFramesOfItsSize) {
    sim::setPacing(false);
    int offered = 0;
    for (const dcam_table::ModeRow& row : dcam_table::kModes) {
        if (cam.HasVideoMode(row.format, row.mode) != 1)
            continue;
        ++offered;
        SCOPED_TRACE(std::to_string(row.format) + "," + std::to_string(row.mode));
        int rate = 0;
        while (rate < 8 && cam.HasVideoFrameRate(row.format, row.mode, rate) != 1)
            ++rate;
        ASSERT_TRUE(bringUp(row.format, row.mode, rate));
        ASSERT_EQ(cam.AcquireImage(), 0);
        const cv::Mat shown = sim::lastFrameBgr();
        ASSERT_EQ(shown.cols, row.width);
        ASSERT_EQ(shown.rows, row.height);
        const std::size_t bytes = std::size_t(row.width) * row.height * 3;
        std::vector<unsigned char> rgb(bytes + 1, 7);
        EXPECT_NE(cam.getRGB(rgb.data(), bytes - 1), 0) << "a buffer short of the mode's size";
        ASSERT_EQ(cam.getRGB(rgb.data(), bytes), 0);
        EXPECT_EQ(rgb[bytes], 7) << "written past the mode's size";
        cv::Mat got(row.height, row.width, CV_8UC3, rgb.data());
        cv::Mat bgr;
        cv::cvtColor(got, bgr, cv::COLOR_RGB2BGR);
        if (row.colour == MONO8 || row.colour == MONO16) {
            cv::Mat grey;
            cv::cvtColor(shown, grey, cv::COLOR_BGR2GRAY);
            cv::cvtColor(grey, grey, cv::COLOR_GRAY2BGR);
            EXPECT_LT(cv::norm(bgr, grey, cv::NORM_L1) / double(bgr.total() * 3), 2.0);
        } else {
            EXPECT_LT(cv::norm(bgr, shown, cv::NORM_L1) / double(bgr.total() * 3), 6.0);
        }
        cam.StopImageCapture();
    }
    EXPECT_GE(offered, 5);
}

} // namespace
