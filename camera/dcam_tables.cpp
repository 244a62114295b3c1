// Lookups over the DCAM tables: size and colour to format and mode and back, frames per second
// to rate code and back, colour code to name.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "camera/camera.h"
#include "camera/dcam_table.h"

using namespace dcam_table;

int sizeToFormatMode(int* format, int* mode, int width, int height, int* colour) {
    // The size alone gives the format.
    const ModeRow* sized = nullptr;
    for (const ModeRow& row : kModes) {
        if (row.width == width && row.height == height) {
            sized = &row;
            break;
        }
    }
    if (sized == nullptr) {
        *format = -1;
        *mode = -1;
        return -1;
    }
    *format = sized->format;

    // The width and the colour give the mode.
    for (const ModeRow& row : kModes) {
        if (row.width == width && row.colour == *colour) {
            *mode = row.mode;
            return 0;
        }
    }

    // No mode of that width has the colour: take the width's fallback and say which colour.
    for (const FallbackRow& row : kFallbacks) {
        if (row.width == width) {
            *mode = row.mode;
            *colour = row.colour;
            return -2;
        }
    }
    // Every width of the mode table has a fallback row; this cannot be reached.
    *format = -1;
    *mode = -1;
    return -1;
}

int findRateCode(float fps) {
    // The key is fps + 0.5 truncated toward zero. The range test comes first: converting a
    // NaN, an infinity or a value beyond int to int is undefined, and none of them is a key.
    const double rounded = static_cast<double>(fps) + 0.5;
    if (std::isfinite(rounded) && rounded > -1.0 && rounded < 2147483648.0) {
        const int key = static_cast<int>(rounded);
        for (int code = 0; code < static_cast<int>(std::size(kRates)); ++code) {
            if (kRates[code].key == key) {
                return code;
            }
        }
    }
    return -1;
}

int fpsToRateCode(float fps) {
    const int code = findRateCode(fps);
    if (code == -1) {
        printf("Unsupported DCAM standard frame rate.\n");
        fflush(stdout);
    }
    return code;
}

int formatModeToSize(int format, int mode, int* width, int* height, int* colour) {
    if (format < 0 || format >= kFormatCount) {
        printf("Unsupported format\n");
        fflush(stdout);
        return -1;
    }
    for (const ModeRow& row : kModes) {
        if (row.format == format && row.mode == mode) {
            *width = row.width;
            *height = row.height;
            *colour = row.colour;
            return 0;
        }
    }
    printf("Unsupported mode\n");
    fflush(stdout);
    return -1;
}

float rateCodeToFps(int code) {
    if (code < 0 || code >= static_cast<int>(std::size(kRates))) {
        printf("Unknown frame rate code\n");
        fflush(stdout);
        return -1.0f;
    }
    return kRates[code].fps;
}

int colourName(int code, char* buffer) {
    if (code < 0 || code >= static_cast<int>(std::size(kColourNames))) {
        return -1;
    }
    std::strcpy(buffer, kColourNames[code]);
    return 0;
}
