// The supported-mode report, against golden text.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "camera/camera.h"
#include "driver/sim/sim_control.h"
#include "stdout_capture.h"

namespace {

class ModeReport : public ::testing::Test {
protected:
    void SetUp() override { sim::reset(); }
    void TearDown() override { sim::reset(); }

    std::string report(const sim::Capabilities& caps) {
        sim::setCapabilities(caps);
        sim::clearCallLog();
        StdoutCapture out;
        EXPECT_EQ(listCameraModes(), 0);
        return out.take();
    }
};

TEST_F(ModeReport, OneModeAtTwoRates) {
    EXPECT_EQ(report({{0, 2, {3, 4}}}),
              "Format 0 Mode 2 Width 640 Height 480 Colour Space YUV411 supported by camera\n"
              "At frame rates:\n"
              "Code 3, rate 15.000 Code 4, rate 30.000 \n");

    // It asks about every mode of the tables and, for the offered one, every rate; nothing
    // else is called on the camera.
    std::vector<std::string> expected;
    for (int format = 0; format < 3; ++format) {
        for (int mode = 0; mode < (format == 0 ? 7 : 8); ++mode) {
            expected.push_back("HasVideoMode(" + std::to_string(format) + "," +
                               std::to_string(mode) + ")");
            if (format == 0 && mode == 2) {
                for (int code = 0; code < 8; ++code) {
                    expected.push_back("HasVideoFrameRate(0,2," + std::to_string(code) + ")");
                }
            }
        }
    }
    EXPECT_EQ(sim::callLog(), expected);
}

TEST_F(ModeReport, ModeWithoutRatesStillGetsItsHeaderAndAnEmptyRateLine) {
    EXPECT_EQ(report({{1, 7, {}}}),
              "Format 1 Mode 7 Width 1024 Height 768 Colour Space MONO16 supported by camera\n"
              "At frame rates:\n"
              "\n");
}

TEST_F(ModeReport, NoModeAtAllPrintsNothing) {
    EXPECT_EQ(report({}), "");
    EXPECT_EQ(countCameraModes(), 0);
}

TEST_F(ModeReport, CountsTheModesTheReportPrints) {
    const sim::Capabilities caps = {{0, 2, {4}}, {1, 7, {}}, {2, 0, {3}}};
    const std::string text = report(caps);
    int printed = 0;
    for (std::size_t at = 0; (at = text.find("Format ", at)) != std::string::npos; ++at)
        ++printed;
    EXPECT_EQ(printed, 3);
    EXPECT_EQ(countCameraModes(), 3);
}

TEST_F(ModeReport, TheLinkCheckCallsCheckLinkAloneAndPrintsNothing) {
    for (const bool present : {true, false}) {
        sim::setLink(present);
        sim::clearCallLog();
        StdoutCapture out;
        EXPECT_EQ(checkCameraLink(), present ? 0 : -1);
        EXPECT_EQ(out.take(), "");
        EXPECT_EQ(sim::callLog(), std::vector<std::string>{"CheckLink()"});
    }
}

TEST_F(ModeReport, ModesComeInFormatAndModeOrderWithEveryRate) {
    EXPECT_EQ(report({{2, 7, {0, 7}}, {0, 0, {1, 2, 5, 6}}}),
              "Format 0 Mode 0 Width 160 Height 120 Colour Space YUV444 supported by camera\n"
              "At frame rates:\n"
              "Code 1, rate 3.750 Code 2, rate 7.500 Code 5, rate 60.000 Code 6, rate 120.000 \n"
              "Format 2 Mode 7 Width 1600 Height 1200 Colour Space MONO16 supported by camera\n"
              "At frame rates:\n"
              "Code 0, rate 1.875 Code 7, rate 240.000 \n");
}

} // namespace
