#include "driver/dc1394/frame.h"

namespace dc1394_frame {
namespace {

// Bits a pixel takes in a coding; 0 for codings this driver does not convert.
uint32_t bitsPerPixel(dc1394color_coding_t coding) {
    switch (coding) {
    case DC1394_COLOR_CODING_MONO8:
        return 8;
    case DC1394_COLOR_CODING_YUV411:
        return 12;
    case DC1394_COLOR_CODING_YUV422:
    case DC1394_COLOR_CODING_MONO16:
        return 16;
    case DC1394_COLOR_CODING_YUV444:
    case DC1394_COLOR_CODING_RGB8:
        return 24;
    default:
        return 0;
    }
}

} // namespace

uint64_t sourceBytes(const Frame& frame) {
    return static_cast<uint64_t>(frame.width) * frame.height * bitsPerPixel(frame.coding) / 8;
}

int toRgb(const Frame& frame, unsigned char* buffer, unsigned long length) {
    const uint64_t needed = static_cast<uint64_t>(frame.width) * frame.height * 3;
    const uint64_t source = sourceBytes(frame);
    if (buffer == nullptr || needed == 0 || static_cast<uint64_t>(length) < needed || source == 0 ||
        frame.image.size() < source) {
        return 1;
    }
    // The conversion shifts MONO16 samples right by depth - 8: a depth register outside 8 to
    // 16 bits is not believed, and the coding's own 16 bits are used.
    const uint32_t depth = frame.depth >= 8 && frame.depth <= 16 ? frame.depth : 16;
    // The conversion only reads its source.
    auto* src = const_cast<unsigned char*>(frame.image.data());
    return dc1394_convert_to_RGB8(src, buffer, frame.width, frame.height, frame.byteOrder,
                                  frame.coding, depth) == DC1394_SUCCESS
               ? 0
               : 1;
}

} // namespace dc1394_frame
