// How the programs on this driver describe it.
#include "driver/driver_info.h"

const DriverInfo driverInfo = {
    "the simulated camera (a synthetic scene with moving objects)", nullptr, nullptr, nullptr,
    "  - the simulated camera was told to report no link.\n",
};
