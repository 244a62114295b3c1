// How the programs on this driver describe it.
#include "driver/driver_info.h"

const DriverInfo driverInfo = {
    "an IIDC (DCAM) camera through libdc1394, FireWire or USB",
    nullptr,
    nullptr,
    nullptr,
    "  - no IIDC camera on any FireWire or USB bus (plugged in, powered, cable seated?);\n"
    "  - no permission on the camera's device node (/dev/fw*): install the udev rule\n"
    "    scripts/60-iidc-camera.rules (see the README's Troubleshooting);\n"
    "  - to try the program without a camera, the simulated camera is camera-modes-sim\n"
    "    and bgremoval-sim.\n",
};
