// A frame as the camera sent it, copied out of the DMA ring, and its conversion to R, G, B.
#pragma once

#include <cstdint>
#include <vector>

#include <dc1394/dc1394.h>

namespace dc1394_frame {

struct Frame {
    std::vector<unsigned char> image; // the camera's bytes, rows without gaps
    uint32_t width = 0;
    uint32_t height = 0;
    dc1394color_coding_t coding = DC1394_COLOR_CODING_MONO8;
    uint32_t byteOrder = DC1394_BYTE_ORDER_UYVY; // of YUV422 data
    uint32_t depth = 8;                          // bits per sample of MONO16 data
};

// Bytes the frame's pixels take in its coding; 0 for a coding that cannot be converted.
uint64_t sourceBytes(const Frame& frame);

// Writes the frame as packed 8-bit R, G, B triples (grey codings as equal R, G and B) into
// buffer. Non-zero, with nothing written, when buffer is null or shorter than
// width x height x 3, or when the frame holds fewer bytes than its coding needs.
int toRgb(const Frame& frame, unsigned char* buffer, unsigned long length);

} // namespace dc1394_frame
