// The DCAM code tables of IIDC formats 0 to 2, written once as data: every mode's size and
// colour, every rate code's frames per second. The camera module's lookups, every driver and
// the tools read them here; a driver adds only its own column (its library's code for each
// row), kept in the same order and checked against this table where it is compiled.
#pragma once

#include <cstddef>
#include <iterator>

// Colour codes.
enum ColourCode { YUV444 = 0, YUV422 = 1, YUV411 = 2, RGB = 3, MONO8 = 4, MONO16 = 5 };

namespace dcam_table {

// One mode of IIDC DCAM formats 0 to 2.
struct ModeRow {
    int format;
    int mode;
    int width;
    int height;
    int colour;
};

// In the order of the IIDC standard: format by format, mode by mode.
inline constexpr ModeRow kModes[] = {
    {0, 0, 160, 120, YUV444},   {0, 1, 320, 240, YUV422},   {0, 2, 640, 480, YUV411},
    {0, 3, 640, 480, YUV422},   {0, 4, 640, 480, RGB},      {0, 5, 640, 480, MONO8},
    {0, 6, 640, 480, MONO16},   {1, 0, 800, 600, YUV422},   {1, 1, 800, 600, RGB},
    {1, 2, 800, 600, MONO8},    {1, 3, 1024, 768, YUV422},  {1, 4, 1024, 768, RGB},
    {1, 5, 1024, 768, MONO8},   {1, 6, 800, 600, MONO16},   {1, 7, 1024, 768, MONO16},
    {2, 0, 1280, 960, YUV422},  {2, 1, 1280, 960, RGB},     {2, 2, 1280, 960, MONO8},
    {2, 3, 1600, 1200, YUV422}, {2, 4, 1600, 1200, RGB},    {2, 5, 1600, 1200, MONO8},
    {2, 6, 1280, 960, MONO16},  {2, 7, 1600, 1200, MONO16},
};
inline constexpr std::size_t kModeCount = std::size(kModes);

// Frame-rate codes 0 to 7 (the index), their frames per second and the integer key that a
// requested rate is rounded to.
struct RateRow {
    float fps;
    int key;
};

inline constexpr RateRow kRates[] = {
    {1.875f, 2}, {3.75f, 4},  {7.5f, 8},     {15.0f, 15},
    {30.0f, 30}, {60.0f, 60}, {120.0f, 120}, {240.0f, 240},
};
inline constexpr std::size_t kRateCount = std::size(kRates);

inline constexpr int kFormatCount = 3;

// Names by colour code.
inline constexpr const char* kColourNames[] = {"YUV444", "YUV422", "YUV411",
                                               "RGB",    "MONO8",  "MONO16"};

// Number of modes of a format (0 for a format outside the table), counted from the table.
constexpr int modeCount(int format) {
    int count = 0;
    for (const ModeRow& row : kModes) {
        if (row.format == format) {
            ++count;
        }
    }
    return count;
}

// Index of the row of (format, mode) in kModes, or -1 when the pair is not a DCAM mode.
constexpr int modeIndex(unsigned long format, unsigned long mode) {
    for (std::size_t i = 0; i < kModeCount; ++i) {
        if (static_cast<unsigned long>(kModes[i].format) == format &&
            static_cast<unsigned long>(kModes[i].mode) == mode) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The row of (format, mode), or null.
constexpr const ModeRow* findMode(unsigned long format, unsigned long mode) {
    const int i = modeIndex(format, mode);
    return i < 0 ? nullptr : &kModes[i];
}

} // namespace dcam_table
