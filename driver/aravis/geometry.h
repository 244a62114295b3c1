// What a GenICam camera can deliver, read once when it is opened, and how a DCAM mode and rate
// are made on it: the size through binning and a centred region, a pixel format that converts
// to R, G, B, and the frame rate.
#pragma once

#include <cstdint>
#include <vector>

namespace genicam {

// A GenICam integer's range: value = min + k x inc, up to max.
struct IntRange {
    std::int64_t min = 1;
    std::int64_t max = 0;
    std::int64_t inc = 1;
    bool holds(std::int64_t value) const;
};

struct Caps {
    int sensorWidth = 0; // the full picture at binning 1
    int sensorHeight = 0;
    IntRange width; // Width and Height at binning 1
    IntRange height;
    std::int64_t offsetXInc = 1;
    std::int64_t offsetYInc = 1;
    bool hasOffsets = false;
    int maxBinningX = 1; // 1 when the camera has no binning
    int maxBinningY = 1;
    std::vector<std::uint32_t> pixelFormats; // offered
    bool rateSettable = false;               // AcquisitionFrameRate can be written
    double minRate = 0.0;
    double maxRate = 0.0;
    double currentRate = 0.0; // the camera's rate when it cannot be set; 0 when unknown
};

// How one DCAM mode is made.
struct ModePlan {
    int binning = 1; // the same in both directions
    int width = 0;
    int height = 0;
    int offsetX = 0;
    int offsetY = 0;
    std::uint32_t pixelFormat = 0;
};

// The plan for a picture of width x height (grey: a grey DCAM colour), or false when the camera
// cannot make it. Binning is the largest factor whose binned sensor still covers the picture
// (none for Bayer formats, whose mosaic binning would mix); the picture is the centred region of
// the binned sensor, offsets rounded down to their increments. forcedFormat, when not 0, is the
// only format tried.
bool planMode(const Caps& caps, int width, int height, bool grey, std::uint32_t forcedFormat,
              ModePlan* plan);

// True when the camera runs at fps: a settable rate within its bounds, or a fixed rate within
// 1 % of fps.
bool offersRate(const Caps& caps, double fps);

} // namespace genicam
