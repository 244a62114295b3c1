// The DCAM tables read both ways, with the lookups' refusals and messages.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "camera/camera.h"
#include "stdout_capture.h"

namespace {

struct ModeRow {
    int format, mode, width, height, colour;
};

// The DCAM mode table, written out independently of the module's copy.
const ModeRow kModeTable[] = {
    {0, 0, 160, 120, YUV444},   {0, 1, 320, 240, YUV422},   {0, 2, 640, 480, YUV411},
    {0, 3, 640, 480, YUV422},   {0, 4, 640, 480, RGB},      {0, 5, 640, 480, MONO8},
    {0, 6, 640, 480, MONO16},   {1, 0, 800, 600, YUV422},   {1, 1, 800, 600, RGB},
    {1, 2, 800, 600, MONO8},    {1, 3, 1024, 768, YUV422},  {1, 4, 1024, 768, RGB},
    {1, 5, 1024, 768, MONO8},   {1, 6, 800, 600, MONO16},   {1, 7, 1024, 768, MONO16},
    {2, 0, 1280, 960, YUV422},  {2, 1, 1280, 960, RGB},     {2, 2, 1280, 960, MONO8},
    {2, 3, 1600, 1200, YUV422}, {2, 4, 1600, 1200, RGB},    {2, 5, 1600, 1200, MONO8},
    {2, 6, 1280, 960, MONO16},  {2, 7, 1600, 1200, MONO16},
};

TEST(SizeToFormatMode, EveryRowOfTheModeTableIsFoundExactly) {
    for (const ModeRow& row : kModeTable) {
        int format = 99, mode = 99, colour = row.colour;
        StdoutCapture out;
        EXPECT_EQ(sizeToFormatMode(&format, &mode, row.width, row.height, &colour), 0)
            << row.width << "x" << row.height << " colour " << row.colour;
        EXPECT_EQ(out.take(), "");
        EXPECT_EQ(format, row.format) << row.width << "x" << row.height;
        EXPECT_EQ(mode, row.mode) << row.width << "x" << row.height << " colour " << row.colour;
        EXPECT_EQ(colour, row.colour);
    }
}

TEST(SizeToFormatMode, MissingColourTakesTheWidthsFallbackAndWritesItsColourBack) {
    struct Case {
        int width, height, colour;
        int format, mode, colourBack;
    };
    const Case cases[] = {
        {160, 120, RGB, 0, 0, YUV444},    {160, 120, 6, 0, 0, YUV444},
        {320, 240, MONO8, 0, 1, YUV422},  {640, 480, YUV444, 0, 4, RGB},
        {640, 480, -1, 0, 4, RGB},        {640, 480, 6, 0, 4, RGB},
        {800, 600, YUV411, 1, 1, RGB},    {1024, 768, YUV444, 1, 4, RGB},
        {1280, 960, YUV411, 2, 1, RGB},   {1600, 1200, YUV444, 2, 4, RGB},
        {1600, 1200, 1000000, 2, 4, RGB},
    };
    for (const Case& c : cases) {
        int format = 99, mode = 99, colour = c.colour;
        StdoutCapture out;
        EXPECT_EQ(sizeToFormatMode(&format, &mode, c.width, c.height, &colour), -2)
            << c.width << " colour " << c.colour;
        EXPECT_EQ(out.take(), "");
        EXPECT_EQ(format, c.format) << c.width << " colour " << c.colour;
        EXPECT_EQ(mode, c.mode) << c.width << " colour " << c.colour;
        EXPECT_EQ(colour, c.colourBack) << c.width << " colour " << c.colour;
    }
}

TEST(SizeToFormatMode, RefusesSizesOutsideTheTable) {
    const int sizes[][2] = {{640, 240},  {480, 640}, {0, 0},    {-640, -480},
                            {1600, 960}, {800, 768}, {641, 480}};
    for (const auto& size : sizes) {
        int format = 99, mode = 99, colour = YUV411;
        StdoutCapture out;
        EXPECT_EQ(sizeToFormatMode(&format, &mode, size[0], size[1], &colour), -1)
            << size[0] << "x" << size[1];
        EXPECT_EQ(out.take(), "") << "sizeToFormatMode is silent";
        EXPECT_EQ(format, -1);
        EXPECT_EQ(mode, -1);
        EXPECT_EQ(colour, YUV411);
    }
}

TEST(FpsToRateCode, RoundsToTheKeyAndRefusesEverythingElse) {
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float fps;
        int code;
    } cases[] = {
        {1.5f, 0},
        {1.875f, 0},
        {2.0f, 0},
        {3.75f, 1},
        {7.5f, 2},
        {15.0f, 3},
        {15.5f, -1},
        {29.5f, 4},
        {30.0f, 4},
        {30.4f, 4},
        {30.5f, -1},
        {60.0f, 5},
        {120.0f, 6},
        {240.0f, 7},
        {240.5f, -1},
        {-1.0f, -1},
        {0.0f, -1},
        {-0.4f, -1},
        {std::numeric_limits<float>::quiet_NaN(), -1},
        {inf, -1},
        {-inf, -1},
        // A double such as 1e300 arrives as an infinite float; 1e30 and the largest float are
        // finite but beyond int, and the largest float below 2^31 is just inside it.
        {1e30f, -1},
        {std::numeric_limits<float>::max(), -1},
        {2147483648.0f, -1},
        {2147483520.0f, -1},
        {-2147483648.0f, -1},
    };
    for (const auto& c : cases) {
        StdoutCapture out;
        EXPECT_EQ(fpsToRateCode(c.fps), c.code) << "fps " << c.fps;
        EXPECT_EQ(out.take(), c.code == -1 ? "Unsupported DCAM standard frame rate.\n" : "")
            << "fps " << c.fps;
        // The silent lookup the command line checks --rate with: the same rule, no message.
        StdoutCapture silent;
        EXPECT_EQ(findRateCode(c.fps), c.code) << "fps " << c.fps;
        EXPECT_EQ(silent.take(), "");
    }
}

