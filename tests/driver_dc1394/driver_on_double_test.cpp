// The libdc1394 driver against the double of the library: bring-up and tear-down, the DMA ring,
// time-outs, corrupt and failed frames, unplugging, a camera left streaming, the choice of
// camera, and every coding through the library's own conversions.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "driver/1394Camera.h"
#include "driver/dc1394/controls.h"
#include "driver/dc1394/dcam_map.h"
#include "tests/dc1394_double/dc1394_double.h"

namespace {

namespace dd = dc1394_double;

constexpr uint64_t kGuid = 0x0814436100000001ull;

std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& x : v) {
        s += x + "\n";
    }
    return s;
}

// The set-up the camera module makes: link, init, format, mode, rate; then the stream.
int bringUp(C1394Camera& cam, unsigned long format, unsigned long mode, unsigned long rate) {
    if (cam.CheckLink() != 0)
        return 1;
    if (cam.InitCamera(0) != 0)
        return 2;
    if (cam.SetVideoFormat(format) != 0)
        return 3;
    if (cam.SetVideoMode(mode) != 0)
        return 4;
    if (cam.SetVideoFrameRate(rate) != 0)
        return 5;
    if (cam.StartImageAcquisition() != 0)
        return 6;
    return 0;
}

// The grey value of pixel x of an R, G, B buffer; -1 when R, G and B differ.
int greyAt(const std::vector<unsigned char>& rgb, size_t x) {
    const unsigned char* p = rgb.data() + 3 * x;
    return p[0] == p[1] && p[1] == p[2] ? p[0] : -1;
}

class DriverOnDouble : public testing::Test {
protected:
    void SetUp() override {
        unsetenv("BGR_DC1394_GUID");
        dd::reset();
    }
    void TearDown() override {
        unsetenv("BGR_DC1394_GUID");
        iidc::clearControls();
    }

    // Nothing left open or given out, and the library never misused.
    void expectCleanEnd(const std::string& what) {
        const dd::Counters n = dd::counters();
        EXPECT_EQ(n.handles, 0) << what;
        EXPECT_EQ(n.contexts, 0) << what;
        EXPECT_EQ(n.outstanding, 0) << what;
        EXPECT_EQ(n.dequeued, n.enqueued) << what;
        EXPECT_TRUE(n.misuse.empty()) << what << ":\n" << joined(n.misuse);
    }

    std::vector<unsigned char> rgb_ = std::vector<unsigned char>(640 * 480 * 3, 0);
};

TEST_F(DriverOnDouble, EachFailingLibraryCallFailsItsOwnStepAndLeavesNothingOpen) {
    const struct {
        const char* call;
        int step; // bringUp's result
    } cases[] = {
        {"dc1394_new", 1},
        {"dc1394_camera_enumerate", 1},
        {"dc1394_camera_new_unit", 1},
        {"dc1394_video_set_mode", 4},
        {"dc1394_video_get_supported_framerates", 5},
        {"dc1394_video_set_framerate", 5},
        {"dc1394_video_set_iso_speed", 6},
        {"dc1394_capture_setup", 6},
        {"dc1394_video_set_transmission", 6},
    };
    for (const auto& c : cases) {
        dd::reset();
        dd::addCamera(dd::CameraSetup{});
        dd::failNext(c.call);
        {
            C1394Camera cam;
            EXPECT_EQ(bringUp(cam, 0, 2, 4), c.step) << c.call;
        }
        EXPECT_FALSE(dd::registers(kGuid).transmitting) << c.call;
        expectCleanEnd(c.call);
    }
}

TEST_F(DriverOnDouble, BringUpAndTearDownFollowTheLibrarysOrder) {
    dd::addCamera(dd::CameraSetup{});
    {
        C1394Camera cam;
        ASSERT_EQ(bringUp(cam, 0, 2, 4), 0);
        EXPECT_EQ(dd::registers(kGuid).mode, DC1394_VIDEO_MODE_640x480_YUV411);
        EXPECT_EQ(dd::registers(kGuid).rate, DC1394_FRAMERATE_30);
        EXPECT_TRUE(dd::registers(kGuid).transmitting);
    }
    // The calls that change state, in the order made.
    const std::vector<std::string> order = {
        "dc1394_new",
        "dc1394_camera_enumerate",
        "dc1394_camera_new_unit",
        "dc1394_camera_free_list",
        "dc1394_video_set_mode",
        "dc1394_video_set_framerate",
        "dc1394_video_set_iso_speed",
        "dc1394_capture_setup",
        "dc1394_video_set_transmission ON",
        "dc1394_video_set_transmission OFF",
        "dc1394_capture_stop",
        "dc1394_camera_free",
        "dc1394_free",
    };
    std::vector<std::string> made;
    for (const std::string& c : dd::calls()) {
        if (std::find(order.begin(), order.end(), c) != order.end()) {
            made.push_back(c);
        }
    }
    EXPECT_EQ(joined(made), joined(order));
    EXPECT_FALSE(dd::registers(kGuid).transmitting);
    expectCleanEnd("tear-down");
}

