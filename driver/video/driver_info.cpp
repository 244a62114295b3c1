// How the programs on this driver describe it.
#include "driver/driver_info.h"

#include "driver/video/video_source.h"

namespace {

void takeSource(const char* value) {
    video::setSource(value);
}

} // namespace

const DriverInfo driverInfo = {
    "a webcam, a clip or an image sequence",
    "SOURCE",
    "  a V4L2 device (/dev/video0, or its number: 0), a video file (anything FFmpeg\n"
    "  reads: clip.avi, clip.mp4) or an image sequence given as a pattern with one\n"
    "  integer field (frames/%04d.png, numbered from 0 or 1). A clip or a sequence is\n"
    "  played at the requested frame rate, resized when its pictures have another size,\n"
    "  and starts again from its first frame when it ends.\n",
    takeSource,
    "  - SOURCE does not exist, cannot be read or holds no picture OpenCV can decode\n"
    "    (a directory, a corrupt clip, a pattern that matches no file);\n"
    "  - a device: no permission on /dev/video* (join the group 'video'), or another\n"
    "    program holds it.\n",
};