TEST(FormatModeToSize, ReadsTheModeTableBackwards) {
    for (const ModeRow& row : kModeTable) {
        int width = 0, height = 0, colour = -1;
        StdoutCapture out;
        EXPECT_EQ(formatModeToSize(row.format, row.mode, &width, &height, &colour), 0)
            << "format " << row.format << " mode " << row.mode;
        EXPECT_EQ(out.take(), "");
        EXPECT_EQ(width, row.width) << "format " << row.format << " mode " << row.mode;
        EXPECT_EQ(height, row.height) << "format " << row.format << " mode " << row.mode;
        EXPECT_EQ(colour, row.colour) << "format " << row.format << " mode " << row.mode;
    }
}

TEST(FormatModeToSize, RefusesCodesOutsideTheTableWithoutWriting) {
    const struct {
        int format, mode;
        const char* message;
    } cases[] = {
        {0, 7, "Unsupported mode\n"},   {0, -1, "Unsupported mode\n"},
        {1, 8, "Unsupported mode\n"},   {2, 8, "Unsupported mode\n"},
        {3, 0, "Unsupported format\n"}, {-1, 0, "Unsupported format\n"},
        {7, 9, "Unsupported format\n"},
    };
    for (const auto& c : cases) {
        int width = 11, height = 22, colour = 33;
        StdoutCapture out;
        EXPECT_EQ(formatModeToSize(c.format, c.mode, &width, &height, &colour), -1)
            << "format " << c.format << " mode " << c.mode;
        EXPECT_EQ(out.take(), c.message) << "format " << c.format << " mode " << c.mode;
        EXPECT_EQ(width, 11);
        EXPECT_EQ(height, 22);
        EXPECT_EQ(colour, 33);
    }
}

TEST(RateCodeToFps, ReadsTheRateTableAndRefusesOtherCodes) {
    const float fps[] = {1.875f, 3.75f, 7.5f, 15.0f, 30.0f, 60.0f, 120.0f, 240.0f};
    for (int code = 0; code < 8; ++code) {
        EXPECT_EQ(rateCodeToFps(code), fps[code]) << "code " << code;
        // Both directions agree.
        EXPECT_EQ(fpsToRateCode(fps[code]), code) << "code " << code;
    }
    for (int code : {8, -1, 1000}) {
        StdoutCapture out;
        EXPECT_EQ(rateCodeToFps(code), -1.0f) << "code " << code;
        EXPECT_EQ(out.take(), "Unknown frame rate code\n");
    }
}

TEST(ColourName, CopiesTheNameWithItsZeroAndRefusesOtherCodes) {
    const char* names[] = {"YUV444", "YUV422", "YUV411", "RGB", "MONO8", "MONO16"};
    for (int code = 0; code < 6; ++code) {
        char buffer[8];
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(colourName(code, buffer), 0);
        const size_t len = std::strlen(names[code]);
        EXPECT_EQ(std::memcmp(buffer, names[code], len + 1), 0) << "code " << code;
        // Nothing past the terminating zero is touched.
        for (size_t i = len + 1; i < sizeof buffer; ++i) {
            EXPECT_EQ(buffer[i], 'x') << "code " << code << " byte " << i;
        }
    }
    for (int code : {6, -1, 255}) {
        char buffer[8] = "keep";
        StdoutCapture out;
        EXPECT_EQ(colourName(code, buffer), -1);
        EXPECT_EQ(out.take(), "");
        EXPECT_STREQ(buffer, "keep");
    }
}

} // namespace