TEST_F(DriverOnDouble, TheNewestQueuedFrameIsKeptAndEveryFrameGoesBack) {
    // The ring has 4 buffers: of 10 frames, 6 find no buffer and are dropped.
    for (const int queued : {1, 3, 4, 10}) {
        dd::reset();
        dd::addCamera(dd::CameraSetup{});
        {
            C1394Camera cam;
            ASSERT_EQ(bringUp(cam, 0, 5, 4), 0);
            dd::deliver(kGuid, queued);
            ASSERT_EQ(cam.AcquireImage(), 0) << queued << " queued";
            ASSERT_EQ(cam.getRGB(rgb_.data(), rgb_.size()), 0) << queued << " queued";
            EXPECT_EQ(greyAt(rgb_, 0), std::min(queued, 4) - 1) << queued << " queued";
            const dd::Counters n = dd::counters();
            EXPECT_EQ(n.dequeued, std::min(queued, 4)) << queued << " queued";
            EXPECT_EQ(n.outstanding, 0) << queued << " queued";
            // The ring is whole again: the next frame is taken.
            dd::deliver(kGuid, 1);
            ASSERT_EQ(cam.AcquireImage(), 0) << queued << " queued";
            ASSERT_EQ(cam.getRGB(rgb_.data(), rgb_.size()), 0);
            EXPECT_EQ(greyAt(rgb_, 0), queued) << queued << " queued";
        }
        expectCleanEnd(std::to_string(queued) + " queued");
    }
}

TEST_F(DriverOnDouble, NoFrameTimesOutAndACorruptFrameKeepsThePreviousPicture) {
    dd::addCamera(dd::CameraSetup{});
    {
        C1394Camera cam;
        ASSERT_EQ(bringUp(cam, 0, 5, 4), 0);
        EXPECT_NE(cam.AcquireImage(), 0) << "no frame came";
        EXPECT_NE(cam.getRGB(rgb_.data(), rgb_.size()), 0) << "no frame yet";

        dd::deliver(kGuid, 1);
        ASSERT_EQ(cam.AcquireImage(), 0);
        dd::corruptFrames(kGuid, 1);
        dd::deliver(kGuid, 1);
        EXPECT_NE(cam.AcquireImage(), 0) << "a corrupt frame was taken";
        ASSERT_EQ(cam.getRGB(rgb_.data(), rgb_.size()), 0);
        EXPECT_EQ(greyAt(rgb_, 0), 0) << "the corrupt frame replaced the picture";
    }
    expectCleanEnd("corrupt frame");
}

TEST_F(DriverOnDouble, FrameTimeOutCoversSeveralFramePeriods) {
    const struct {
        dc1394framerate_t rate;
        int atLeastMs;
    } cases[] = {
        {DC1394_FRAMERATE_30, 1000},
        {DC1394_FRAMERATE_7_5, 1000},
        {DC1394_FRAMERATE_3_75, 3 * 267},
        {DC1394_FRAMERATE_1_875, 3 * 534},
    };
    for (const auto& c : cases) {
        EXPECT_GE(dc1394_map::frameTimeoutMs(c.rate), c.atLeastMs) << "rate " << c.rate;
        EXPECT_LE(dc1394_map::frameTimeoutMs(c.rate), 5000) << "rate " << c.rate;
    }
}

TEST_F(DriverOnDouble, UsbTransferErrorsGoBackToTheRing) {
    dd::CameraSetup setup;
    setup.platform = dd::Platform::Usb;
    dd::addCamera(setup);
    {
        C1394Camera cam;
        ASSERT_EQ(bringUp(cam, 0, 5, 4), 0);
        // A glitch fails every transfer of the ring; then the camera streams again.
        for (int i = 0; i < 2; ++i) {
            dd::failTransfers(kGuid, 4);
            EXPECT_EQ(dd::deliver(kGuid, 4), 4);
            EXPECT_NE(cam.AcquireImage(), 0) << "an error frame was taken";
        }
        EXPECT_EQ(dd::counters().outstanding, 0);
        EXPECT_EQ(dd::deliver(kGuid, 1), 1) << "no transfer was pending";
        EXPECT_EQ(cam.AcquireImage(), 0);
    }
    expectCleanEnd("usb errors");
}

