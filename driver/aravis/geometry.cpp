#include "driver/aravis/geometry.h"

#include <algorithm>
#include <cmath>

#include "driver/aravis/pixel.h"

namespace genicam {

bool IntRange::holds(std::int64_t value) const {
    return value >= min && value <= max && (inc <= 1 || (value - min) % inc == 0);
}

namespace {

bool isBayer(std::uint32_t f) {
    return f == kBayerRG8 || f == kBayerBG8 || f == kBayerGR8 || f == kBayerGB8;
}

int roundDown(std::int64_t value, std::int64_t inc) {
    return static_cast<int>(inc > 1 ? value - value % inc : value);
}

} // namespace

bool planMode(const Caps& caps, int width, int height, bool grey, std::uint32_t forcedFormat,
              ModePlan* plan) {
    if (width <= 0 || height <= 0 || !caps.width.holds(width) || !caps.height.holds(height)) {
        return false;
    }
    std::uint32_t format = 0;
    if (forcedFormat != 0) {
        if (!convertible(forcedFormat) ||
            std::find(caps.pixelFormats.begin(), caps.pixelFormats.end(), forcedFormat) ==
                caps.pixelFormats.end()) {
            return false;
        }
        format = forcedFormat;
    } else if (!choosePixelFormat(caps.pixelFormats, grey, &format)) {
        return false;
    }
    const int sensorW = caps.sensorWidth > 0 ? caps.sensorWidth : static_cast<int>(caps.width.max);
    const int sensorH =
        caps.sensorHeight > 0 ? caps.sensorHeight : static_cast<int>(caps.height.max);
    if (width > sensorW || height > sensorH) {
        return false;
    }
    int binning = 1;
    if (!isBayer(format)) {
        const int maxBinning = std::min(caps.maxBinningX, caps.maxBinningY);
        for (int b = std::max(1, maxBinning); b > 1; --b) {
            if (sensorW / b >= width && sensorH / b >= height) {
                binning = b;
                break;
            }
        }
    }
    // A picture smaller than the (binned) sensor is its centred region; a camera without
    // offsets gives the region it has.
    const int areaW = sensorW / binning;
    const int areaH = sensorH / binning;
    plan->binning = binning;
    plan->width = width;
    plan->height = height;
    plan->offsetX = caps.hasOffsets ? roundDown((areaW - width) / 2, caps.offsetXInc) : 0;
    plan->offsetY = caps.hasOffsets ? roundDown((areaH - height) / 2, caps.offsetYInc) : 0;
    plan->pixelFormat = format;
    return true;
}

bool offersRate(const Caps& caps, double fps) {
    if (caps.rateSettable) {
        return fps >= caps.minRate && fps <= caps.maxRate;
    }
    return caps.currentRate > 0.0 && std::fabs(caps.currentRate - fps) <= 0.01 * fps;
}

} // namespace genicam
