// What the user asks of the live program on its command line: the method and its parameters,
// the recording, the camera's mode and rate, the warm-up. Where nothing is asked, the program's
// own constants hold, and it runs exactly as without any option.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "driver/dcam_table.h"
#include "methods/methods.h"

struct LiveSettings {
    // The picture requested from the camera (setupCamera's arguments).
    int width = 640;
    int height = 480;
    int colour = YUV411;
    float fps = 30.0f;
    bool rateGiven = false;
    int warmUpFrames = 100;
    // The statistical stage's method by name and its parameters; null: the program's own
    // model (bgMethod) with its own parameters.
    std::unique_ptr<methods::ParamSet> params;
    bool record = false;
    std::string recordFile; // empty: the program's file
};

// What the live program runs with; main fills it from the command line.
extern LiveSettings liveSettings;

// The live program's rows of the option table; each fills in its part of what main later reads
// (see finishLiveOptions).
std::vector<cli::Option> liveOptions();

// After parse(): the checks between options (the method's parameters, the parameter file, the
// recording beside the source), then liveSettings filled in. kRun to go on; 0 after
// --print-params printed the set on out; kUsageError after the message on err. argument is the
// program's positional argument (a video source), or null. Nothing here touches the camera.
int finishLiveOptions(const cli::Program& program, const char* argument, std::FILE* out = stdout,
                      std::FILE* err = stderr);
