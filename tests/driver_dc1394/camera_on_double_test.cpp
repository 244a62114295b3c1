// The camera module on the libdc1394 driver over the double of the library: a frame that the
// driver cannot give as the picture asked for is a failed acquisition.
#include <string>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "camera/camera.h"
#include "tests/dc1394_double/dc1394_double.h"

namespace {

namespace dd = dc1394_double;

TEST(CameraModuleOnDouble, AFrameOfAnotherSizeIsAFailedAcquisition) {
    // The camera ignores set_mode and streams 320 x 240 YUV422 whatever it is asked.
    dd::reset();
    dd::CameraSetup camera;
    camera.ignoresSetMode = true;
    dd::addCamera(camera);
    testing::internal::CaptureStdout();
    const int setup = setupCamera(640, 480, 30.0f, 2);
    const int start = startCamera();
    std::fflush(stdout);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(setup, 0);
    ASSERT_EQ(start, 0);

    for (int i = 0; i < 3; ++i) {
        dd::deliver(camera.guid, 1);
        cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(1, 2, 3));
        const int before = frameCount;
        testing::internal::CaptureStdout();
        const int result = acquireFrame(frame);
        std::fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nCould not acquire image.");
        EXPECT_EQ(result, -1);
        EXPECT_EQ(frameCount, before);
        const cv::Mat untouched(480, 640, CV_8UC3, cv::Scalar(1, 2, 3));
        EXPECT_EQ(cv::norm(frame, untouched, cv::NORM_INF), 0.0) << "the image was written";
    }
    stopCamera();
    const dd::Counters n = dd::counters();
    EXPECT_EQ(n.dequeued, n.enqueued);
}

} // namespace
