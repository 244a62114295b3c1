// The libdc1394 driver: its column of the DCAM table, the camera nodes it names in its
// permission hint, and its behaviour on a machine with no camera.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/1394Camera.h"
#include "driver/dc1394/dcam_map.h"
#include "driver/dc1394/device_nodes.h"
#include "driver/dcam_table.h"

namespace {

// libdc1394's colour coding for each colour code.
const dc1394color_coding_t kCodings[] = {
    DC1394_COLOR_CODING_YUV444, DC1394_COLOR_CODING_YUV422, DC1394_COLOR_CODING_YUV411,
    DC1394_COLOR_CODING_RGB8,   DC1394_COLOR_CODING_MONO8,  DC1394_COLOR_CODING_MONO16,
};

// Each row of the DCAM table maps to the libdc1394 mode whose size and coding libdc1394 itself
// reports for it, and back.
TEST(Dc1394Map, EveryDcamModeMapsBothWaysToLibrarysOwnSizeAndColour) {
    for (const dcam_table::ModeRow& row : dcam_table::kModes) {
        const unsigned long format = static_cast<unsigned long>(row.format);
        const unsigned long mode = static_cast<unsigned long>(row.mode);
        dc1394video_mode_t vm{};
        ASSERT_TRUE(dc1394_map::toVideoMode(format, mode, &vm))
            << "format " << format << " mode " << mode;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        ASSERT_EQ(dc1394_get_image_size_from_video_mode(nullptr, vm, &width, &height),
                  DC1394_SUCCESS);
        EXPECT_EQ(width, static_cast<std::uint32_t>(row.width))
            << "format " << format << " mode " << mode;
        EXPECT_EQ(height, static_cast<std::uint32_t>(row.height))
            << "format " << format << " mode " << mode;
        dc1394color_coding_t coding{};
        ASSERT_EQ(dc1394_get_color_coding_from_video_mode(nullptr, vm, &coding), DC1394_SUCCESS);
        EXPECT_EQ(coding, kCodings[row.colour]) << "format " << format << " mode " << mode;
        int backFormat = -1;
        int backMode = -1;
        ASSERT_TRUE(dc1394_map::fromVideoMode(vm, &backFormat, &backMode));
        EXPECT_EQ(backFormat, row.format);
        EXPECT_EQ(backMode, row.mode);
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

TEST(Dc1394Map, EveryRateCodeMapsBothWaysToLibrarysOwnRate) {
    for (unsigned long code = 0; code < dcam_table::kRateCount; ++code) {
        dc1394framerate_t fr{};
        ASSERT_TRUE(dc1394_map::toFramerate(code, &fr)) << "code " << code;
        float fps = 0.0f;
        ASSERT_EQ(dc1394_framerate_as_float(fr, &fps), DC1394_SUCCESS);
        EXPECT_EQ(fps, dcam_table::kRates[code].fps) << "code " << code;
        int back = -1;
        ASSERT_TRUE(dc1394_map::fromFramerate(fr, &back));
        EXPECT_EQ(back, static_cast<int>(code));
    }
}

// The permission hint names only cameras: of a fake sysfs with the host controller's own node,
// a FireWire camera, a FireWire disk and two USB devices, the camera nodes are found.
TEST(Dc1394DeviceNodes, OnlyIidcCamerasAreNamed) {
    char pattern[] = "/tmp/bgr_sysfs_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string root = pattern;
    const auto put = [&](const std::string& path, const std::string& text) {
        const std::filesystem::path file = root + path;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text << "\n";
    };
    const std::string fw = "/bus/firewire/devices/";
    put(fw + "fw0/guid", "0x0011223344556677");   // the host controller: no unit
    put(fw + "fw1.0/specifier_id", "0x00a02d");   // an IIDC camera's unit
    put(fw + "fw2.0/specifier_id", "0x00609e");   // an SBP-2 disk's unit
    put("/bus/usb/devices/1-1/idVendor", "1e10"); // a USB IIDC camera
    put("/bus/usb/devices/1-1/busnum", "1");
    put("/bus/usb/devices/1-1/devnum", "5");
    put("/bus/usb/devices/1-2/idVendor", "046d"); // a webcam
    put("/bus/usb/devices/1-2/busnum", "1");
    put("/bus/usb/devices/1-2/devnum", "6");

    std::vector<std::string> nodes = dc1394_nodes::cameraDeviceNodes(root);
    std::sort(nodes.begin(), nodes.end());
    EXPECT_EQ(nodes, (std::vector<std::string>{"/dev/bus/usb/001/005", "/dev/fw1"}));
    EXPECT_TRUE(dc1394_nodes::cameraDeviceNodes(root + "/missing").empty());
    std::filesystem::remove_all(root);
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

TEST_F(Dc1394NoCamera, ReportsNoLinkSayingWhatTheLibraryFoundInOneLine) {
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
    // One line of the driver's own on what libdc1394 found, and no library log line.
    EXPECT_EQ(err.rfind("IIDC: libdc1394 ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "library log lines reached the "
                                                              "console:\n"
                                                           << err;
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
