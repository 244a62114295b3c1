// Prints every format, mode and frame rate that the connected camera offers. Linked once with
// each camera driver (camera-modes, camera-modes-sim, ...); BGR_PROGRAM_NAME names the
// executable.
#include <cstdio>
#include <string>

#include "app/command_line.h"
#include "app/standard_streams.h"
#include "camera/camera.h"
#include "driver/driver_info.h"

int main(int argc, char** argv) {
    openStandardStreams();
    const cli::Program program = {
        BGR_PROGRAM_NAME,
        std::string("The supported-mode report of ") + driverInfo.camera +
            ":\n"
            "every DCAM format and mode of formats 0 to 2 it offers, with the picture size,\n"
            "the colour space and the frame rates, on standard output.\n",
        driverInfo.argument,
        driverInfo.argumentHelp,
        "Exit status: 0 after the report (empty, with a note on standard error, when the\n"
        "camera offers no mode of formats 0 to 2); 1 when no camera was found; 2 for a usage\n"
        "error.\n",
        cli::driverOptions(driverInfo, true),
    };
    const char* argument = nullptr;
    const int status = cli::parse(argc, argv, program, &argument);
    if (status != cli::kRun)
        return status;
    if (driverInfo.setArgument != nullptr)
        driverInfo.setArgument(argument);

    if (checkCameraLink() == -1) {
        std::fprintf(stderr, "%s: no camera found. Likely causes:\n%s", BGR_PROGRAM_NAME,
                     driverInfo.noCameraHelp);
        return 1;
    }
    listCameraModes();
    if (countCameraModes() == 0) {
        std::fprintf(stderr, "%s: the camera offers no mode of DCAM formats 0 to 2.\n",
                     BGR_PROGRAM_NAME);
    }
    return 0;
}
