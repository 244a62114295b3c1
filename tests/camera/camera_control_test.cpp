// Camera control on the simulated camera: the driver calls made, in order, and the exact
// console text of every path.
#include <chrono>
#include <climits>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "camera/camera.h"
#include "driver/sim/sim_control.h"
#include "stdout_capture.h"

namespace {

using Log = std::vector<std::string>;

// Every mode of format 0 at every rate, so that only the module decides what is asked for.
sim::Capabilities everyFormat0Mode() {
    sim::Capabilities caps;
    for (int mode = 0; mode <= 6; ++mode) {
        caps.push_back({0, mode, {0, 1, 2, 3, 4, 5, 6, 7}});
    }
    return caps;
}

Log configureLog(int format, int mode, int rate) {
    return {"CheckLink()", "InitCamera(0)", "SetVideoFormat(" + std::to_string(format) + ")",
            "SetVideoMode(" + std::to_string(mode) + ")",
            "SetVideoFrameRate(" + std::to_string(rate) + ")"};
}

class CameraControl : public ::testing::Test {
protected:
    void SetUp() override {
        sim::reset();
        sim::setPacing(false);
        sim::setCapabilities(everyFormat0Mode());
        sim::clearCallLog();
        frameCount = 0;
        lastClock = 0;
    }
    void TearDown() override {
        camera_clock::setSource(nullptr);
        sim::reset();
    }