TEST_F(DriverOnDouble, UnplugFailsWithoutHangingAndReplugStreamsAgain) {
    for (const dd::Platform platform : {dd::Platform::Juju, dd::Platform::Usb}) {
        const char* name = platform == dd::Platform::Juju ? "juju" : "usb";
        dd::reset();
        dd::CameraSetup setup;
        setup.platform = platform;
        setup.paced = true;
        dd::addCamera(setup);
        {
            C1394Camera cam;
            ASSERT_EQ(bringUp(cam, 0, 5, 4), 0) << name;
            ASSERT_EQ(cam.AcquireImage(), 0) << name;

            dd::unplug(kGuid);
            EXPECT_NE(cam.AcquireImage(), 0) << name;
            EXPECT_NE(cam.CheckLink(), 0) << name << ": the lost camera still answers";
            EXPECT_NE(cam.AcquireImage(), 0) << name;

            dd::replug(kGuid);
            int ok = 1;
            for (int i = 0; i < 5 && ok != 0; ++i) {
                ok = cam.AcquireImage();
            }
            EXPECT_EQ(ok, 0) << name << ": no frame after the replug";
            EXPECT_EQ(cam.CheckLink(), 0) << name;
            EXPECT_EQ(cam.getRGB(rgb_.data(), rgb_.size()), 0) << name;
            EXPECT_EQ(cam.GetVideoMode(), 5) << name;
            EXPECT_EQ(dd::registers(kGuid).mode, DC1394_VIDEO_MODE_640x480_MONO8) << name;
        }
        expectCleanEnd(name);
    }
}

TEST_F(DriverOnDouble, ACameraLeftStreamingIsStoppedBeforeItIsConfigured) {
    dd::CameraSetup setup;
    setup.transmitting = true;
    setup.paced = true;
    dd::addCamera(setup);
    {
        C1394Camera cam;
        ASSERT_EQ(bringUp(cam, 0, 2, 4), 0);
        EXPECT_TRUE(dd::counters().misuse.empty()) << joined(dd::counters().misuse);
        EXPECT_EQ(cam.AcquireImage(), 0);
    }
    expectCleanEnd("left streaming");
}

TEST_F(DriverOnDouble, TheCameraIsChosenByGuidAndNamedOnStandardOutput) {
    dd::CameraSetup first;
    dd::CameraSetup second;
    second.guid = kGuid + 1;
    second.model = "second";
    dd::addCamera(first);
    dd::addCamera(second);

    setenv("BGR_DC1394_GUID", "0x0814436100000002", 1);
    {
        C1394Camera cam;
        testing::internal::CaptureStdout();
        const int up = bringUp(cam, 0, 5, 4);
        std::fflush(stdout);
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(up, 0);
        EXPECT_NE(out.find("0814436100000002"), std::string::npos) << out;
        EXPECT_TRUE(dd::registers(second.guid).transmitting);
        EXPECT_FALSE(dd::registers(first.guid).transmitting);
        dd::deliver(second.guid, 1);
        EXPECT_EQ(cam.AcquireImage(), 0);
    }
    setenv("BGR_DC1394_GUID", "814436100000009", 1);
    {
        C1394Camera cam;
        testing::internal::CaptureStderr();
        EXPECT_NE(cam.CheckLink(), 0) << "a GUID not on the bus";
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("814436100000009"), std::string::npos) << err;
    }
    expectCleanEnd("by GUID");
}

TEST_F(DriverOnDouble, AGuidThatIsNotOneIsRefusedNamingIt) {
    dd::CameraSetup setup;
    setup.guid = 0x12;
    dd::addCamera(setup);
    // Each quietly became GUID 0 or ffffffffffffffff, or was taken with its space.
    for (const char* bad :
         {"zz", "18446744073709551616", "ffffffffffffffffff", "-1", " 12", "12 ", "0x", "+12"}) {
        setenv("BGR_DC1394_GUID", bad, 1);
        C1394Camera cam;
        testing::internal::CaptureStderr();
        EXPECT_NE(cam.CheckLink(), 0) << bad;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, std::string("BGR_DC1394_GUID \"") + bad +
                           "\" is not a GUID (1 to 16 hexadecimal digits, 0x optional)\n");
        EXPECT_EQ(dd::registers(setup.guid).transmitting, false);
    }
    for (const char* good : {"12", "0x12", "0X0000000000000012", "0000000000000012"}) {
        setenv("BGR_DC1394_GUID", good, 1);
        C1394Camera cam;
        EXPECT_EQ(cam.CheckLink(), 0) << good;
    }
    // The list of cameras found, when there is none.
    dd::reset();
    setenv("BGR_DC1394_GUID", "12", 1);
    {
        C1394Camera cam;
        testing::internal::CaptureStderr();
        EXPECT_NE(cam.CheckLink(), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "No camera with GUID 12 (BGR_DC1394_GUID); no camera found.\n");
    }
    expectCleanEnd("bad GUIDs");
}

