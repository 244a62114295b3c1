// Prints every format, mode and frame rate that the connected camera offers. Linked once with
// each camera driver (camera-modes, camera-modes-sim, ...); BGR_PROGRAM_NAME names the
// executable.
#include <cstdio>
#include <string>

#include <unistd.h>

#include "app/command_line.h"
#include "app/standard_streams.h"
#include "camera/camera.h"
#include "driver/driver_info.h"

namespace {

// Runs checkCameraLink with standard error held in a temporary file, and gives back what the
// driver wrote there: its line on what failed comes after the report's own lines, which lead.
int checkLinkHoldingErrors(std::string* held) {
    std::fflush(stderr);
    std::FILE* file = std::tmpfile();
    const int saved = file != nullptr ? dup(2) : -1;
    if (saved < 0 || dup2(fileno(file), 2) < 0) {
        if (saved >= 0)
            close(saved);
        if (file != nullptr)
            std::fclose(file);
        return checkCameraLink();
    }
    const int status = checkCameraLink();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::rewind(file);
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        held->append(buffer, n);
    std::fclose(file);
    return status;
}

} // namespace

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

    std::string driverSaid;
    if (checkLinkHoldingErrors(&driverSaid) == -1) {
        std::fprintf(stderr, "%s: no camera found. Likely causes:\n%s%s%s", BGR_PROGRAM_NAME,
                     driverInfo.noCameraHelp, driverSaid.empty() ? "" : "What failed:\n",
                     driverSaid.c_str());
        return 1;
    }
    std::fputs(driverSaid.c_str(), stderr);
    listCameraModes();
    if (countCameraModes() == 0) {
        std::fprintf(stderr, "%s: the camera offers no mode of DCAM formats 0 to 2.\n",
                     BGR_PROGRAM_NAME);
    }
    return 0;
}
