// The supported-mode report: every format, mode and rate the connected camera offers, read
// from the DCAM tables backwards.
#include <cstdio>
#include <iterator>

#include "camera/camera.h"
#include "camera/dcam_table.h"
#include "driver/1394Camera.h"

extern C1394Camera camera;

int listCameraModes() {
    for (int format = 0; format < dcam_table::kFormatCount; ++format) {
        for (int mode = 0; mode < dcam_table::modeCount(format); ++mode) {
            if (camera.HasVideoMode(static_cast<unsigned long>(format),
                                    static_cast<unsigned long>(mode)) != 1) {
                continue;
            }
            printf("Format %d Mode %d ", format, mode);
            int wd = 0;
            int ht = 0;
            int col = 0;
            char str[8] = "";
            formatModeToSize(format, mode, &wd, &ht, &col);
            colourName(col, str);
            printf("Width %d Height %d Colour Space %s supported by camera\nAt frame rates:\n", wd,
                   ht, str);
            for (int code = 0; code < static_cast<int>(std::size(dcam_table::kRates)); ++code) {
                if (camera.HasVideoFrameRate(static_cast<unsigned long>(format),
                                             static_cast<unsigned long>(mode),
                                             static_cast<unsigned long>(code)) == 1) {
                    printf("Code %d, rate %.3f ", code, static_cast<double>(rateCodeToFps(code)));
                }
            }
            printf("\n");
        }
    }
    fflush(stdout);
    return 0;
}

int checkCameraLink() {
    return camera.CheckLink() == 0 ? 0 : -1;
}

int countCameraModes() {
    int count = 0;
    for (const dcam_table::ModeRow& row : dcam_table::kModes) {
        if (camera.HasVideoMode(static_cast<unsigned long>(row.format),
                                static_cast<unsigned long>(row.mode)) == 1) {
            ++count;
        }
    }
    return count;
}