// The controls through libdc1394's feature calls: each applied when the camera starts
// streaming, in its mode and within its range; what the camera lacks refused in one line.
TEST_F(DriverOnDouble, ControlsAreSetAtTheStartAndWhatTheCameraLacksIsRefused) {
    dd::CameraSetup setup;
    dd::FeatureSetup exposure{DC1394_FEATURE_EXPOSURE, true, true, true, 1, 1023, 100, 0};
    dd::FeatureSetup gain{DC1394_FEATURE_GAIN, true, true, false, 0, 680, 0, 0};
    dd::FeatureSetup shutter{DC1394_FEATURE_SHUTTER, false, false, true, 1, 4095, 0, 0};
    dd::FeatureSetup white{DC1394_FEATURE_WHITE_BALANCE, true, true, true, 0, 1000, 500, 500};
    setup.features = {exposure, gain, shutter, white}; // no brightness
    dd::addCamera(setup);
    std::string reason;
    {
        ASSERT_TRUE(iidc::takeExposure("auto", reason));
        ASSERT_TRUE(iidc::takeGain("340", reason));
        ASSERT_TRUE(iidc::takeShutter("auto", reason));
        ASSERT_TRUE(iidc::takeWhiteBalance("620,410", reason));
        C1394Camera cam;
        ASSERT_EQ(bringUp(cam, 0, 2, 4), 0);
        EXPECT_EQ(dd::feature(kGuid, DC1394_FEATURE_EXPOSURE).mode, DC1394_FEATURE_MODE_AUTO);
        EXPECT_EQ(dd::feature(kGuid, DC1394_FEATURE_GAIN).mode, DC1394_FEATURE_MODE_MANUAL);
        EXPECT_EQ(dd::feature(kGuid, DC1394_FEATURE_GAIN).value, 340u);
        EXPECT_EQ(dd::feature(kGuid, DC1394_FEATURE_SHUTTER).mode, DC1394_FEATURE_MODE_AUTO);
        EXPECT_EQ(dd::feature(kGuid, DC1394_FEATURE_WHITE_BALANCE).value, 620u);
        EXPECT_EQ(dd::feature(kGuid, DC1394_FEATURE_WHITE_BALANCE).value2, 410u);
        dd::deliver(kGuid, 1);
        EXPECT_EQ(cam.AcquireImage(), 0);
    }
    const std::string who = "IIDC camera 0814436100000001: ";
    struct Case {
        bool (*take)(const char*, std::string&);
        const char* value;
        std::string said;
    };
    const Case cases[] = {
        {iidc::takeBrightness, "200", "has no brightness feature"},
        {iidc::takeGain, "auto", "offers no automatic gain"},
        {iidc::takeShutter, "100", "its shutter cannot be set by value (automatic only)"},
        {iidc::takeExposure, "1024", "exposure 1024 is outside the camera's 1 to 1023"},
        {iidc::takeExposure, "0", "exposure 0 is outside the camera's 1 to 1023"},
        {iidc::takeWhiteBalance, "500,1001",
         "white balance 1001 is outside the camera's 0 to 1000"},
    };
    for (const Case& c : cases) {
        iidc::clearControls();
        ASSERT_TRUE(c.take(c.value, reason)) << c.value;
        C1394Camera cam;
        testing::internal::CaptureStderr();
        EXPECT_EQ(bringUp(cam, 0, 2, 4), 6) << c.value << ": the start fails";
        EXPECT_EQ(testing::internal::GetCapturedStderr(), who + c.said + "\n") << c.value;
        EXPECT_FALSE(dd::registers(kGuid).transmitting) << c.value;
    }
    // What the options take before the camera is touched.
    for (const char* bad : {"-1", "1.5", " 3", "3 ", "x", "", "Auto", "4294967296999"}) {
        EXPECT_FALSE(iidc::takeGain(bad, reason)) << bad;
    }
    for (const char* bad : {"1", "1,", ",2", "1,2,3", "1;2", "auto,1"}) {
        EXPECT_FALSE(iidc::takeWhiteBalance(bad, reason)) << bad;
    }
    expectCleanEnd("controls");
}