    // Configures 640 x 480 RGB at 30 and starts, then forgets the calls made.
    void startRgbCamera() {
        ASSERT_EQ(configureCamera(0, 4, 4), 0);
        ASSERT_EQ(startCamera(), 0);
        sim::clearCallLog();
    }
};

TEST_F(CameraControl, SetupCameraSelectsCodesPrintsAndCalls) {
    const std::string warning = "Warning: Unsupport colour mode selected, defaulting to RGB\n";
    const std::string badRate = "Unsupported DCAM standard frame rate.\n";
    const struct {
        int width, height;
        float fps;
        int colour;
        int result;
        std::string out;
        Log calls;
    } cases[] = {
        // The application's request.
        {640, 480, 30.0f, YUV411, 0, "", configureLog(0, 2, 4)},
        {640, 480, 30.0f, YUV444, 0, warning, configureLog(0, 4, 4)},
        // The warning says RGB even where the fallback colour is not.
        {160, 120, 30.0f, RGB, 0, warning, configureLog(0, 0, 4)},
        {320, 240, 15.0f, MONO16, 0, warning, configureLog(0, 1, 3)},
        {640, 480, 1.875f, MONO8, 0, "", configureLog(0, 5, 0)},
        {640, 240, 30.0f, RGB, -1, "Error:Resolution not defined by DCAM standard\n", {}},
        {640, 480, 15.5f, YUV411, -1, badRate, {}},
        {640, 480, 30.5f, YUV444, -1, warning + badRate, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " @" +
                     std::to_string(c.fps) + " colour " + std::to_string(c.colour));
        sim::clearCallLog();
        StdoutCapture out;
        EXPECT_EQ(setupCamera(c.width, c.height, c.fps, c.colour), c.result);
        EXPECT_EQ(out.take(), c.out);
        EXPECT_EQ(sim::callLog(), c.calls);
    }
}

TEST_F(CameraControl, SetupCameraPassesOnTheDriversRefusal) {
    // The camera does not offer 640 x 480 YUV422.
    sim::setCapabilities({{0, 2, {4}}});
    sim::clearCallLog();
    StdoutCapture out;
    EXPECT_EQ(setupCamera(640, 480, 30.0f, YUV422), -1);
    EXPECT_EQ(out.take(), "\nCould not set video mode.");
    const Log all = configureLog(0, 3, 4);
    EXPECT_EQ(sim::callLog(), Log(all.begin(), all.end() - 1))
        << "nothing is called after the refusal";
}

TEST_F(CameraControl, ConfigureCameraStopsAtTheFirstFailingStep) {
    const Log all = configureLog(0, 2, 4);
    const struct {
        const char* name;
        void (*inject)();
        std::size_t callsMade;
        const char* message;
    } cases[] = {
        {"CheckLink", [] { sim::setLink(false); }, 1, "\nNo Link."},
        {"InitCamera", [] { sim::failStep(sim::Step::InitCamera); }, 2, "\nInitialization failed."},
        {"SetVideoFormat", [] { sim::failStep(sim::Step::SetVideoFormat); }, 3,
         "\nCould not set video format."},
        {"SetVideoMode", [] { sim::failStep(sim::Step::SetVideoMode); }, 4,
         "\nCould not set video mode."},
        {"SetVideoFrameRate", [] { sim::failStep(sim::Step::SetVideoFrameRate); }, 5,
         "\nCould not set frame rate."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::reset();
        sim::setCapabilities(everyFormat0Mode());
        c.inject();
        sim::clearCallLog();
        StdoutCapture out;
        EXPECT_EQ(configureCamera(0, 2, 4), -1);
        EXPECT_EQ(out.take(), c.message);
        EXPECT_EQ(sim::callLog(), Log(all.begin(), all.begin() + c.callsMade));
    }
}

TEST_F(CameraControl, ConfigureCameraDefaultAsksForMono8At30) {
    StdoutCapture out;
    EXPECT_EQ(configureCameraDefault(), 0);
    EXPECT_EQ(out.take(), "");
    EXPECT_EQ(sim::callLog(), configureLog(0, 5, 4));
}

TEST_F(CameraControl, StartCameraReportsARefusedStart) {
    ASSERT_EQ(configureCamera(0, 2, 4), 0);
    sim::failStep(sim::Step::StartImageAcquisition);
    sim::clearCallLog();
    StdoutCapture out;
    EXPECT_EQ(startCamera(), -1);
    EXPECT_EQ(out.take(), "\nCould not start image acquisation.");
    EXPECT_EQ(sim::callLog(), Log{"StartImageAcquisition()"});
}

TEST_F(CameraControl, AcquireFrameTakesTheFrameAsRgbAndCountsIt) {
    startRgbCamera();
    cv::Mat frame(480, 640, CV_8UC3, cv::Scalar::all(0));
    StdoutCapture out;
    ASSERT_EQ(acquireFrame(frame), 0);
    ASSERT_EQ(acquireFrame(frame), 0);
    EXPECT_EQ(out.take(), "");
    EXPECT_EQ(frameCount, 2);
    EXPECT_EQ(sim::callLog(),
              (Log{"AcquireImage()", "getRGB(921600)", "AcquireImage()", "getRGB(921600)"}));

    // The frame holds R, G, B; in display order it is the picture the camera rendered (RGB
    // mode carries it unchanged).
    const cv::Mat rendered = sim::lastFrameBgr();
    ASSERT_EQ(rendered.size(), frame.size());
    rgbToBgr(frame);
    EXPECT_EQ(cv::norm(frame, rendered, cv::NORM_INF), 0.0);
}

TEST_F(CameraControl, FailedAcquisitionLeavesFrameAndCountAlone) {
    startRgbCamera();
    sim::failAcquisitions(0, 1);
    cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(1, 2, 3));
    frameCount = 7;
    StdoutCapture out;
    EXPECT_EQ(acquireFrame(frame), -1);
    EXPECT_EQ(out.take(), "\nCould not acquire image.");
    EXPECT_EQ(frameCount, 7);
    EXPECT_EQ(cv::norm(frame, cv::Mat(480, 640, CV_8UC3, cv::Scalar(1, 2, 3)), cv::NORM_INF), 0);
    EXPECT_EQ(sim::callLog(), Log{"AcquireImage()"}) << "no getRGB after a failed acquisition";
}

TEST_F(CameraControl, AcquireFrameRefusesImagesItWouldOverrun) {
    startRgbCamera();
    cv::Mat wide(480, 700, CV_8UC3, cv::Scalar::all(9));
    const struct {
        const char* name;
        cv::Mat image;
    } cases[] = {
        {"empty", cv::Mat()},
        {"grey", cv::Mat(480, 640, CV_8UC1, cv::Scalar::all(9))},
        {"four channels", cv::Mat(480, 640, CV_8UC4, cv::Scalar::all(9))},
        {"16-bit", cv::Mat(480, 640, CV_16UC3, cv::Scalar::all(9))},
        {"smaller", cv::Mat(240, 320, CV_8UC3, cv::Scalar::all(9))},
        {"transposed", cv::Mat(640, 480, CV_8UC3, cv::Scalar::all(9))},
        {"sub-image with row gaps", wide(cv::Rect(0, 0, 640, 480))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat image = c.image;
        const cv::Mat before = image.clone();
        StdoutCapture out;
        EXPECT_EQ(acquireFrame(image), -1);
        EXPECT_EQ(out.take(), "\nFrame image is not 640 x 480, 8-bit, 3-channel and continuous.");
        EXPECT_EQ(frameCount, 0);
        if (!before.empty()) {
            EXPECT_EQ(cv::norm(image, before, cv::NORM_INF), 0.0);
        }
    }
    EXPECT_EQ(sim::callLog(), Log{}) << "the camera is not called for a refused image";
    EXPECT_EQ(cv::countNonZero(wide.reshape(1) != 9), 0) << "padding of the sub-image written";
}

TEST_F(CameraControl, AcquireFrameTakesThePicturesOfTheModeSet) {
    // 320 x 240 YUV422: frames of that size only; a 640 x 480 image is now the wrong one.
    ASSERT_EQ(configureCamera(0, 1, 4), 0);
    ASSERT_EQ(startCamera(), 0);
    EXPECT_EQ(cameraFrameSize(), cv::Size(320, 240));
    sim::clearCallLog();
    cv::Mat small(240, 320, CV_8UC3, cv::Scalar::all(0));
    cv::Mat vga(480, 640, CV_8UC3, cv::Scalar::all(9));
    StdoutCapture out;
    EXPECT_EQ(acquireFrame(small), 0);
    EXPECT_EQ(acquireFrame(vga), -1);
    EXPECT_EQ(out.take(), "\nFrame image is not 320 x 240, 8-bit, 3-channel and continuous.");
    EXPECT_EQ(sim::callLog(), (Log{"AcquireImage()", "getRGB(230400)"}));
    EXPECT_EQ(frameCount, 1);
    EXPECT_GT(cv::countNonZero(small.reshape(1)), 0) << "no picture in the image";

    // A refused mode leaves the size of the one set before.
    sim::failStep(sim::Step::SetVideoMode);
    {
        StdoutCapture refused;
        EXPECT_EQ(configureCamera(0, 3, 4), -1);
    }
    sim::failStep(sim::Step::SetVideoMode, false);
    EXPECT_EQ(cameraFrameSize(), cv::Size(320, 240));
    ASSERT_EQ(configureCameraDefault(), 0);
    EXPECT_EQ(cameraFrameSize(), cv::Size(640, 480));
}

TEST_F(CameraControl, StopCameraStopsCaptureAndAlwaysSucceeds) {
    EXPECT_EQ(stopCamera(), 0);
    startRgbCamera();
    EXPECT_EQ(stopCamera(), 0);
    EXPECT_EQ(sim::callLog(), Log{"StopImageCapture()"});
}

TEST_F(CameraControl, GetCameraFormatModeReadsTheDriver) {
    int format = 77, mode = 77;
    EXPECT_EQ(getCameraFormatMode(&format, &mode), -1) << "nothing configured yet";
    EXPECT_EQ(format, -1);
    EXPECT_EQ(mode, 77) << "mode written after the format read failed";
    EXPECT_EQ(sim::callLog(), Log{"GetVideoFormat()"});

    // Format set, mode refused.
    sim::failStep(sim::Step::SetVideoMode);
    {
        StdoutCapture out;
        EXPECT_EQ(configureCamera(0, 3, 4), -1);
    }
    sim::failStep(sim::Step::SetVideoMode, false);
    sim::clearCallLog();
    EXPECT_EQ(getCameraFormatMode(&format, &mode), -1);
    EXPECT_EQ(format, 0);
    EXPECT_EQ(mode, -1);

    ASSERT_EQ(configureCamera(0, 3, 4), 0);
    sim::clearCallLog();
    EXPECT_EQ(getCameraFormatMode(&format, &mode), 0);
    EXPECT_EQ(format, 0);
    EXPECT_EQ(mode, 3);
    EXPECT_EQ(sim::callLog(), (Log{"GetVideoFormat()", "GetVideoMode()"}));
}

TEST_F(CameraControl, MeasureFpsDividesFramesByTheIntervalAndRestarts) {
    // A clock that advances 1 ms each time it is read, from 4000.
    int reading = 4000;
    camera_clock::setSource([&reading] { return reading++; });
    frameCount = 131;
    EXPECT_FLOAT_EQ(measureFps(), 131.0f / 4000.0f * 1000.0f);
    EXPECT_EQ(frameCount, 0);
    EXPECT_EQ(lastClock, 4001) << "lastClock is a second, fresh reading";

    reading = 5001;
    frameCount = 30;
    EXPECT_FLOAT_EQ(measureFps(), 30.0f);
    EXPECT_EQ(lastClock, 5002);
}

TEST_F(CameraControl, MeasureFpsOverAZeroIntervalIsInfiniteOrNotANumber) {
    camera_clock::setSource([] { return 250; });
    lastClock = 250;
    frameCount = 5;
    const float rate = measureFps();
    EXPECT_TRUE(std::isinf(rate) && rate > 0) << rate;
    EXPECT_EQ(frameCount, 0);
    EXPECT_TRUE(std::isnan(measureFps())) << "no frame over no time";
}

TEST_F(CameraControl, MeasureFpsAcrossTheWrapOfTheMillisecondCount) {
    // 20 ms that cross the end of the int range.
    camera_clock::setSource([] { return INT_MIN + 9; });
    lastClock = INT_MAX - 10;
    frameCount = 3;
    EXPECT_FLOAT_EQ(measureFps(), 150.0f);
}

TEST(CameraClock, CountsWallClockMillisecondsNotProcessorTime) {
    // A sleep uses no processor time; a wall clock still advances by at least its length.
    const int before = camera_clock::nowMs();
    EXPECT_GE(before, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_GE(camera_clock::nowMs() - before, 29);
}

TEST(RgbToBgr, ExchangesFirstAndThirdByteOfEveryPixel) {
    cv::Mat image(3, 4, CV_8UC3);
    for (int y = 0; y < image.rows; ++y) {
        for (int x = 0; x < image.cols; ++x) {
            image.at<cv::Vec3b>(y, x) =
                cv::Vec3b(uchar(10 * y + x), uchar(100 + x), uchar(200 + y));
        }
    }
    cv::Mat swapped = image.clone();
    rgbToBgr(swapped);
    for (int y = 0; y < image.rows; ++y) {
        for (int x = 0; x < image.cols; ++x) {
            const cv::Vec3b a = image.at<cv::Vec3b>(y, x);
            EXPECT_EQ(swapped.at<cv::Vec3b>(y, x), cv::Vec3b(a[2], a[1], a[0]))
                << "pixel " << x << "," << y;
        }
    }
    rgbToBgr(swapped);
    EXPECT_EQ(cv::norm(swapped, image, cv::NORM_INF), 0.0) << "twice restores the image";
}

TEST(RgbToBgr, HonoursTheRowStepOfASubImage) {
    cv::Mat wide(480, 700, CV_8UC3);
    cv::randu(wide, cv::Scalar::all(0), cv::Scalar::all(256));
    const cv::Mat original = wide.clone();
    cv::Mat roi = wide(cv::Rect(31, 5, 640, 470));

    rgbToBgr(roi);
    cv::Mat expected = original.clone();
    cv::Mat expectedRoi = expected(cv::Rect(31, 5, 640, 470));
    for (int y = 0; y < expectedRoi.rows; ++y) {
        for (int x = 0; x < expectedRoi.cols; ++x) {
            cv::Vec3b& p = expectedRoi.at<cv::Vec3b>(y, x);
            std::swap(p[0], p[2]);
        }
    }
    EXPECT_EQ(cv::norm(wide, expected, cv::NORM_INF), 0.0)
        << "pixels outside the sub-image changed or inside not swapped";

    rgbToBgr(roi);
    EXPECT_EQ(cv::norm(wide, original, cv::NORM_INF), 0.0);
}

TEST(RgbToBgr, LeavesImagesOfOtherTypesAlone) {
    for (int type : {CV_8UC1, CV_8UC2, CV_8UC4, CV_16UC3, CV_32FC3, CV_8SC3}) {
        cv::Mat image(4, 5, type);
        cv::randu(image, cv::Scalar::all(0), cv::Scalar::all(100));
        const cv::Mat before = image.clone();
        rgbToBgr(image);
        EXPECT_EQ(cv::norm(image, before, cv::NORM_INF), 0.0) << "type " << type;
    }
    cv::Mat empty;
    rgbToBgr(empty);
    EXPECT_TRUE(empty.empty());
}

} // namespace
