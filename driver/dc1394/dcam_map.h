// One-to-one map between the DCAM codes of driver/dcam_table.h (format 0 to 2, mode, rate code
// 0 to 7) and libdc1394's video modes and frame rates.
#pragma once

#include <cstdint>

#include <dc1394/dc1394.h>

namespace dc1394_map {

// False when (format, mode) is not a mode of formats 0 to 2.
bool toVideoMode(unsigned long format, unsigned long mode, dc1394video_mode_t* out);
// False when the video mode is not one of formats 0 to 2 (EXIF, format 7).
bool fromVideoMode(dc1394video_mode_t videoMode, int* format, int* mode);
// False when the rate code is not 0 to 7.
bool toFramerate(unsigned long rate, dc1394framerate_t* out);
bool fromFramerate(dc1394framerate_t framerate, int* rate);

// How long to wait for a frame at this frame rate, in milliseconds.
int frameTimeoutMs(dc1394framerate_t framerate);

// Bytes of one isochronous packet of the mode at the rate (UINT32_MAX when unknown). A bus
// carries at most 4096 a packet at 400 Mb/s, 8192 at 800 Mb/s.
uint32_t packetBytes(dc1394video_mode_t videoMode, dc1394framerate_t framerate);
inline constexpr uint32_t kMaxPacketS400 = 4096;
inline constexpr uint32_t kMaxPacketS800 = 8192;

} // namespace dc1394_map
