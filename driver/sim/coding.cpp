#include "driver/sim/coding.h"

#include <dc1394/conversions.h>

#include "driver/dcam_table.h"

namespace sim {
namespace {

// The simulated camera codes each mode's colour as the colour code names it: Coding follows
// ColourCode value by value.
static_assert(static_cast<int>(Coding::YUV444) == YUV444 &&
                  static_cast<int>(Coding::YUV422) == YUV422 &&
                  static_cast<int>(Coding::YUV411) == YUV411 &&
                  static_cast<int>(Coding::RGB8) == RGB &&
                  static_cast<int>(Coding::MONO8) == MONO8 &&
                  static_cast<int>(Coding::MONO16) == MONO16,
              "Coding in the order of the colour codes");

inline std::uint8_t clampByte(int v) {
    return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Y of one pixel: weights 77, 150, 29 (sum 256) for R, G, B.
inline int lumaOf(int r, int g, int b) {
    return (77 * r + 150 * g + 29 * b + 128) >> 8;
}

// U and V of a group of 2^log2n pixels from the sums of their channels:
// U = 128 + 0.564 (B - Y), V = 128 + 0.713 (R - Y), in 10-bit fixed point.
inline void chromaOf(int sr, int sg, int sb, int log2n, std::uint8_t* u, std::uint8_t* v) {
    const int y256 = 77 * sr + 150 * sg + 29 * sb; // 256 * sum of Y
    const int shift = 18 + log2n;
    const int half = 1 << (shift - 1);
    *u = clampByte(128 + (((sb * 256 - y256) * 578 + half) >> shift));
    *v = clampByte(128 + (((sr * 256 - y256) * 730 + half) >> shift));
}

} // namespace

bool modeInfo(unsigned long format, unsigned long mode, ModeInfo* info) {
    const dcam_table::ModeRow* m = dcam_table::findMode(format, mode);
    if (m == nullptr) {
        return false;
    }
    if (info) {
        *info = {m->width, m->height, static_cast<Coding>(m->colour)};
    }
    return true;
}

std::size_t frameBytes(Coding coding, int width, int height) {
    const std::size_t px = static_cast<std::size_t>(width) * height;
    switch (coding) {
    case Coding::YUV444:
    case Coding::RGB8:
        return px * 3;
    case Coding::YUV422:
    case Coding::MONO16:
        return px * 2;
    case Coding::YUV411:
        return px * 3 / 2;
    case Coding::MONO8:
        return px;
    }
    return 0;
}

void encodeFrame(const cv::Mat& bgr, Coding coding, std::vector<std::uint8_t>& raw) {
    CV_Assert(bgr.type() == CV_8UC3);
    const int w = bgr.cols, h = bgr.rows;
    CV_Assert(coding != Coding::YUV422 || w % 2 == 0);
    CV_Assert(coding != Coding::YUV411 || w % 4 == 0);
    raw.resize(frameBytes(coding, w, h));
    std::uint8_t* out = raw.data();
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* p = bgr.ptr<std::uint8_t>(y); // B, G, R
        switch (coding) {
        case Coding::RGB8:
            for (int x = 0; x < w; ++x, p += 3) {
                *out++ = p[2];
                *out++ = p[1];
                *out++ = p[0];
            }
            break;
        case Coding::MONO8:
            for (int x = 0; x < w; ++x, p += 3) {
                *out++ = static_cast<std::uint8_t>(lumaOf(p[2], p[1], p[0]));
            }
            break;
        case Coding::MONO16:
            for (int x = 0; x < w; ++x, p += 3) {
                const std::uint8_t l = static_cast<std::uint8_t>(lumaOf(p[2], p[1], p[0]));
                *out++ = l; // high byte first; Y * 257 has equal bytes
                *out++ = l;
            }
            break;
        case Coding::YUV444:
            for (int x = 0; x < w; ++x, p += 3) {
                chromaOf(p[2], p[1], p[0], 0, &out[0], &out[2]);
                out[1] = static_cast<std::uint8_t>(lumaOf(p[2], p[1], p[0]));
                out += 3;
            }
            break;
        case Coding::YUV422:
            for (int x = 0; x < w; x += 2, p += 6) {
                chromaOf(p[2] + p[5], p[1] + p[4], p[0] + p[3], 1, &out[0], &out[2]);
                out[1] = static_cast<std::uint8_t>(lumaOf(p[2], p[1], p[0]));
                out[3] = static_cast<std::uint8_t>(lumaOf(p[5], p[4], p[3]));
                out += 4;
            }
            break;
        case Coding::YUV411:
            for (int x = 0; x < w; x += 4, p += 12) {
                chromaOf(p[2] + p[5] + p[8] + p[11], p[1] + p[4] + p[7] + p[10],
                         p[0] + p[3] + p[6] + p[9], 2, &out[0], &out[3]);
                out[1] = static_cast<std::uint8_t>(lumaOf(p[2], p[1], p[0]));
                out[2] = static_cast<std::uint8_t>(lumaOf(p[5], p[4], p[3]));
                out[4] = static_cast<std::uint8_t>(lumaOf(p[8], p[7], p[6]));
                out[5] = static_cast<std::uint8_t>(lumaOf(p[11], p[10], p[9]));
                out += 6;
            }
            break;
        }
    }
}

int decodeToRgb(const std::uint8_t* raw, Coding coding, int width, int height, std::uint8_t* rgb) {
    dc1394color_coding_t c = DC1394_COLOR_CODING_RGB8;
    std::uint32_t bits = 8;
    switch (coding) {
    case Coding::YUV444:
        c = DC1394_COLOR_CODING_YUV444;
        break;
    case Coding::YUV422:
        c = DC1394_COLOR_CODING_YUV422;
        break;
    case Coding::YUV411:
        c = DC1394_COLOR_CODING_YUV411;
        break;
    case Coding::RGB8:
        c = DC1394_COLOR_CODING_RGB8;
        break;
    case Coding::MONO8:
        c = DC1394_COLOR_CODING_MONO8;
        break;
    case Coding::MONO16:
        c = DC1394_COLOR_CODING_MONO16;
        bits = 16;
        break;
    }
    // libdc1394 takes a non-const source but only reads it.
    const dc1394error_t err = dc1394_convert_to_RGB8(
        const_cast<std::uint8_t*>(raw), rgb, static_cast<std::uint32_t>(width),
        static_cast<std::uint32_t>(height), DC1394_BYTE_ORDER_UYVY, c, bits);
    return err == DC1394_SUCCESS ? 0 : -1;
}

} // namespace sim
