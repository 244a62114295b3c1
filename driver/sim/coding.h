// The simulated camera's picture codings: the size and coding of each DCAM format and mode
// (from driver/dcam_table.h) and the packing of a B, G, R picture into a mode's bytes as an IIDC
// camera sends them. Decoding to R, G, B is left to libdc1394, as on a real camera.
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

namespace sim {

// In the order of the colour codes (ColourCode), so a mode's colour gives its coding.
enum class Coding { YUV444, YUV422, YUV411, RGB8, MONO8, MONO16 };

struct ModeInfo {
    int width;
    int height;
    Coding coding;
};

// Size and coding of a DCAM format (0 to 2) and mode (0 to 7); false for a pair with none.
bool modeInfo(unsigned long format, unsigned long mode, ModeInfo* info);

// Bytes of one frame of width x height in the coding.
std::size_t frameBytes(Coding coding, int width, int height);

// Packs bgr (CV_8UC3) into raw, resized to frameBytes():
//   YUV444 U Y V; YUV422 U Y0 V Y1; YUV411 U Y0 Y1 V Y2 Y3; RGB8 R G B; MONO8 Y;
//   MONO16 Y big-endian, Y * 257 so that white is 65535.
// Y, U, V are full-range BT.601 (the inverse of libdc1394's YUV to RGB); U and V are the
// means over the pixels that share them. YUV422 needs an even width, YUV411 a width that is a
// multiple of 4.
void encodeFrame(const cv::Mat& bgr, Coding coding, std::vector<std::uint8_t>& raw);

// Converts a raw frame to packed R, G, B with libdc1394 into rgb, which must hold
// width * height * 3 bytes. Returns 0 on success.
int decodeToRgb(const std::uint8_t* raw, Coding coding, int width, int height, std::uint8_t* rgb);

} // namespace sim
