// How the programs on this driver describe it.
#include "driver/driver_info.h"

#include <iterator>

#include "driver/dc1394/controls.h"

namespace {

const DriverOption kOptions[] = {
    {"--exposure", "N|auto", "exposure, camera units or auto (default: unchanged)",
     iidc::takeExposure, false, false},
    {"--gain", "N|auto", "gain, camera units or auto (default: unchanged)", iidc::takeGain, false,
     false},
    {"--shutter", "N|auto", "shutter, camera units or auto (default: unchanged)", iidc::takeShutter,
     false, false},
    {"--brightness", "N|auto", "brightness, camera units or auto (default: unchanged)",
     iidc::takeBrightness, false, false},
    {"--white-balance", "U,V|auto", "white balance (blue, red) or auto (default: unchanged)",
     iidc::takeWhiteBalance, false, false},
};

} // namespace

const DriverInfo driverInfo = {
    "an IIDC (DCAM) camera through libdc1394, FireWire or USB",
    nullptr,
    nullptr,
    nullptr,
    "  - no IIDC camera on any FireWire or USB bus (plugged in, powered, cable seated?);\n"
    "  - no permission on the camera's device node (/dev/fw*): install the udev rule\n"
    "    scripts/60-iidc-camera.rules (see docs/troubleshooting.md);\n"
    "  - to try the program without a camera, the simulated camera is camera-modes-sim\n"
    "    and bgremoval-sim.\n",
    kOptions,
    std::size(kOptions),
    nullptr,
};
