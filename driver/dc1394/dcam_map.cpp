#include "driver/dc1394/dcam_map.h"

#include <iterator>

namespace dc1394_map {
namespace {

struct ModeEntry {
    int format;
    int mode;
    dc1394video_mode_t videoMode;
};

constexpr ModeEntry kModes[] = {
    {0, 0, DC1394_VIDEO_MODE_160x120_YUV444},   {0, 1, DC1394_VIDEO_MODE_320x240_YUV422},
    {0, 2, DC1394_VIDEO_MODE_640x480_YUV411},   {0, 3, DC1394_VIDEO_MODE_640x480_YUV422},
    {0, 4, DC1394_VIDEO_MODE_640x480_RGB8},     {0, 5, DC1394_VIDEO_MODE_640x480_MONO8},
    {0, 6, DC1394_VIDEO_MODE_640x480_MONO16},   {1, 0, DC1394_VIDEO_MODE_800x600_YUV422},
    {1, 1, DC1394_VIDEO_MODE_800x600_RGB8},     {1, 2, DC1394_VIDEO_MODE_800x600_MONO8},
    {1, 3, DC1394_VIDEO_MODE_1024x768_YUV422},  {1, 4, DC1394_VIDEO_MODE_1024x768_RGB8},
    {1, 5, DC1394_VIDEO_MODE_1024x768_MONO8},   {1, 6, DC1394_VIDEO_MODE_800x600_MONO16},
    {1, 7, DC1394_VIDEO_MODE_1024x768_MONO16},  {2, 0, DC1394_VIDEO_MODE_1280x960_YUV422},
    {2, 1, DC1394_VIDEO_MODE_1280x960_RGB8},    {2, 2, DC1394_VIDEO_MODE_1280x960_MONO8},
    {2, 3, DC1394_VIDEO_MODE_1600x1200_YUV422}, {2, 4, DC1394_VIDEO_MODE_1600x1200_RGB8},
    {2, 5, DC1394_VIDEO_MODE_1600x1200_MONO8},  {2, 6, DC1394_VIDEO_MODE_1280x960_MONO16},
    {2, 7, DC1394_VIDEO_MODE_1600x1200_MONO16},
};

// Indexed by rate code.
constexpr dc1394framerate_t kRates[] = {
    DC1394_FRAMERATE_1_875, DC1394_FRAMERATE_3_75, DC1394_FRAMERATE_7_5, DC1394_FRAMERATE_15,
    DC1394_FRAMERATE_30,    DC1394_FRAMERATE_60,   DC1394_FRAMERATE_120, DC1394_FRAMERATE_240,
};

} // namespace

bool toVideoMode(unsigned long format, unsigned long mode, dc1394video_mode_t* out) {
    for (const ModeEntry& e : kModes) {
        if (static_cast<unsigned long>(e.format) == format &&
            static_cast<unsigned long>(e.mode) == mode) {
            *out = e.videoMode;
            return true;
        }
    }
    return false;
}

bool fromVideoMode(dc1394video_mode_t videoMode, int* format, int* mode) {
    for (const ModeEntry& e : kModes) {
        if (e.videoMode == videoMode) {
            *format = e.format;
            *mode = e.mode;
            return true;
        }
    }
    return false;
}

bool toFramerate(unsigned long rate, dc1394framerate_t* out) {
    if (rate >= std::size(kRates)) {
        return false;
    }
    *out = kRates[rate];
    return true;
}

bool fromFramerate(dc1394framerate_t framerate, int* rate) {
    for (unsigned long code = 0; code < std::size(kRates); ++code) {
        if (kRates[code] == framerate) {
            *rate = static_cast<int>(code);
            return true;
        }
    }
    return false;
}

} // namespace dc1394_map
