// The libdc1394 driver: its DCAM mapping table, and its behaviour on a machine with no camera.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/1394Camera.h"
#include "driver/dc1394/dcam_map.h"

namespace {

struct ModeCase {
    unsigned long format;
    unsigned long mode;
    dc1394video_mode_t expected;
};

const ModeCase kModeCases[] = {
    {0, 0, DC1394_VIDEO_MODE_160x120_YUV444},   {0, 1, DC1394_VIDEO_MODE_320x240_YUV422},
    {0, 2, DC1394_VIDEO_MODE_640x480_YUV411},   {0, 3, DC1394_VIDEO_MODE_640x480_YUV422},
    {0, 4, DC1394_VIDEO_MODE_640x480_RGB8},     {0, 5, DC1394_VIDEO_MODE_640x480_MONO8},
    {0, 6, DC1394_VIDEO_MODE_640x480_MONO16},   {1, 0, DC1394_VIDEO_MODE_800x600_YUV422},
    {1, 1, DC1394_VIDEO_MODE_800x600_RGB8},     {1, 2, DC1394_VIDEO_MODE_800x600_MONO8},
    {1, 3, DC1394_VIDEO_MODE_1024x768_YUV422},  {1, 4, DC1394_VIDEO_MODE_1024x768_RGB8},
    {1, 5, DC1394_VIDEO_MODE_1024x768_MONO8},   {1, 6, DC1394_VIDEO_MODE_800x600_MONO16},
    {1, 7, DC1394_VIDEO_MODE_1024x768_MONO16},  {2, 0, DC1394_VIDEO_MODE_1280x960_YUV422},
    {2, 1, DC1394_VIDEO_MODE_1280x960_RGB8},    {2, 2, DC1394_VIDEO_MODE_1280x960_MONO8},
    {2, 3, DC1394_VIDEO_MODE_1600x1200_YUV422}, {2, 4, DC1394_VIDEO_MODE_1600x1200_RGB8},
    {2, 5, DC1394_VIDEO_MODE_1600x1200_MONO8},  {2, 6, DC1394_VIDEO_MODE_1280x960_MONO16},
    {2, 7, DC1394_VIDEO_MODE_1600x1200_MONO16},
};

const dc1394framerate_t kRateCases[] = {
    DC1394_FRAMERATE_1_875, DC1394_FRAMERATE_3_75, DC1394_FRAMERATE_7_5, DC1394_FRAMERATE_15,
    DC1394_FRAMERATE_30,    DC1394_FRAMERATE_60,   DC1394_FRAMERATE_120, DC1394_FRAMERATE_240,
};

TEST(Dc1394Map, EveryDcamModeMapsBothWays) {
    for (const ModeCase& c : kModeCases) {
        dc1394video_mode_t vm{};
        ASSERT_TRUE(dc1394_map::toVideoMode(c.format, c.mode, &vm))
            << "format " << c.format << " mode " << c.mode;
        EXPECT_EQ(vm, c.expected) << "format " << c.format << " mode " << c.mode;
        int format = -1;
        int mode = -1;
        ASSERT_TRUE(dc1394_map::fromVideoMode(c.expected, &format, &mode));
        EXPECT_EQ(format, static_cast<int>(c.format));
        EXPECT_EQ(mode, static_cast<int>(c.mode));
    }
}

TEST(Dc1394Map, RefusesCodesOutsideTheTable) {
    const std::pair<unsigned long, unsigned long> refused[] = {{0, 7}, {1, 8}, {2, 8},
                                                               {3, 0}, {7, 0}, {0, 1000}};
    for (const auto& [format, mode] : refused) {
        dc1394video_mode_t vm = DC1394_VIDEO_MODE_EXIF;
        EXPECT_FALSE(dc1394_map::toVideoMode(format, mode, &vm))
            << "format " << format << " mode " << mode;
        EXPECT_EQ(vm, DC1394_VIDEO_MODE_EXIF) << "out-value written for a refused code";
    }
    int format = -1;
    int mode = -1;
    EXPECT_FALSE(dc1394_map::fromVideoMode(DC1394_VIDEO_MODE_EXIF, &format, &mode));
    EXPECT_FALSE(dc1394_map::fromVideoMode(DC1394_VIDEO_MODE_FORMAT7_0, &format, &mode));
    dc1394framerate_t fr = DC1394_FRAMERATE_15;
    EXPECT_FALSE(dc1394_map::toFramerate(8, &fr));
    EXPECT_EQ(fr, DC1394_FRAMERATE_15);
}

TEST(Dc1394Map, EveryRateCodeMapsBothWays) {
    for (unsigned long code = 0; code < 8; ++code) {
        dc1394framerate_t fr{};
        ASSERT_TRUE(dc1394_map::toFramerate(code, &fr)) << "code " << code;
        EXPECT_EQ(fr, kRateCases[code]) << "code " << code;
        int back = -1;
        ASSERT_TRUE(dc1394_map::fromFramerate(fr, &back));
        EXPECT_EQ(back, static_cast<int>(code));
    }
}

// True when this machine has a FireWire node or a USB device that might be a camera; the
// no-camera tests then do not apply.
bool cameraHardwarePresent() {
    bool found = false;
    if (DIR* dev = opendir("/dev")) {
        while (const dirent* e = readdir(dev)) {
            found = found || std::strncmp(e->d_name, "fw", 2) == 0;
        }
        closedir(dev);
    }
    return found;
}

class Dc1394NoCamera : public ::testing::Test {
protected:
    void SetUp() override {
        if (cameraHardwarePresent()) {
            GTEST_SKIP() << "a FireWire device is present";
        }
    }
};

TEST_F(Dc1394NoCamera, ReportsNoLinkWithoutWritingToTheConsole) {
    C1394Camera cam;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int link = cam.CheckLink();
    const int init = cam.InitCamera(0);
    std::fflush(stdout);
    std::fflush(stderr);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(link, 0);
    EXPECT_NE(init, 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "") << "library log lines reached the console";
}

TEST_F(Dc1394NoCamera, OffersNoModeAndNothingIsSet) {
    C1394Camera cam;
    EXPECT_EQ(cam.GetVideoFormat(), -1);
    EXPECT_EQ(cam.GetVideoMode(), -1);
    for (unsigned long format = 0; format < 4; ++format) {
        for (unsigned long mode = 0; mode < 9; ++mode) {
            EXPECT_EQ(cam.HasVideoMode(format, mode), 0) << format << "," << mode;
            for (unsigned long rate = 0; rate < 9; ++rate) {
                EXPECT_EQ(cam.HasVideoFrameRate(format, mode, rate), 0)
                    << format << "," << mode << "," << rate;
            }
        }
    }
    EXPECT_EQ(cam.GetVideoFormat(), -1);
    EXPECT_EQ(cam.GetVideoMode(), -1);
}

TEST_F(Dc1394NoCamera, RefusesConfigurationStartAndFrames) {
    C1394Camera cam;
    EXPECT_NE(cam.SetVideoFormat(0), 0);
    EXPECT_NE(cam.SetVideoMode(2), 0);
    EXPECT_NE(cam.SetVideoFrameRate(4), 0);
    EXPECT_NE(cam.StartImageAcquisition(), 0);
    EXPECT_NE(cam.AcquireImage(), 0);

    // No frame: getRGB fails and leaves the buffer alone, even with room for a frame.
    std::vector<unsigned char> buffer(640 * 480 * 3, 0xA5);
    EXPECT_NE(cam.getRGB(buffer.data(), buffer.size()), 0);
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0xA5),
              static_cast<std::ptrdiff_t>(buffer.size()));
    EXPECT_NE(cam.getRGB(nullptr, 0), 0);

    cam.StopImageCapture();
    EXPECT_EQ(cam.GetVideoFormat(), -1);
    EXPECT_EQ(cam.GetVideoMode(), -1);
}

} // namespace
