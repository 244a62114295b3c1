// The camera module's own table beside the DCAM tables of driver/dcam_table.h: the mode a
// request falls back to when its width has no mode in the requested colour. The lookups of
// camera.h read these in both directions; nothing else in the module repeats their contents.
#pragma once

#include "driver/dcam_table.h"

namespace dcam_table {

// The mode taken, and the colour written back, when a width has no mode in the requested
// colour.
struct FallbackRow {
    int width;
    int mode;
    int colour;
};

inline constexpr FallbackRow kFallbacks[] = {
    {160, 0, YUV444}, {320, 1, YUV422}, {640, 4, RGB},  {800, 1, RGB},
    {1024, 4, RGB},   {1280, 1, RGB},   {1600, 4, RGB},
};

} // namespace dcam_table
