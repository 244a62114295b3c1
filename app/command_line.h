// The command line of the programs and the camera tools: --help, --version, the program's own
// options, the driver's options and, for a driver that takes one, a single positional
// argument. One option table feeds both the parser and the help text, so the two cannot drift
// apart.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "driver/driver_info.h"

namespace cli {

// One option row.
struct Option {
    std::string name;     // as typed: "--method"
    std::string argument; // the value's name in the help ("NAME"); empty: the option takes none
    // The value may be left out ("--record [FILE.avi]"). It is then taken from "--name=VALUE",
    // or from the next word when that word ends in valueSuffix (".avi").
    bool valueOptional = false;
    std::string valueSuffix;
    std::string help; // what it does and its default; may hold several lines
    bool repeatable = false;
    // Given, the program's positional argument may be left out (an option that prints and
    // ends the program).
    bool needsNoArgument = false;
    // Takes the value (nullptr when none was given). False with a reason refuses the value:
    // a usage error "<program>: <name>: <reason>".
    std::function<bool(const char* value, std::string& reason)> take;
};

struct Program {
    std::string name;                 // as typed: "bgremoval-sim"
    std::string purpose;              // the help's first paragraph
    const char* argument;             // "SOURCE", or nullptr when the program takes none
    const char* argumentHelp;         // lines describing the argument, or nullptr
    std::string details;              // the help's last part: keys, output, exit status
    std::vector<Option> options = {}; // after --help and --version, in the help's order
};

// Exit status of a usage error.
constexpr int kUsageError = 2;
// parse()'s result when the program is to run.
constexpr int kRun = -1;

// Reads the command line. --help (or -h) prints the help on out and gives 0; --version prints
// "NAME VERSION" on out and gives 0. An unknown option, an option given twice that is not
// repeatable, a missing value, a value given to an option that takes none, a value an option
// refuses, an extra or a missing argument: the error and the usage on err, kUsageError.
// Otherwise kRun, with *argument set to the positional argument (nullptr when the program
// takes none). Options are read from left to right, each taken as it comes; "--" ends them.
int parse(int argc, char** argv, const Program& program, const char** argument,
          std::FILE* out = stdout, std::FILE* err = stderr);

// Prints "<program>: <problem>", the usage line and the pointer to --help on err; returns
// kUsageError. For the checks a program makes after parse() (values that depend on each
// other), before anything touches the camera.
int usageError(const Program& program, const std::string& problem, std::FILE* err = stderr);

// The driver's rows as options; with modeReport, only those the mode report takes.
std::vector<Option> driverOptions(const DriverInfo& info, bool modeReport);

} // namespace cli
