// The recording writer: masks go in as single-channel images and come back, one frame each and
// of exactly their size, from an HFYU file; a place that cannot be written gives a message and
// no writer; a write that fails (a full disk) is reported at its frame, and the frames written
// before it stay readable.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/mount.h>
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

std::vector<cv::Mat> maskSequence(int count, cv::Size size) {
    std::vector<cv::Mat> masks;
    for (int i = 0; i < count; ++i) {
        cv::Mat m = cv::Mat::zeros(size, CV_8UC1);
        const int w = size.width, h = size.height;
        cv::rectangle(m, cv::Rect(w / 32 + w * i / 20, h / 12 + h * i / 70, w / 7, h / 8),
                      cv::Scalar(255), cv::FILLED);
        cv::circle(m, cv::Point(w * 25 / 32 - w * i / 60, h * 5 / 8), h / 19 + i, cv::Scalar(255),
                   cv::FILLED);
        m.at<uchar>(h - 1, w - 1) = 255; // the last row and column count too
        masks.push_back(m);
    }
    return masks;
}

// Reads every frame of an AVI back as single-channel masks, with the file's backend.
std::vector<cv::Mat> readBack(const std::string& path, cv::VideoCapture& cap) {
    std::vector<cv::Mat> got;
    cap.open(path, cv::CAP_FFMPEG);
    cv::Mat read, grey;
    while (cap.isOpened() && cap.read(read)) {
        cv::cvtColor(read, grey, cv::COLOR_BGR2GRAY);
        got.push_back(grey.clone());
    }
    return got;
}

// A file system of 2 MiB of its own (a tmpfs, which needs root), removed at the end.
struct SmallDisk {
    std::string dir;
    bool mounted = false;
    SmallDisk() : dir(tempDir()) {
        mounted = !dir.empty() && mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=2m") == 0;
    }
    ~SmallDisk() {
        if (mounted)
            umount2(dir.c_str(), MNT_DETACH);
        rmdir(dir.c_str());
    }
};

TEST(Recording, EveryMaskComesBackAsOneHfyuFrameOfItsExactSize) {
    // The program's size, odd sizes (the 4:2:2 form would lose a column) and the smallest.
    const cv::Size sizes[] = {{640, 480}, {63, 47}, {1, 1}};
    for (const cv::Size size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        const std::string dir = tempDir();
        ASSERT_FALSE(dir.empty());
        const std::string path = dir + "/masks.avi";
        const std::vector<cv::Mat> masks = maskSequence(9, size);
        std::string error;
        MaskWriterPtr writer = openMaskWriter(path, size, error);
        ASSERT_TRUE(writer) << error;
        for (const cv::Mat& m : masks)
            ASSERT_TRUE(writeMask(*writer, m, error)) << error;
        EXPECT_EQ(maskWriterFrames(*writer), 9);
        ASSERT_TRUE(closeMaskWriter(writer.release(), error)) << error;

        cv::VideoCapture cap;
        const std::vector<cv::Mat> got = readBack(path, cap);
        ASSERT_TRUE(cap.isOpened());
        EXPECT_EQ(int(cap.get(cv::CAP_PROP_FOURCC)), cv::VideoWriter::fourcc('H', 'F', 'Y', 'U'));
        EXPECT_EQ(cap.get(cv::CAP_PROP_FRAME_WIDTH), size.width);
        EXPECT_EQ(cap.get(cv::CAP_PROP_FRAME_HEIGHT), size.height);
        EXPECT_DOUBLE_EQ(cap.get(cv::CAP_PROP_FPS), 15.0);
        EXPECT_EQ(cap.get(cv::CAP_PROP_FRAME_COUNT), double(masks.size()));
        ASSERT_EQ(got.size(), masks.size());
        for (std::size_t n = 0; n < got.size(); ++n) {
            ASSERT_EQ(got[n].size(), size) << "frame " << n;
            EXPECT_EQ(cv::norm(got[n], masks[n], cv::NORM_INF), 0.0) << "frame " << n;
        }
        std::remove(path.c_str());
        rmdir(dir.c_str());
    }
}

TEST(Recording, MasksOfAnotherSizeOrTypeAreRefusedWithAMessage) {
    const std::string dir = tempDir();
    const std::string path = dir + "/masks.avi";
    std::string error;
    MaskWriterPtr writer = openMaskWriter(path, cv::Size(64, 48), error);
    ASSERT_TRUE(writer) << error;
    const cv::Mat wrong[] = {cv::Mat::zeros(47, 64, CV_8UC1), cv::Mat::zeros(48, 64, CV_16UC1),
                             cv::Mat::zeros(48, 64, CV_8UC2)};
    for (const cv::Mat& m : wrong) {
        error.clear();
        EXPECT_FALSE(writeMask(*writer, m, error));
        EXPECT_NE(error.find("64 x 48"), std::string::npos) << error;
    }
    EXPECT_EQ(maskWriterFrames(*writer), 0);
    writer.reset();
    std::remove(path.c_str());
    rmdir(dir.c_str());
}

