// How the programs on this driver describe it.
#include "driver/driver_info.h"

#include <iterator>

#include "driver/video/video_source.h"

namespace {

void takeSource(const char* value) {
    video::setSource(value);
}

void takeRequest(const CameraRequest& request) {
    video::setRateGiven(request.rateGiven);
}

const DriverOption kOptions[] = {
    {"--exposure", "US|auto", "a webcam's exposure, microseconds or auto (default: unchanged)",
     video::takeExposure, false, false},
    {"--gain", "N", "a webcam's gain, in its own units (default: unchanged)", video::takeGain,
     false, false},
};

} // namespace

const DriverInfo driverInfo = {
    "a webcam, an IP camera (a network stream), a clip or an image sequence",
    "SOURCE",
    "  a V4L2 device (/dev/video0, or its number: 0), a network stream (rtsp://,\n"
    "  http:// or https://, anything FFmpeg reads: an IP camera), a video file (clip.avi,\n"
    "  clip.mp4) or an image sequence given as a pattern with one integer field\n"
    "  (frames/%04d.png, numbered from 0 or 1; %% for a literal %). A clip plays at its\n"
    "  own frame rate, a sequence at the requested one; both are resized when their\n"
    "  pictures have another size and start again from their first frame when they end.\n"
    "  A frame of a sequence that cannot be read is named once and skipped. A stream\n"
    "  that breaks is opened again every second.\n",
    takeSource,
    "  - SOURCE does not exist, cannot be read or holds no picture OpenCV can decode\n"
    "    (a directory, a corrupt clip, a pattern that matches no file);\n"
    "  - a stream: no server at that address, or a path it does not serve;\n"
    "  - a device: no permission on /dev/video* (join the group 'video'), or another\n"
    "    program holds it.\n",
    kOptions,
    std::size(kOptions),
    takeRequest,
};
