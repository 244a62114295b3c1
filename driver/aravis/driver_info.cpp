// How the programs on this driver describe it, and the camera controls it takes.
#include "driver/driver_info.h"

#include <iterator>

#include "driver/aravis/controls.h"

namespace {

const DriverOption kOptions[] = {
    {"--exposure", "US|auto", "exposure, microseconds or auto (default: unchanged)",
     genicam::takeExposure, false, false},
    {"--gain", "DB|auto", "gain, decibels or auto (default: unchanged)", genicam::takeGain, false,
     false},
    {"--feature", "NAME=VALUE", "sets a GenICam feature by name (repeatable)", genicam::takeFeature,
     true, false},
};

} // namespace

const DriverInfo driverInfo = {
    "a GenICam camera (GigE Vision or USB3 Vision) through Aravis",
    nullptr,
    nullptr,
    nullptr,
    "  - no GenICam camera on the network or on USB (plugged in, powered, same subnet?);\n"
    "  - BGR_GENICAM_DEVICE names a camera that is not there;\n"
    "  - a USB3 Vision camera: no permission on its device node (a udev rule for it);\n"
    "  - to try the program without a camera, the simulated camera is camera-modes-sim\n"
    "    and bgremoval-sim.\n",
    kOptions,
    std::size(kOptions),
    nullptr,
};
