#include "driver/dc1394/dcam_map.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "driver/dcam_table.h"

namespace dc1394_map {
namespace {

using dcam_table::kModeCount;
using dcam_table::kRateCount;

// libdc1394's column of the DCAM tables: its video mode for each row of dcam_table::kModes and
// its frame rate for each rate code, in the tables' order.
constexpr dc1394video_mode_t kVideoModes[] = {
    DC1394_VIDEO_MODE_160x120_YUV444,   DC1394_VIDEO_MODE_320x240_YUV422,
    DC1394_VIDEO_MODE_640x480_YUV411,   DC1394_VIDEO_MODE_640x480_YUV422,
    DC1394_VIDEO_MODE_640x480_RGB8,     DC1394_VIDEO_MODE_640x480_MONO8,
    DC1394_VIDEO_MODE_640x480_MONO16,   DC1394_VIDEO_MODE_800x600_YUV422,
    DC1394_VIDEO_MODE_800x600_RGB8,     DC1394_VIDEO_MODE_800x600_MONO8,
    DC1394_VIDEO_MODE_1024x768_YUV422,  DC1394_VIDEO_MODE_1024x768_RGB8,
    DC1394_VIDEO_MODE_1024x768_MONO8,   DC1394_VIDEO_MODE_800x600_MONO16,
    DC1394_VIDEO_MODE_1024x768_MONO16,  DC1394_VIDEO_MODE_1280x960_YUV422,
    DC1394_VIDEO_MODE_1280x960_RGB8,    DC1394_VIDEO_MODE_1280x960_MONO8,
    DC1394_VIDEO_MODE_1600x1200_YUV422, DC1394_VIDEO_MODE_1600x1200_RGB8,
    DC1394_VIDEO_MODE_1600x1200_MONO8,  DC1394_VIDEO_MODE_1280x960_MONO16,
    DC1394_VIDEO_MODE_1600x1200_MONO16,
};

constexpr dc1394framerate_t kFramerates[] = {
    DC1394_FRAMERATE_1_875, DC1394_FRAMERATE_3_75, DC1394_FRAMERATE_7_5, DC1394_FRAMERATE_15,
    DC1394_FRAMERATE_30,    DC1394_FRAMERATE_60,   DC1394_FRAMERATE_120, DC1394_FRAMERATE_240,
};

// libdc1394 numbers the modes of formats 0 to 2 and the rates one after another in the
// standard's order, as the DCAM tables list them: each column must follow its table row by row.
constexpr bool followsTable() {
    for (std::size_t i = 0; i < kModeCount; ++i) {
        if (kVideoModes[i] != DC1394_VIDEO_MODE_160x120_YUV444 + static_cast<int>(i)) {
            return false;
        }
    }
    for (std::size_t i = 0; i < kRateCount; ++i) {
        if (kFramerates[i] != DC1394_FRAMERATE_1_875 + static_cast<int>(i)) {
            return false;
        }
    }
    return true;
}
static_assert(std::size(kVideoModes) == kModeCount, "one video mode per DCAM mode");
static_assert(std::size(kFramerates) == kRateCount, "one frame rate per rate code");
static_assert(followsTable(), "libdc1394's codes in the order of the DCAM tables");

} // namespace

bool toVideoMode(unsigned long format, unsigned long mode, dc1394video_mode_t* out) {
    const int i = dcam_table::modeIndex(format, mode);
    if (i < 0) {
        return false;
    }
    *out = kVideoModes[i];
    return true;
}

bool fromVideoMode(dc1394video_mode_t videoMode, int* format, int* mode) {
    for (std::size_t i = 0; i < kModeCount; ++i) {
        if (kVideoModes[i] == videoMode) {
            *format = dcam_table::kModes[i].format;
            *mode = dcam_table::kModes[i].mode;
            return true;
        }
    }
    return false;
}

bool toFramerate(unsigned long rate, dc1394framerate_t* out) {
    if (rate >= kRateCount) {
        return false;
    }
    *out = kFramerates[rate];
    return true;
}

bool fromFramerate(dc1394framerate_t framerate, int* rate) {
    for (std::size_t code = 0; code < kRateCount; ++code) {
        if (kFramerates[code] == framerate) {
            *rate = static_cast<int>(code);
            return true;
        }
    }
    return false;
}

int frameTimeoutMs(dc1394framerate_t framerate) {
    // A second, or four frame periods at the slow rates, where a frame may take longer than a
    // second to come (1.875 frames per second, a long exposure).
    float fps = 0.0f;
    if (dc1394_framerate_as_float(framerate, &fps) != DC1394_SUCCESS || fps <= 0.0f) {
        return 1000;
    }
    return std::max(1000, static_cast<int>(std::ceil(4000.0 / fps)));
}

uint32_t packetBytes(dc1394video_mode_t videoMode, dc1394framerate_t framerate) {
    uint32_t width = 0;
    uint32_t height = 0;
    dc1394color_coding_t coding{};
    uint32_t bits = 0;
    float fps = 0.0f;
    if (dc1394_get_image_size_from_video_mode(nullptr, videoMode, &width, &height) !=
            DC1394_SUCCESS ||
        dc1394_get_color_coding_from_video_mode(nullptr, videoMode, &coding) != DC1394_SUCCESS ||
        dc1394_get_color_coding_bit_size(coding, &bits) != DC1394_SUCCESS ||
        dc1394_framerate_as_float(framerate, &fps) != DC1394_SUCCESS) {
        return UINT32_MAX;
    }
    // The fixed formats send a frame in 7200 / fps bus cycles of 125 us (480 lines at 15
    // frames per second: one line a cycle), in whole quadlets.
    const double bytes = static_cast<double>(width) * height * bits / 8.0 * fps / 7200.0;
    return static_cast<uint32_t>(std::ceil(bytes / 4.0)) * 4;
}

} // namespace dc1394_map
