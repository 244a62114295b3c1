// Live background removal: the statistical model and the running average side by side. The
// same program is linked once with each camera driver; BGR_PROGRAM_NAME names the executable.
#include "app/app.h"
#include "app/command_line.h"
#include "app/live_options.h"
#include "app/stages.h"
#include "app/standard_streams.h"
#include "driver/driver_info.h"

namespace {

cli::Program commandLine() {
    std::vector<cli::Option> options = liveOptions();
    for (cli::Option& o : cli::driverOptions(driverInfo, false))
        options.push_back(std::move(o));
    return {
        BGR_PROGRAM_NAME,
        std::string("Live background removal on ") + driverInfo.camera +
            ".\n"
            "A statistical background model (FGD unless --method names another) and a grey\n"
            "running average with a one-sided threshold, side by side, on 640 x 480 pictures at\n"
            "30 frames per second unless --mode and --rate ask for others.\n",
        driverInfo.argument,
        driverInfo.argumentHelp,
        "Windows: \"BG\" (the learnt background, black for a method that has none), \"FG\"\n"
        "(the statistical foreground mask), \"Live\" (the camera picture) and \"Running\n"
        "Average Method\" (the running-average mask), in a grid that a small screen shows\n"
        "scaled down. After the warm-up frames both methods run on every frame; the console\n"
        "prints \"FPS <rate>\" every 30 frames. Space in any window ends the run, in the\n"
        "warm-up too; so do Ctrl-C, SIGTERM and SIGHUP.\n"
        "\n"
        "Exit status: 0 when ended; 2 for a usage error; 255 when the camera or the windows\n"
        "cannot be set up, or the display goes away during the run (\"Error: ...\" on\n"
        "standard error, after one key press).\n",
        std::move(options),
    };
}

} // namespace

int main(int argc, char** argv) {
    openStandardStreams(); // before the windows or the recording open a file
    const char* argument = nullptr;
    const cli::Program program = commandLine();
    int status = cli::parse(argc, argv, program, &argument);
    if (status == cli::kRun)
        status = finishLiveOptions(program, argument);
    if (status != cli::kRun)
        return status;
    if (driverInfo.setArgument != nullptr)
        driverInfo.setArgument(argument);
    if (driverInfo.takeRequest != nullptr)
        driverInfo.takeRequest(CameraRequest{liveSettings.rateGiven, liveSettings.fps});
    if (liveSettings.record)
        recordVideo = 1;

    installStopSignals();
    installExitGuard();
    useLiveThreads();
    startUp(windowDisplay, recordVideo);
    if (warmUp(windowDisplay)) {
        if (liveSettings.params)
            createModel(frame, *liveSettings.params);
        else
            createModel(frame, bgMethod);
        runLoop(windowDisplay, recordVideo);
    }
    shutDown(recordVideo);
    return 0;
}
