// How the programs on this driver describe it.
#include "driver/driver_info.h"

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
};
