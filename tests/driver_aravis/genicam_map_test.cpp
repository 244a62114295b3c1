// The GenICam driver's conversions and mode planning, without a camera: each pixel format of a
// known picture arrives as the right colours, the length rule holds, and DCAM sizes are made
// with the right binning, region and format.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "driver/aravis/controls.h"
#include "driver/aravis/geometry.h"
#include "driver/aravis/pixel.h"

namespace {

using namespace genicam;

// Four flat quadrants in R, G, B: red, green / yellow, blue (rows top to bottom).
const cv::Vec3b kQuadrants[4] = {{200, 30, 30}, {30, 200, 30}, {200, 200, 30}, {30, 30, 200}};

cv::Mat quadrantsRgb(int w, int h) {
    cv::Mat rgb(h, w, CV_8UC3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            rgb.at<cv::Vec3b>(y, x) = kQuadrants[(y < h / 2 ? 0 : 2) + (x < w / 2 ? 0 : 1)];
    return rgb;
}

// The sensor site colour (0 R, 1 G, 2 B) at (x, y) for a Bayer order named by its first row.
int site(const std::string& order, int x, int y) {
    const char c = order[(y % 2) * 2 + x % 2];
    return c == 'R' ? 0 : c == 'G' ? 1 : 2;
}

// A frame of the format holding the R, G, B picture, encoded independently of the driver.
Frame encode(std::uint32_t format, const cv::Mat& rgb) {
    Frame f;
    f.width = rgb.cols;
    f.height = rgb.rows;
    f.pixelFormat = format;
    const std::size_t n = rgb.total();
    auto px = [&](std::size_t i) {
        return rgb.at<cv::Vec3b>(int(i) / rgb.cols, int(i) % rgb.cols);
    };
    const char* bayer = format == kBayerRG8   ? "RGGB"
                        : format == kBayerBG8 ? "BGGR"
                        : format == kBayerGR8 ? "GRBG"
                        : format == kBayerGB8 ? "GBRG"
                                              : nullptr;
    if (bayer != nullptr) {
        for (std::size_t i = 0; i < n; ++i)
            f.data.push_back(px(i)[site(bayer, int(i) % rgb.cols, int(i) / rgb.cols)]);
    } else if (format == kRGB8 || format == kBGR8) {
        for (std::size_t i = 0; i < n; ++i)
            for (int c = 0; c < 3; ++c)
                f.data.push_back(px(i)[format == kRGB8 ? c : 2 - c]);
    } else if (format == kMono8) {
        for (std::size_t i = 0; i < n; ++i) {
            const cv::Vec3b p = px(i);
            f.data.push_back(cv::saturate_cast<uchar>(0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]));
        }
    } else { // YUV422, BT.601 with video range, one U and V per pixel pair
        for (std::size_t i = 0; i < n; i += 2) {
            double y2[2], u = 0, v = 0;
            for (int k = 0; k < 2; ++k) {
                const cv::Vec3b p = px(i + k);
                const double r = p[0], g = p[1], b = p[2];
                y2[k] = 16 + 0.257 * r + 0.504 * g + 0.098 * b;
                u += (128 - 0.148 * r - 0.291 * g + 0.439 * b) / 2;
                v += (128 + 0.439 * r - 0.368 * g - 0.071 * b) / 2;
            }
            const uchar Y0 = cv::saturate_cast<uchar>(y2[0]), Y1 = cv::saturate_cast<uchar>(y2[1]);
            const uchar U = cv::saturate_cast<uchar>(u), V = cv::saturate_cast<uchar>(v);
            if (format == kYUV422_8_UYVY)
                f.data.insert(f.data.end(), {U, Y0, V, Y1});
            else
                f.data.insert(f.data.end(), {Y0, U, Y1, V});
        }
    }
    return f;
}

struct FormatCase {
    std::uint32_t format;
    int tolerance; // levels; the YUV conversions round
};

class Formats : public testing::TestWithParam<FormatCase> {};

TEST_P(Formats, AKnownPictureArrivesAsTheRightColours) {
    const FormatCase c = GetParam();
    const int w = 64, h = 48;
    const cv::Mat rgb = quadrantsRgb(w, h);
    const Frame f = encode(c.format, rgb);
    std::vector<unsigned char> out(w * h * 3, 0);
    ASSERT_EQ(toRgb(f, out.data(), out.size()), 0) << pixelFormatName(c.format);
    const cv::Mat got(h, w, CV_8UC3, out.data());
    const bool grey = c.format == kMono8;
    // The middle of each quadrant, clear of the edges where demosaicing mixes colours.
    const cv::Point centres[4] = {
        {w / 4, h / 4}, {3 * w / 4, h / 4}, {w / 4, 3 * h / 4}, {3 * w / 4, 3 * h / 4}};
    for (int q = 0; q < 4; ++q) {
        cv::Vec3b want = kQuadrants[q];
        if (grey) {
            const uchar l =
                cv::saturate_cast<uchar>(0.299 * want[0] + 0.587 * want[1] + 0.114 * want[2]);
            want = {l, l, l};
        }
        for (int dy = -4; dy <= 4; ++dy)
            for (int dx = -4; dx <= 4; ++dx) {
                const cv::Vec3b p = got.at<cv::Vec3b>(centres[q].y + dy, centres[q].x + dx);
                for (int ch = 0; ch < 3; ++ch)
                    ASSERT_NEAR(p[ch], want[ch], c.tolerance)
                        << pixelFormatName(c.format) << " quadrant " << q << " channel " << ch
                        << " at (" << centres[q].x + dx << ", " << centres[q].y + dy << ")";
            }
    }
}

INSTANTIATE_TEST_SUITE_P(
    EveryConvertedFormat, Formats,
    testing::Values(FormatCase{kBayerRG8, 0}, FormatCase{kBayerBG8, 0}, FormatCase{kBayerGR8, 0},
                    FormatCase{kBayerGB8, 0}, FormatCase{kMono8, 0}, FormatCase{kRGB8, 0},
                    FormatCase{kBGR8, 0}, FormatCase{kYUV422_8, 3}, FormatCase{kYUV422_8_UYVY, 3}),
    [](const testing::TestParamInfo<FormatCase>& i) { return pixelFormatName(i.param.format); });

TEST(ToRgb, KeepsTheLengthRuleAndRefusesWhatItCannotConvert) {
    const Frame f = encode(kRGB8, quadrantsRgb(8, 6));
    std::vector<unsigned char> out(8 * 6 * 3 + 1, 7);
    EXPECT_NE(toRgb(f, out.data(), 8 * 6 * 3 - 1), 0) << "a buffer one byte short";
    EXPECT_EQ(out, std::vector<unsigned char>(out.size(), 7)) << "written although refused";
    EXPECT_NE(toRgb(f, nullptr, out.size()), 0);
    EXPECT_EQ(toRgb(f, out.data(), out.size()), 0);
    EXPECT_EQ(out.back(), 7) << "written past the frame";

    Frame shortData = f;
    shortData.data.pop_back();
    EXPECT_NE(toRgb(shortData, out.data(), out.size()), 0) << "fewer bytes than the format needs";
    Frame mono16 = f;
    mono16.pixelFormat = 0x01100007; // Mono16: not converted
    EXPECT_NE(toRgb(mono16, out.data(), out.size()), 0);
    Frame oddYuv = encode(kYUV422_8, quadrantsRgb(8, 6));
    oddYuv.width = 7;
    EXPECT_NE(toRgb(oddYuv, out.data(), out.size()), 0) << "YUV422 of an odd width";
}

TEST(PixelFormats, ChoiceNamesAndValues) {
    std::uint32_t f = 0;
    const std::vector<std::uint32_t> fake = {kBayerBG8, kBayerGB8, kBayerGR8, kBayerRG8,
                                             kMono8,    kRGB8,     0x01100007};
    ASSERT_TRUE(choosePixelFormat(fake, false, &f));
    EXPECT_EQ(f, kBayerRG8) << "colour: the sensor's mosaic first";
    ASSERT_TRUE(choosePixelFormat(fake, true, &f));
    EXPECT_EQ(f, kMono8) << "grey: Mono8 first";
    ASSERT_TRUE(choosePixelFormat({kMono8, kYUV422_8}, false, &f));
    EXPECT_EQ(f, kYUV422_8) << "colour before grey";
    ASSERT_TRUE(choosePixelFormat({kRGB8}, true, &f));
    EXPECT_EQ(f, kRGB8) << "a grey mode from a colour-only camera";
    EXPECT_FALSE(choosePixelFormat({0x01100007}, false, &f)) << "Mono16 alone converts to nothing";

    EXPECT_EQ(pixelFormatName(kBayerGB8), "BayerGB8");
    EXPECT_EQ(pixelFormatName(0x01100007), "0x01100007");
    ASSERT_TRUE(pixelFormatByName("YUV422_8_UYVY", &f));
    EXPECT_EQ(f, kYUV422_8_UYVY);
    EXPECT_FALSE(pixelFormatByName("Mono16", &f));
}

Caps fakeCaps() {
    Caps k;
    k.sensorWidth = 2048;
    k.sensorHeight = 2048;
    k.width = {1, 2048, 1};
    k.height = {1, 2048, 1};
    k.hasOffsets = true;
    k.maxBinningX = k.maxBinningY = 16;
    k.pixelFormats = {kMono8, kRGB8};
    k.rateSettable = true;
    k.minRate = 0.1;
    k.maxRate = 1000.0;
    return k;
}

struct PlanCase {
    const char* what;
    Caps caps;
    int width, height;
    bool grey;
    std::uint32_t forced;
    bool ok;
    ModePlan want;
};

TEST(PlanMode, SizesBinningRegionsAndFormats) {
    Caps vga = fakeCaps();
    vga.sensorWidth = 1296;
    vga.sensorHeight = 1030;
    vga.width = {16, 1296, 16};
    vga.height = {2, 1030, 2};
    vga.offsetXInc = 16;
    vga.offsetYInc = 4;
    vga.maxBinningX = vga.maxBinningY = 1;
    Caps bayer = fakeCaps();
    bayer.pixelFormats = {kBayerGR8};
    Caps fixed = fakeCaps();
    fixed.hasOffsets = false;
    fixed.maxBinningX = fixed.maxBinningY = 1;
    fixed.sensorWidth = 640;
    fixed.sensorHeight = 480;
    fixed.width = {640, 640, 1};
    fixed.height = {480, 480, 1};
    Caps noSensor = vga;
    noSensor.sensorWidth = noSensor.sensorHeight = 0;

    const PlanCase cases[] = {
        {"binning 3 of 2048 covers 640 x 480, centred",
         fakeCaps(),
         640,
         480,
         false,
         0,
         true,
         {3, 640, 480, 21, 101, kRGB8}},
        {"1600 x 1200 needs the whole sensor",
         fakeCaps(),
         1600,
         1200,
         true,
         0,
         true,
         {1, 1600, 1200, 224, 424, kMono8}},
        {"offsets rounded down to their increments",
         vga,
         640,
         480,
         false,
         0,
         true,
         {1, 640, 480, 320, 272, kRGB8}},
        {"no sensor size: the Width and Height maxima stand for it",
         noSensor,
         640,
         480,
         false,
         0,
         true,
         {1, 640, 480, 320, 272, kRGB8}},
        {"Bayer is never binned",
         bayer,
         640,
         480,
         false,
         0,
         true,
         {1, 640, 480, 704, 784, kBayerGR8}},
        {"a camera of one size makes that size",
         fixed,
         640,
         480,
         false,
         0,
         true,
         {1, 640, 480, 0, 0, kRGB8}},
        {"a camera of one size makes no other", fixed, 320, 240, false, 0, false, {}},
        {"width off the increment", vga, 648, 480, false, 0, false, {}},
        {"height off the increment", vga, 640, 481, false, 0, false, {}},
        {"larger than the sensor", vga, 1600, 1200, false, 0, false, {}},
        {"the forced format when offered",
         fakeCaps(),
         640,
         480,
         false,
         kMono8,
         true,
         {3, 640, 480, 21, 101, kMono8}},
        {"a forced format the camera does not offer",
         fakeCaps(),
         640,
         480,
         false,
         kBayerRG8,
         false,
         {}},
    };
    for (const PlanCase& c : cases) {
        ModePlan p;
        ASSERT_EQ(planMode(c.caps, c.width, c.height, c.grey, c.forced, &p), c.ok) << c.what;
        if (!c.ok)
            continue;
        EXPECT_EQ(p.binning, c.want.binning) << c.what;
        EXPECT_EQ(p.width, c.want.width) << c.what;
        EXPECT_EQ(p.height, c.want.height) << c.what;
        EXPECT_EQ(p.offsetX, c.want.offsetX) << c.what;
        EXPECT_EQ(p.offsetY, c.want.offsetY) << c.what;
        EXPECT_EQ(p.pixelFormat, c.want.pixelFormat) << c.what;
    }
}

TEST(OffersRate, SettableBoundsOrTheFixedRate) {
    Caps k = fakeCaps();
    k.minRate = 5.0;
    k.maxRate = 60.0;
    EXPECT_TRUE(offersRate(k, 30.0));
    EXPECT_TRUE(offersRate(k, 60.0));
    EXPECT_FALSE(offersRate(k, 120.0));
    EXPECT_FALSE(offersRate(k, 3.75));
    k.rateSettable = false;
    k.currentRate = 29.97;
    EXPECT_TRUE(offersRate(k, 30.0)) << "within 1 %";
    EXPECT_FALSE(offersRate(k, 15.0));
    k.currentRate = 0.0;
    EXPECT_FALSE(offersRate(k, 30.0)) << "an unknown fixed rate offers none";
}

// What the control options take before any camera is touched, and the reason for the rest.
TEST(GenICamControls, ValuesTakenAndRefused) {
    struct Case {
        bool (*take)(const char*, std::string&);
        const char* value;
        const char* reason; // nullptr: taken
    };
    const Case cases[] = {
        {genicam::takeExposure, "2500", nullptr},
        {genicam::takeExposure, "12.5", nullptr},
        {genicam::takeExposure, "auto", nullptr},
        {genicam::takeExposure, "0", "'0' is not a number of microseconds above 0, nor 'auto'"},
        {genicam::takeExposure, "-3", "'-3' is not a number of microseconds above 0"},
        {genicam::takeExposure, "1e999", "'1e999' is not a number"},
        {genicam::takeExposure, " 5", "' 5' is not a number"},
        {genicam::takeExposure, "5us", "'5us' is not a number"},
        {genicam::takeExposure, "Auto", "'Auto' is not a number"},
        {genicam::takeGain, "-2.5", nullptr},
        {genicam::takeGain, "auto", nullptr},
        {genicam::takeGain, "nan", "'nan' is not a number of decibels, nor 'auto'"},
        {genicam::takeGain, "", "'' is not a number of decibels"},
        {genicam::takeFeature, "TriggerSource=Software", nullptr},
        {genicam::takeFeature, "DeviceUserID=", nullptr},
        {genicam::takeFeature, "ExposureTime", "'ExposureTime' is not NAME=VALUE"},
        {genicam::takeFeature, "=3", "'=3' is not NAME=VALUE"},
        {genicam::takeFeature, "Bad Name=3", "'Bad Name=3' is not NAME=VALUE"},
    };
    for (const Case& c : cases) {
        genicam::clearControls();
        std::string reason;
        const bool taken = c.take(c.value, reason);
        EXPECT_EQ(taken, c.reason == nullptr) << c.value << ": " << reason;
        if (c.reason != nullptr) {
            EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << c.value << ": " << reason;
        }
    }
    // Features keep their order; a trigger feature leaves the triggers as set.
    genicam::clearControls();
    std::string reason;
    EXPECT_FALSE(genicam::controls().triggerGiven());
    genicam::takeFeature("GainRaw=3", reason);
    genicam::takeFeature("TriggerMode=On", reason);
    ASSERT_EQ(genicam::controls().features.size(), 2u);
    EXPECT_EQ(genicam::controls().features[1].first, "TriggerMode");
    EXPECT_EQ(genicam::controls().features[1].second, "On");
    EXPECT_TRUE(genicam::controls().triggerGiven());
    genicam::clearControls();
}

} // namespace
