// What a driver library tells the programs linked with it: the camera it drives, for their
// help and their "no camera" message, the one command-line argument it takes, if any (a video
// driver's source), and the command-line options of its own. Each driver library defines
// driverInfo once.
//
// The options contract. Every program linked with a driver (the live program and the
// supported-mode report) reads its command line through one option table; the program's own
// rows come first, then the driver's rows, in the order of the driver's array. A row is:
//
//   - name: the long option as typed ("--exposure"); not a name the program already has
//     (--help, --version, --method, --param, --params, --print-params, --record, --mode,
//     --rate, --warmup). The command-line tests check every program's names are distinct.
//   - argument: the value's name in the help ("US|auto"), or nullptr for an option that takes
//     no value. A value is given as "--name VALUE" or "--name=VALUE".
//   - help: one line for --help, saying what the option does and its default (what happens
//     when it is not given).
//   - take: called while the command line is read, before the camera is touched, once for
//     each time the option is given (value is nullptr for an option without a value). It
//     returns true when it took the value. It returns false, with reason set to why, for a
//     value the option can never take ("'x' is not a number of microseconds or 'auto'"): the
//     program then prints "<program>: --name: <reason>", its usage, and ends with status 2
//     before the camera is touched. Values that only a camera can judge (out of its range, a
//     feature it lacks) are kept and applied when the camera is brought up; a camera that
//     refuses one says why in one line of standard error and fails the set-up, which then takes
//     the program's fatal-error path.
//   - repeatable: whether the option may be given more than once ("--feature A=1 --feature
//     B=2"). A second use of a row that is not is a usage error the parser reports itself;
//     so are a missing value and a value given to an option without one.
//   - modeReport: whether the supported-mode report takes the row too; by default only the
//     live program does.
//
// The request. After every row was taken, and still before the camera is touched, the live
// program calls takeRequest once with what it will ask of the camera: whether the user gave
// --rate, and the frame rate it will request (given or the program's own 30). A clip, for
// one, plays at its own rate unless the rate was given. The supported-mode report never calls
// it, so a driver's state before any call must be that of a rate not given.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <string>

// One command-line option of a driver (see above).
struct DriverOption {
    const char* name;
    const char* argument;
    const char* help;
    bool (*take)(const char* value, std::string& reason);
    bool repeatable;
    bool modeReport;
};

// What the live program asks of the camera, known before the camera is touched.
struct CameraRequest {
    // --rate was given; otherwise rate is the program's own.
    bool rateGiven;
    // The frames per second the program requests through SetVideoFrameRate.
    float rate;
};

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
    // The driver's own options: optionCount rows, or none.
    const DriverOption* options = nullptr;
    std::size_t optionCount = 0;
    // Told what the live program will request; may be null.
    void (*takeRequest)(const CameraRequest& request) = nullptr;
};

extern const DriverInfo driverInfo;

// A number as an option's value: what strtod reads, finite, with nothing before or after it (no
// leading blank, no trailing text); false for anything else.
inline bool parseOptionNumber(const char* text, double* out) {
    if (text == nullptr || *text == '\0' || *text == ' ' || *text == '\t')
        return false;
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(v))
        return false;
    *out = v;
    return true;
}
