// Live background removal: the statistical model and the running average side by side. The
// same program is linked once with each camera driver; BGR_PROGRAM_NAME names the executable.
#include "app/app.h"
#include "app/command_line.h"
#include "app/stages.h"
#include "app/standard_streams.h"
#include "driver/driver_info.h"

namespace {

cli::Program commandLine() {
    return {
        BGR_PROGRAM_NAME,
        std::string("Live background removal on ") + driverInfo.camera +
            ".\n"
            "A statistical background model (FGD) and a grey running average with a one-sided\n"
            "threshold, side by side, on 640 x 480 pictures at 30 frames per second.\n",
        driverInfo.argument,
        driverInfo.argumentHelp,
        "Windows: \"BG\" (the learnt background), \"FG\" (the statistical foreground mask),\n"
        "\"Live\" (the camera picture) and \"Running Average Method\" (the running-average\n"
        "mask). After 100 warm-up frames both methods run on every frame; the console prints\n"
        "\"FPS <rate>\" every 30 frames. Space in any window ends the run; so do Ctrl-C,\n"
        "SIGTERM and SIGHUP.\n"
        "\n"
        "Exit status: 0 when ended; 2 for a usage error; 255 when the camera or the windows\n"
        "cannot be set up (\"Error: ...\" on standard error, after one key press).\n",
        cli::driverOptions(driverInfo, false),
    };
}

} // namespace

int main(int argc, char** argv) {
    openStandardStreams(); // before the windows or the recording open a file
    const char* argument = nullptr;
    const int status = cli::parse(argc, argv, commandLine(), &argument);
    if (status != cli::kRun)
        return status;
    if (driverInfo.setArgument != nullptr)
        driverInfo.setArgument(argument);
    if (driverInfo.takeRequest != nullptr)
        driverInfo.takeRequest(CameraRequest{false, 30.0f});

    installStopSignals();
    useLiveThreads();
    startUp(windowDisplay, recordVideo);
    warmUp(windowDisplay);
    createModel(frame, bgMethod);
    runLoop(windowDisplay, recordVideo);
    shutDown(recordVideo);
    return 0;
}
