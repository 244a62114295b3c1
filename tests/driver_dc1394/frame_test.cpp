// Conversion of the camera's frames to R, G, B, and the length rule of getRGB.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/dc1394/frame.h"

namespace {

using Bytes = std::vector<unsigned char>;

dc1394_frame::Frame makeFrame(dc1394color_coding_t coding, uint32_t width, uint32_t height,
                              Bytes image, uint32_t depth = 8) {
    dc1394_frame::Frame f;
    f.coding = coding;
    f.width = width;
    f.height = height;
    f.image = std::move(image);
    f.depth = depth;
    f.byteOrder = DC1394_BYTE_ORDER_UYVY;
    return f;
}

TEST(Dc1394Frame, EachCodingGivesTheExpectedRgb) {
    // Four pixels in a row. In the YUV cases U = 128 (no blue shift) and V = 228, so red is
    // raised and blue is not: a coding read with U and V swapped would show it.
    const struct {
        const char* name;
        dc1394_frame::Frame frame;
        Bytes rgb;
    } cases[] = {
        {"MONO8",
         makeFrame(DC1394_COLOR_CODING_MONO8, 4, 1, {10, 20, 30, 40}),
         {10, 10, 10, 20, 20, 20, 30, 30, 30, 40, 40, 40}},
        {"MONO16 big-endian",
         makeFrame(DC1394_COLOR_CODING_MONO16, 4, 1, {0x0A, 0xFF, 0x14, 0x00, 0x1E, 0x80, 0x28, 1},
                   16),
         {10, 10, 10, 20, 20, 20, 30, 30, 30, 40, 40, 40}},
        {"RGB8", makeFrame(DC1394_COLOR_CODING_RGB8, 2, 1, {1, 2, 3, 4, 5, 6}), {1, 2, 3, 4, 5, 6}},
        {"YUV411 as U Y0 Y1 V Y2 Y3",
         makeFrame(DC1394_COLOR_CODING_YUV411, 4, 1, {128, 10, 20, 128, 30, 40}),
         {10, 10, 10, 20, 20, 20, 30, 30, 30, 40, 40, 40}},
        {"YUV422 as U Y0 V Y1",
         makeFrame(DC1394_COLOR_CODING_YUV422, 2, 1, {128, 50, 128, 60}),
         {50, 50, 50, 60, 60, 60}},
    };
    for (const auto& c : cases) {
        Bytes out(c.rgb.size(), 0);
        EXPECT_EQ(dc1394_frame::toRgb(c.frame, out.data(), out.size()), 0) << c.name;
        EXPECT_EQ(out, c.rgb) << c.name;
    }

    // Red lifted by V in both YUV codings, blue and the order of luma kept.
    Bytes out(12, 0);
    ASSERT_EQ(
        dc1394_frame::toRgb(makeFrame(DC1394_COLOR_CODING_YUV411, 4, 1, {128, 50, 60, 228, 70, 80}),
                            out.data(), out.size()),
        0);
    for (int px = 0; px < 4; ++px) {
        const int y = 50 + 10 * px;
        EXPECT_GT(out[3 * px], y + 100) << "pixel " << px << ": V not read as red";
        EXPECT_EQ(out[3 * px + 2], y) << "pixel " << px << ": blue changed";
    }
}

TEST(Dc1394Frame, ShortBufferOrShortFrameIsRefusedWithoutAWrite) {
    const dc1394_frame::Frame mono = makeFrame(DC1394_COLOR_CODING_MONO8, 4, 2, Bytes(8, 77));
    const struct {
        const char* name;
        dc1394_frame::Frame frame;
        unsigned long length;
    } cases[] = {
        {"buffer one byte short", mono, 23},
        {"empty buffer", mono, 0},
        {"frame shorter than its coding",
         makeFrame(DC1394_COLOR_CODING_YUV411, 4, 2, Bytes(11, 128)), 24},
        {"coding not converted", makeFrame(DC1394_COLOR_CODING_RAW8, 4, 2, Bytes(8, 1)), 24},
        {"no pixels", makeFrame(DC1394_COLOR_CODING_MONO8, 0, 0, {}), 24},
    };
    for (const auto& c : cases) {
        // Guard bytes after the length given.
        Bytes buffer(64, 0xA5);
        EXPECT_NE(dc1394_frame::toRgb(c.frame, buffer.data(), c.length), 0) << c.name;
        EXPECT_EQ(buffer, Bytes(64, 0xA5)) << c.name << ": bytes written";
    }
    EXPECT_NE(dc1394_frame::toRgb(mono, nullptr, 24), 0);

    // Exactly the frame's length works and writes nothing past it.
    Bytes buffer(64, 0xA5);
    EXPECT_EQ(dc1394_frame::toRgb(mono, buffer.data(), 24), 0);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 24), Bytes(24, 77));
    EXPECT_EQ(Bytes(buffer.begin() + 24, buffer.end()), Bytes(40, 0xA5));
}

} // namespace
