// What a driver library tells the programs linked with it: the camera it drives, for their
// help and their "no camera" message, and the one command-line argument it takes, if any (a
// video driver's source). Each driver library defines driverInfo once.
#pragma once

struct DriverInfo {
    // The camera in a few words, as in "runs on <camera>".
    const char* camera;
    // The argument's name in the usage line ("SOURCE"), or nullptr when the driver takes none.
    const char* argument;
    // Help lines for the argument (each ending in "\n"), or nullptr.
    const char* argumentHelp;
    // Hands the argument to the driver; called once, before anything else touches the camera.
    void (*setArgument)(const char* value);
    // The likely causes when no camera answers, one per line ("\n" after each).
    const char* noCameraHelp;
};

extern const DriverInfo driverInfo;
