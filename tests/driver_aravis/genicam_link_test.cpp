// The camera module and the GenICam driver in this process against genicam-fake-camera, a
// GigE Vision camera in a process of its own on 127.0.0.1: the whole GenICam path (GenApi XML,
// GVCP control, GVSP streaming over UDP). Run through netns_run.sh, one test per process.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "app/stages.h"
#include "camera/camera.h"
#include "driver/1394Camera.h"
#include "driver/aravis/controls.h"
#include "driver/aravis/genicam_control.h"
#include "driver/dcam_table.h"
#include "scene/scene.h"
#include "tests/reliability/process_util.h"
#include "tests/sanitized.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

double secondsSince(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

class GenICamLink : public testing::Test {
protected:
    void SetUp() override {
        // The fake camera by its address: no discovery at all.
        setenv("BGR_GENICAM_DEVICE", "127.0.0.1", 1);
        unsetenv("BGR_GENICAM_PIXEL_FORMAT");
        dir_ = reltest::scratchDir("genicam_link");
    }
    void TearDown() override {
        if (fake_.pid > 0) {
            kill(fake_.pid, SIGKILL);
            reltest::waitChild(fake_.pid, seconds(5));
        }
    }

    void startFake(const std::string& scene, std::vector<std::string> more = {}) {
        more.insert(more.begin(), {"--scene", scene});
        fake_ = reltest::spawnChild(BGR_FAKE_CAMERA, more, {},
                                    dir_ + "/fake" + std::to_string(++fakes_));
        ASSERT_GT(fake_.pid, 0);
        ASSERT_TRUE(reltest::waitFor(
            [&] {
                return reltest::readFile(fake_.stdoutPath).find("serving on") != std::string::npos;
            },
            seconds(10)))
            << "the fake camera did not start: " << reltest::readFile(fake_.stderrPath);
    }

    void killFake() {
        kill(fake_.pid, SIGKILL);
        reltest::waitChild(fake_.pid, seconds(5));
        fake_.pid = -1;
    }

    cv::Mat frame_ = cv::Mat(480, 640, CV_8UC3, cv::Scalar::all(0));
    std::string dir_;
    reltest::Child fake_;
    int fakes_ = 0;
};

// Takes a frame, allowing the stream's first few acquisitions to fail.
bool takeFrame(cv::Mat& frame, int tries = 10) {
    for (int i = 0; i < tries; ++i) {
        if (acquireFrame(frame) == 0) {
            return true;
        }
    }
    return false;
}

TEST_F(GenICamLink, ColoursOfEachPixelFormat) {
    startFake("quadrants");
    // The fake's quadrants in R, G, B: red, green / yellow, blue.
    const cv::Vec3b quadrants[4] = {{200, 30, 30}, {30, 200, 30}, {200, 200, 30}, {30, 30, 200}};
    const cv::Point centres[4] = {{160, 120}, {480, 120}, {160, 360}, {480, 360}};
    for (const char* format : {"BayerRG8", "BayerBG8", "BayerGR8", "BayerGB8", "Mono8", "RGB8"}) {
        setenv("BGR_GENICAM_PIXEL_FORMAT", format, 1);
        ASSERT_EQ(configureCamera(0, 2, 4), 0) << format;
        ASSERT_EQ(startCamera(), 0) << format;
        ASSERT_TRUE(takeFrame(frame_)) << format << ": no frame";
        const bool grey = std::string(format) == "Mono8";
        for (int q = 0; q < 4; ++q) {
            cv::Vec3b want = quadrants[q];
            if (grey) {
                cv::Mat px(1, 1, CV_8UC3, cv::Scalar(want[0], want[1], want[2])), g;
                cv::cvtColor(px, g, cv::COLOR_RGB2GRAY);
                want = {g.at<uchar>(0), g.at<uchar>(0), g.at<uchar>(0)};
            }
            const cv::Vec3b got = frame_.at<cv::Vec3b>(centres[q]); // R, G, B: before rgbToBgr
            for (int c = 0; c < 3; ++c) {
                EXPECT_NEAR(got[c], want[c], 1)
                    << format << " quadrant " << q << " channel " << c << " (R, G, B)";
            }
        }
        stopCamera();
    }

    // A format the camera does not offer: the mode is refused, with a message naming the
    // camera, the feature and the value.
    setenv("BGR_GENICAM_PIXEL_FORMAT", "YUV422_8", 1);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int result = configureCamera(0, 2, 4);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(out, "\nCould not set video mode.");
    EXPECT_NE(err.find("GenICam camera Aravis Fake BGR0001 (GigE Vision, 127.0.0.1): "
                       "PixelFormat \"YUV422_8\" is not offered (offered: BayerBG8, BayerGB8, "
                       "BayerGR8, BayerRG8, Mono8, RGB8, 0x01100007)"),
              std::string::npos)
        << err;
}

TEST_F(GenICamLink, FMeasureThroughTheGenICamPath) {
    startFake("still");
    // The program's own request and stages: 640 x 480 at 30 frames per second, FGD.
    ASSERT_EQ(setupCamera(640, 480, 30.0f, 2), 0);
    ASSERT_EQ(startCamera(), 0);
    const auto started = Clock::now();
    int taken = 0, failed = 0;
    for (int i = 0; i < 100; ++i) { // the warm-up
        if (acquireFrame(frame_) == 0) {
            ++taken;
        } else {
            ++failed;
        }
        rgbToBgr(frame_);
    }
    ASSERT_GT(taken, 90) << failed << " of the warm-up's acquisitions failed";
    createModel(frame_, 0);

    const scene::Scene still("still");
    cv::Mat bgr, truth;
    long tp = 0, fp = 0, fn = 0;
    double picture = 0.0; // mean absolute difference between the frame and the scene's
    int scored = 0;
    std::uint64_t lastId = 0, wraps = 0, firstId = 0;
    Clock::time_point scoreStart;
    double secondsScored = 0.0;
    for (int i = 0; i < 150; ++i) {
        if (acquireFrame(frame_) != 0) {
            ++failed;
            continue;
        }
        ++taken;
        rgbToBgr(frame_);
        updateModel(frame_, 0);
        if (i < 50) {
            continue; // the model settles
        }
        // Block id n is scene frame n - 1, the 16-bit ids counted on past their wrap.
        const std::uint64_t id = genicam::lastFrameId();
        if (id < lastId % 65535) {
            ++wraps;
        }
        lastId = id + 65535 * wraps;
        const long index = static_cast<long>(lastId) - 1;
        if (firstId == 0) {
            firstId = lastId;
            scoreStart = Clock::now();
        }
        secondsScored = secondsSince(scoreStart);
        still.render(index, bgr, truth);
        picture += cv::mean(cv::abs(cv::Mat_<cv::Vec3s>(frame_) - cv::Mat_<cv::Vec3s>(bgr)))[1];
        const cv::Mat mask = bgModel->foreground() > 127;
        tp += cv::countNonZero(mask & (truth == scene::kMotion));
        fp += cv::countNonZero(mask & (truth == scene::kBackground));
        fn += cv::countNonZero(~mask & (truth == scene::kMotion));
        ++scored;
    }
    const double seconds = secondsSince(started);
    ASSERT_GT(scored, 90);
    const double precision = tp / double(tp + fp), recall = tp / double(tp + fn);
    const double f = 2 * precision * recall / (precision + recall);
    const genicam::StreamStats s = genicam::streamStats();
    std::printf("F-measure through the GenICam path: %.4f (precision %.4f, recall %.4f) over %d "
                "frames; %d frames in %.2f s (%.2f per second), %d failed acquisitions; stream: "
                "%llu completed, %llu failed, %llu underruns, %llu resent packets\n",
                f, precision, recall, scored, taken, seconds, taken / seconds, failed,
                static_cast<unsigned long long>(s.completed),
                static_cast<unsigned long long>(s.failed),
                static_cast<unsigned long long>(s.underruns),
                static_cast<unsigned long long>(s.resentPackets));
    RecordProperty("f_measure", std::to_string(f));
    // The bound holds for the camera's own sequence of frames. A sanitized build on few cores
    // cannot take each frame and updates the model across gaps, where more of the picture
    // changes between updates than the scene's motion makes; its F-measure then says that, not
    // how the path delivers, and is checked only when it kept up.
    const double seen = scored / double(lastId - firstId + 1);
    const bool bounded = !kSanitizedBuild || seen >= 0.9;
    std::printf("the model took %.0f %% of the camera's frames%s\n", 100 * seen,
                bounded ? "" : ": the F-measure bound is not checked");
    if (bounded) {
        EXPECT_GE(f, 0.9);
    }
    // The picture is the scene's frame of that index (the demosaicing blurs its texture a
    // little): the ground truth belongs to what was received.
    EXPECT_LT(picture / scored, 6.0) << "the frames are not the scene's frames of their ids";
    // The camera's rate, from the block ids: the frames it sent, whether or not each was taken.
    const double cameraFps = (lastId - firstId) / secondsScored;
    std::printf("the camera sent %.2f frames per second\n", cameraFps);
    EXPECT_GT(cameraFps, 27.0);
    EXPECT_LT(cameraFps, 33.0);
    EXPECT_LE(s.failed, s.completed / 20) << "more than 5 % of the frames arrived incomplete";
}

TEST_F(GenICamLink, PacketsLostOnTheLinkFailFramesNotTheRun) {
    // The fake camera drops 0.1 % of its stream packets and, unlike a real camera, never sends
    // one again: the frames that lose one are failed acquisitions, each within its bounded
    // wait, the others arrive, and the counts show the resend requests.
    startFake("still", {"--lost-ratio", "0.001"});
    ASSERT_EQ(setupCamera(640, 480, 30.0f, 2), 0);
    ASSERT_EQ(startCamera(), 0);
    int taken = 0;
    double longest = 0.0;
    for (int i = 0; i < 90; ++i) {
        const auto t = Clock::now();
        taken += acquireFrame(frame_) == 0;
        longest = std::max(longest, secondsSince(t));
    }
    const genicam::StreamStats s = genicam::streamStats();
    std::printf("0.1 %% of the stream's packets dropped: %d of 90 acquisitions took a frame, the "
                "longest in %.3f s; stream: %llu completed, %llu failed, %llu resend requests, "
                "%llu resent packets, %llu missing packets\n",
                taken, longest, static_cast<unsigned long long>(s.completed),
                static_cast<unsigned long long>(s.failed),
                static_cast<unsigned long long>(s.resendRequests),
                static_cast<unsigned long long>(s.resentPackets),
                static_cast<unsigned long long>(s.missingPackets));
    EXPECT_GT(s.failed, 0u);
    EXPECT_GT(s.missingPackets, 0u);
    EXPECT_GT(s.resendRequests, 0u) << "packet resend is off";
    EXPECT_GT(taken, 30);
    EXPECT_LT(longest, 1.5);
}

TEST_F(GenICamLink, CameraKilledThenStartedAgain) {
    startFake("still");
    ASSERT_EQ(setupCamera(640, 480, 30.0f, 2), 0);
    ASSERT_EQ(startCamera(), 0);
    ASSERT_TRUE(takeFrame(frame_));

    // Gone in the middle: every acquisition fails within its bounded wait, with the module's
    // message, and the frame keeps the last good picture.
    killFake();
    cv::Mat lastGood = frame_.clone();
    testing::internal::CaptureStdout();
    int failures = 0;
    double longest = 0.0;
    for (const auto until = Clock::now() + seconds(3); Clock::now() < until;) {
        const auto t = Clock::now();
        if (acquireFrame(frame_) == 0) {
            lastGood = frame_.clone(); // a frame that was on its way before the end
        } else {
            ++failures;
            ASSERT_EQ(cv::norm(frame_, lastGood, cv::NORM_INF), 0.0)
                << "a failed acquisition changed the picture";
        }
        longest = std::max(longest, secondsSince(t));
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_GE(failures, 10);
    EXPECT_LT(longest, 1.5) << "an acquisition waited " << longest << " s";
    EXPECT_NE(out.find("\nCould not acquire image."), std::string::npos);

    // Back: frames flow again, on the same camera object, without a new set-up.
    startFake("still");
    const auto back = Clock::now();
    ASSERT_TRUE(reltest::waitFor([&] { return acquireFrame(frame_) == 0; }, seconds(20)))
        << "no frame after the camera came back";
    std::printf("frames again %.2f s after the camera came back\n", secondsSince(back));
    int taken = 0;
    for (int i = 0; i < 30; ++i) {
        taken += acquireFrame(frame_) == 0;
    }
    EXPECT_GE(taken, 25);
    EXPECT_EQ(genicam::streamStats().reconnects, 1);

    // Gone again, and the capture stopped at once: well under 3 s.
    killFake();
    const auto stop = Clock::now();
    stopCamera();
    const double stopS = secondsSince(stop);
    std::printf("stopping the capture of a vanished camera took %.3f s\n", stopS);
    EXPECT_LT(stopS, 1.0);
}

TEST_F(GenICamLink, AStalledConsumerLosesNoFrameForWantOfABufferAndFailuresAreCounted) {
    startFake("still");
    ASSERT_EQ(setupCamera(640, 480, 30.0f, 2), 0);
    ASSERT_EQ(startCamera(), 0);
    ASSERT_TRUE(takeFrame(frame_));
    // A consumer that stalls for 20 frame periods at a time (a model that takes long, a busy
    // machine): the frames it did not take are given back at once, never left filling the
    // buffers while the camera sends the next.
    const genicam::StreamStats before = genicam::streamStats();
    for (int i = 0; i < 3; ++i) {
        std::this_thread::sleep_for(milliseconds(667));
        EXPECT_EQ(acquireFrame(frame_), 0);
    }
    const genicam::StreamStats stalled = genicam::streamStats();
    EXPECT_EQ(stalled.underruns, before.underruns) << "frames dropped for want of a buffer";
    EXPECT_GE(stalled.completed - before.completed, 50u);

    // Every acquisition that gave no frame is counted, as the user saw it. A frame the camera
    // sent just before it went may still come: the first failure marks the camera gone.
    killFake();
    ASSERT_TRUE(reltest::waitFor([&] { return acquireFrame(frame_) != 0; }, seconds(10)))
        << "frames still came after the camera was gone";
    const genicam::StreamStats gone = genicam::streamStats();
    testing::internal::CaptureStdout();
    int failures = 0;
    for (int i = 0; i < 5; ++i)
        failures += acquireFrame(frame_) != 0;
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(failures, 5);
    EXPECT_EQ(genicam::streamStats().noFrame - gone.noFrame, 5u);
    EXPECT_EQ(reltest::countOccurrences(out, "\nCould not acquire image."), 5u);
}

// The controls as the command line gives them, applied when the camera is brought up; the fake
// camera has ExposureTimeAbs, GainRaw and TriggerMode, and neither Gain nor ExposureAuto.
TEST_F(GenICamLink, ControlsAreAppliedAtBringUpAndWhatTheCameraLacksIsRefused) {
    startFake("still");
    std::string reason;
    auto bringUp = [&] {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const bool up = setupCamera(640, 480, 30.0f, 2) == 0 && startCamera() == 0;
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        return std::make_pair(up, out + err);
    };

    // Left in trigger mode (by another program, or here, where a trigger feature is given).
    genicam::clearControls();
    ASSERT_TRUE(genicam::takeFeature("TriggerMode=On", reason));
    ASSERT_TRUE(bringUp().first);
    EXPECT_EQ(genicam::featureValue("TriggerMode"), "On");
    stopCamera();

    // Exposure by the older name this camera has, any feature by name, and free running.
    genicam::clearControls();
    ASSERT_TRUE(genicam::takeExposure("2500", reason));
    ASSERT_TRUE(genicam::takeFeature("GainRaw=7", reason));
    ASSERT_TRUE(genicam::takeGain("auto", reason));
    const auto up = bringUp();
    ASSERT_TRUE(up.first) << up.second;
    EXPECT_EQ(std::strtod(genicam::featureValue("ExposureTimeAbs").c_str(), nullptr), 2500.0);
    EXPECT_EQ(genicam::featureValue("GainRaw"), "7");
    EXPECT_EQ(genicam::featureValue("GainAuto"), "Continuous");
    EXPECT_EQ(genicam::featureValue("TriggerMode"), "Off");
    EXPECT_TRUE(takeFrame(frame_));
    stopCamera();

    // What it lacks or refuses: one line naming it, and the start fails.
    const std::string who = "GenICam camera Aravis Fake BGR0001 (GigE Vision, 127.0.0.1): ";
    struct Case {
        bool (*take)(const char*, std::string&);
        const char* value;
        std::string said;
    };
    const Case cases[] = {
        {genicam::takeGain, "3",
         "has no Gain feature in decibels (its GainRaw, in its own units, is set with --feature "
         "GainRaw=N)"},
        {genicam::takeExposure, "auto", "has no ExposureAuto feature, so no automatic setting"},
        {genicam::takeExposure, "5", "ExposureTimeAbs 5 is outside the camera's 10 to 1e+07"},
        {genicam::takeFeature, "NoSuchFeature=1", "has no feature NoSuchFeature"},
        {genicam::takeFeature, "TriggerMode=Sometimes", "cannot set TriggerMode to 'Sometimes'"},
    };
    for (const Case& c : cases) {
        genicam::clearControls();
        ASSERT_TRUE(c.take(c.value, reason)) << c.value;
        const auto refused = bringUp();
        EXPECT_FALSE(refused.first) << c.value;
        EXPECT_NE(refused.second.find(who + c.said), std::string::npos) << c.value << ":\n"
                                                                        << refused.second;
        EXPECT_NE(refused.second.find("\nCould not start image acquisation."), std::string::npos)
            << refused.second;
        stopCamera();
    }
    genicam::clearControls();
}

// Every DCAM mode the fake camera offers delivers the scene at that mode's size, in colour or
// grey as the mode says: a program asking for another mode gets it.
TEST_F(GenICamLink, EveryOfferedModeDeliversTheSceneAtItsSize) {
    startFake("still");
    C1394Camera cam;
    int offered = 0;
    for (const dcam_table::ModeRow& row : dcam_table::kModes) {
        if (cam.HasVideoMode(row.format, row.mode) != 1)
            continue;
        ++offered;
        SCOPED_TRACE(std::to_string(row.format) + "," + std::to_string(row.mode));
        ASSERT_EQ(cam.CheckLink(), 0);
        ASSERT_EQ(cam.InitCamera(0), 0);
        ASSERT_EQ(cam.SetVideoFormat(row.format), 0);
        ASSERT_EQ(cam.SetVideoMode(row.mode), 0);
        ASSERT_EQ(cam.SetVideoFrameRate(4), 0); // 30 frames per second
        ASSERT_EQ(cam.StartImageAcquisition(), 0);
        bool took = false;
        for (int i = 0; i < 20 && !took; ++i)
            took = cam.AcquireImage() == 0;
        ASSERT_TRUE(took);
        const std::size_t bytes = std::size_t(row.width) * row.height * 3;
        std::vector<unsigned char> rgb(bytes);
        EXPECT_NE(cam.getRGB(rgb.data(), bytes - 1), 0);
        ASSERT_EQ(cam.getRGB(rgb.data(), bytes), 0);
        cv::Mat bgr;
        cv::cvtColor(cv::Mat(row.height, row.width, CV_8UC3, rgb.data()), bgr, cv::COLOR_RGB2BGR);
        // The frame with block id n shows scene frame n - 1.
        scene::Scene scene("still", row.width, row.height);
        cv::Mat want, truth;
        scene.render(static_cast<long>(genicam::lastFrameId()) - 1, want, truth);
        if (row.colour == MONO8 || row.colour == MONO16) {
            cv::cvtColor(want, want, cv::COLOR_BGR2GRAY);
            cv::cvtColor(want, want, cv::COLOR_GRAY2BGR);
        }
        const double diff = cv::norm(bgr, want, cv::NORM_L1) / double(bytes);
        EXPECT_LT(diff, 8.0) << "mean difference from the scene per channel";
        cam.StopImageCapture();
    }
    EXPECT_EQ(offered, 23);
}

} // namespace
