// The command line of the programs and the camera tools: --help, --version and, for a driver
// that takes one, a single positional argument. One option table feeds both the parser and the
// help text, so the two cannot drift apart.
#pragma once

#include <cstdio>
#include <string>

namespace cli {

struct Program {
    std::string name;         // as typed: "bgremoval-sim"
    std::string purpose;      // the help's first paragraph
    const char* argument;     // "SOURCE", or nullptr when the program takes none
    const char* argumentHelp; // lines describing the argument, or nullptr
    std::string details;      // the help's last part: keys, output, exit status
};

// Exit status of a usage error.
constexpr int kUsageError = 2;
// parse()'s result when the program is to run.
constexpr int kRun = -1;

// Reads the command line. --help (or -h) prints the help on out and gives 0; --version prints
// "NAME VERSION" on out and gives 0; an unknown option, an extra or a missing argument prints
// the error and the usage on err and gives kUsageError. Otherwise kRun, with *argument set to
// the positional argument (nullptr when the program takes none). "--" ends the options.
int parse(int argc, char** argv, const Program& program, const char** argument,
          std::FILE* out = stdout, std::FILE* err = stderr);

} // namespace cli
