// GenICam pixel formats that the driver converts to R, G, B, the choice among those a camera
// offers, and the conversion itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace genicam {

// The pixel formats converted to R, G, B (the PFNC values, as GenICam's PixelFormat gives them).
enum PixelCode : std::uint32_t {
    kMono8 = 0x01080001,
    kBayerGR8 = 0x01080008,
    kBayerRG8 = 0x01080009,
    kBayerGB8 = 0x0108000A,
    kBayerBG8 = 0x0108000B,
    kRGB8 = 0x02180014,
    kBGR8 = 0x02180015,
    kYUV422_8_UYVY = 0x0210001F, // U Y V Y
    kYUV422_8 = 0x02100032,      // Y U Y V
};

// True when the driver converts the format to R, G, B.
bool convertible(std::uint32_t pixelFormat);
// The format's GenICam name ("BayerRG8"), or its value in hexadecimal.
std::string pixelFormatName(std::uint32_t pixelFormat);
// The value of a GenICam name among the convertible formats; false when it is none of them.
bool pixelFormatByName(const std::string& name, std::uint32_t* pixelFormat);

// The format to stream among those offered: for a grey mode (grey true) Mono8 first, else the
// colour formats first (the Bayer orders, RGB8, BGR8, the two YUV422 orders), then Mono8.
// False when none of the offered formats converts.
bool choosePixelFormat(const std::vector<std::uint32_t>& offered, bool grey, std::uint32_t* chosen);

// A frame as the camera sent it.
struct Frame {
    std::vector<unsigned char> data; // rows without gaps
    int width = 0;
    int height = 0;
    std::uint32_t pixelFormat = kMono8;
};

// Bytes a frame of this format and size takes; 0 for a format that does not convert.
std::size_t frameBytes(std::uint32_t pixelFormat, int width, int height);

// Writes the frame as packed 8-bit R, G, B triples (grey as equal R, G and B) into buffer.
// Non-zero, with nothing written, when buffer is null or shorter than width x height x 3, or
// when the frame holds fewer bytes than its format needs or is of a format that does not
// convert.
int toRgb(const Frame& frame, unsigned char* buffer, unsigned long length);

} // namespace genicam