TEST(Recording, UnwritablePlaceGivesAMessageAndNoWriter) {
    // A missing folder, a folder in the file's place, a device that is always full.
    const std::string dir = tempDir();
    ASSERT_EQ(mkdir((dir + "/taken.avi").c_str(), 0700), 0);
    const std::string places[] = {"/nonexistent-dir/sub/test.avi", dir + "/taken.avi", "/dev/full"};
    for (const std::string& place : places) {
        std::string error;
        MaskWriterPtr writer = openMaskWriter(place, cv::Size(640, 480), error);
        EXPECT_FALSE(writer) << place;
        EXPECT_FALSE(error.empty()) << place;
    }

    // The stage's own opening goes on without recording when its file cannot be made (here a
    // directory already holds the name): no writer, a message, and updates record nothing.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(mkdir((dir + "/test.avi").c_str(), 0700), 0);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    testing::internal::CaptureStderr();
    openRecording(1);
    const std::string stageErr = testing::internal::GetCapturedStderr();
    EXPECT_EQ(vidWrite, nullptr);
    EXPECT_NE(stageErr.find("test.avi"), std::string::npos) << stageErr;
    EXPECT_NE(stageErr.find("without recording"), std::string::npos) << stageErr;
    updateModel(cv::Mat::zeros(480, 640, CV_8UC3), 1);
    closeRecording(1);
    EXPECT_EQ(chdir(cwd), 0);
    rmdir((dir + "/test.avi").c_str());
    rmdir((dir + "/taken.avi").c_str());
    rmdir(dir.c_str());
}

TEST(Recording, AFullDiskIsReportedAtItsFrameAndTheFramesBeforeStayReadable) {
    SmallDisk disk;
    if (!disk.mounted)
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    const std::string path = disk.dir + "/masks.avi";
    // Noise does not compress: each frame takes about 0.9 MB, so the third cannot fit.
    std::vector<cv::Mat> masks(4, cv::Mat(480, 640, CV_8UC1));
    cv::RNG rng(7);
    for (cv::Mat& m : masks) {
        m = cv::Mat(480, 640, CV_8UC1);
        rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    }
    std::string error;
    MaskWriterPtr writer = openMaskWriter(path, cv::Size(640, 480), error);
    ASSERT_TRUE(writer) << error;
    long written = 0;
    while (written < long(masks.size()) && writeMask(*writer, masks[written], error))
        ++written;
    ASSERT_LT(written, long(masks.size())) << "every frame fitted on the small disk";
    EXPECT_GE(written, 1) << error;
    EXPECT_NE(error.find("No space left"), std::string::npos) << error;
    EXPECT_EQ(maskWriterFrames(*writer), written);
    EXPECT_FALSE(writeMask(*writer, masks[0], error)) << "a write after the failure succeeded";
    EXPECT_FALSE(closeMaskWriter(writer.release(), error));

    cv::VideoCapture cap;
    const std::vector<cv::Mat> got = readBack(path, cap);
    ASSERT_GE(long(got.size()), written);
    for (long n = 0; n < written; ++n)
        EXPECT_EQ(cv::norm(got[n], masks[n], cv::NORM_INF), 0.0) << "frame " << n;
}

TEST(Recording, TheStageReportsAFullDiskOnceStopsRecordingAndGoesOn) {
    SmallDisk disk;
    if (!disk.mounted)
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(disk.dir.c_str()), 0);
    openRecording(1);
    ASSERT_NE(vidWrite, nullptr);
    // Frames of noise give the model a foreground of noise, which fills the disk at once.
    cv::Mat frame(480, 640, CV_8UC3);
    cv::RNG rng(11);
    rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
    createModel(frame, 1);
    ASSERT_TRUE(bgModel);
    testing::internal::CaptureStderr();
    int updates = 0;
    for (; updates < 40; ++updates) {
        rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
        updateModel(frame, 1);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(vidWrite, nullptr) << "the recording did not stop";
    const std::size_t first = err.find("test.avi");
    EXPECT_NE(first, std::string::npos) << err;
    EXPECT_EQ(err.find("test.avi", first + 1), std::string::npos) << "reported twice:\n" << err;
    EXPECT_NE(err.find("No space left"), std::string::npos) << err;
    closeRecording(1);
    bgModel.release();
    // The frames the message counts are in the file, readable.
    const std::size_t counted = err.find(" frames written");
    ASSERT_NE(counted, std::string::npos) << err;
    const long frames = std::atol(err.c_str() + err.rfind(' ', counted - 1) + 1);
    EXPECT_GE(frames, 1) << err;
    cv::VideoCapture cap;
    EXPECT_EQ(long(readBack("test.avi", cap).size()), frames) << err;
    EXPECT_EQ(chdir(cwd), 0);
}

} // namespace
