// The recording writer: masks go in as single-channel images and come back, one frame each,
// from an HFYU file; a place that cannot be written gives a message and no writer.
#include <cstdio>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "app/stages.h"

namespace {

std::string tempDir() {
    char pattern[] = "/tmp/bgr_recording_XXXXXX";
    const char* dir = mkdtemp(pattern);
    return dir != nullptr ? dir : "";
}

std::vector<cv::Mat> maskSequence(int count) {
    std::vector<cv::Mat> masks;
    for (int i = 0; i < count; ++i) {
        cv::Mat m = cv::Mat::zeros(480, 640, CV_8UC1);
        cv::rectangle(m, cv::Rect(20 + 30 * i, 40 + 7 * i, 90, 60), cv::Scalar(255), cv::FILLED);
        cv::circle(m, cv::Point(500 - 11 * i, 300), 25 + i, cv::Scalar(255), cv::FILLED);
        masks.push_back(m);
    }
    return masks;
}

TEST(Recording, EveryMaskComesBackAsOneHfyuFrame) {
    const std::string dir = tempDir();
    ASSERT_FALSE(dir.empty());
    const std::string path = dir + "/masks.avi";
    const std::vector<cv::Mat> masks = maskSequence(9);
    {
        cv::VideoWriter writer;
        ASSERT_TRUE(openMaskWriter(writer, path, cv::Size(640, 480)));
        for (const cv::Mat& m : masks)
            writeMask(writer, m);
    }

    cv::VideoCapture cap(path);
    ASSERT_TRUE(cap.isOpened());
    EXPECT_EQ(int(cap.get(cv::CAP_PROP_FOURCC)), cv::VideoWriter::fourcc('H', 'F', 'Y', 'U'));
    EXPECT_EQ(cap.get(cv::CAP_PROP_FRAME_WIDTH), 640);
    EXPECT_EQ(cap.get(cv::CAP_PROP_FRAME_HEIGHT), 480);
    EXPECT_DOUBLE_EQ(cap.get(cv::CAP_PROP_FPS), 15.0);
    EXPECT_EQ(cap.get(cv::CAP_PROP_FRAME_COUNT), double(masks.size()));
    cv::Mat read, grey;
    std::size_t n = 0;
    while (cap.read(read)) {
        ASSERT_LT(n, masks.size()) << "more frames than masks written";
        cv::cvtColor(read, grey, cv::COLOR_BGR2GRAY);
        EXPECT_EQ(cv::norm(grey, masks[n], cv::NORM_INF), 0.0) << "frame " << n;
        ++n;
    }
    EXPECT_EQ(n, masks.size());
    std::remove(path.c_str());
    rmdir(dir.c_str());
}

TEST(Recording, UnwritablePlaceGivesAMessageAndNoWriter) {
    cv::VideoWriter writer;
    testing::internal::CaptureStderr();
    const bool opened = openMaskWriter(writer, "/nonexistent-dir/sub/test.avi", cv::Size(640, 480));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(opened);
    EXPECT_FALSE(writer.isOpened());
    EXPECT_NE(err.find("/nonexistent-dir/sub/test.avi"), std::string::npos) << err;

    // The stage's own opening goes on without recording when its file cannot be made (here a
    // directory already holds the name): no writer, a message, and updates record nothing.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    const std::string dir = tempDir();
    ASSERT_EQ(mkdir((dir + "/test.avi").c_str(), 0700), 0);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    testing::internal::CaptureStderr();
    openRecording(1);
    const std::string stageErr = testing::internal::GetCapturedStderr();
    EXPECT_EQ(vidWrite, nullptr);
    EXPECT_NE(stageErr.find("test.avi"), std::string::npos) << stageErr;
    updateModel(cv::Mat::zeros(480, 640, CV_8UC3), 1);
    closeRecording(1);
    EXPECT_EQ(chdir(cwd), 0);
    rmdir((dir + "/test.avi").c_str());
    rmdir(dir.c_str());
}

} // namespace