TEST_F(DriverOnDouble, EveryCodingArrivesAsRgb) {
    const struct {
        const char* name;
        unsigned long format, mode;
        dc1394video_mode_t vm;
        uint32_t width, height, depth;
    } cases[] = {
        {"YUV444", 0, 0, DC1394_VIDEO_MODE_160x120_YUV444, 160, 120, 0},
        {"YUV422 320", 0, 1, DC1394_VIDEO_MODE_320x240_YUV422, 320, 240, 0},
        {"YUV411", 0, 2, DC1394_VIDEO_MODE_640x480_YUV411, 640, 480, 0},
        {"YUV422 640", 0, 3, DC1394_VIDEO_MODE_640x480_YUV422, 640, 480, 0},
        {"RGB8", 0, 4, DC1394_VIDEO_MODE_640x480_RGB8, 640, 480, 0},
        {"MONO8", 0, 5, DC1394_VIDEO_MODE_640x480_MONO8, 640, 480, 0},
        {"MONO16", 0, 6, DC1394_VIDEO_MODE_640x480_MONO16, 640, 480, 0},
        {"MONO16 at depth 12", 0, 6, DC1394_VIDEO_MODE_640x480_MONO16, 640, 480, 12},
        // A depth register below 8 is not believed: the coding's own 16 bits are used.
        {"MONO16 at a bad depth 4", 0, 6, DC1394_VIDEO_MODE_640x480_MONO16, 640, 480, 4},
    };
    for (const auto& c : cases) {
        dd::reset();
        dd::CameraSetup setup;
        setup.depthRegister = c.depth;
        dd::addCamera(setup);
        C1394Camera cam;
        ASSERT_EQ(bringUp(cam, c.format, c.mode, 3), 0) << c.name;
        dd::deliver(kGuid, 6); // the ring keeps frames 0 to 3: the picture is frame 3
        ASSERT_EQ(cam.AcquireImage(), 0) << c.name;
        std::vector<unsigned char> out(size_t{c.width} * c.height * 3 + 7, 0xA5);
        EXPECT_NE(cam.getRGB(out.data(), out.size() - 8), 0) << c.name << ": short buffer";
        ASSERT_EQ(cam.getRGB(out.data(), out.size() - 7), 0) << c.name;
        // The ramp: pixel (x, y) of frame 3 is grey (x + y + 3) mod 256.
        for (const uint32_t x : {0u, 1u, 2u, 3u, 100u, c.width - 1}) {
            for (const uint32_t y : {0u, c.height / 2, c.height - 1}) {
                EXPECT_EQ(greyAt(out, size_t{y} * c.width + x), int((x + y + 3) % 256))
                    << c.name << " at (" << x << ", " << y << ")";
            }
        }
        EXPECT_EQ(std::count(out.end() - 7, out.end(), 0xA5), 7) << c.name << ": overrun";
    }
}

TEST_F(DriverOnDouble, ModesOnlyOfferedWhereTheirPacketsFitTheBus) {
    // 640 x 480 YUV422 at 60 frames per second needs 5120-byte packets: more than 400 Mb/s
    // carries, so only a 1394b camera streams it, at 800 Mb/s.
    for (const bool bmode : {false, true}) {
        dd::reset();
        dd::CameraSetup setup;
        setup.bmodeCapable = bmode;
        dd::addCamera(setup);
        {
            C1394Camera cam;
            EXPECT_EQ(cam.HasVideoFrameRate(0, 3, 5), bmode ? 1 : 0) << "1394b " << bmode;
            EXPECT_EQ(cam.HasVideoFrameRate(0, 3, 4), 1) << "1394b " << bmode;
            EXPECT_EQ(bringUp(cam, 0, 3, 5), bmode ? 0 : 5) << "1394b " << bmode;
            if (bmode) {
                EXPECT_EQ(dd::registers(kGuid).speed, DC1394_ISO_SPEED_800);
                EXPECT_EQ(dd::registers(kGuid).operationMode, DC1394_OPERATION_MODE_1394B);
                dd::deliver(kGuid, 1);
                EXPECT_EQ(cam.AcquireImage(), 0);
            }
        }
        expectCleanEnd(bmode ? "1394b" : "legacy");
    }
}

} // namespace
