// bgsegment's command line: the parsed options, and the one table of options from which both the
// parser and the usage text come.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "methods/methods.h"

namespace bgseg {

// The command line, parsed.
struct Options {
    std::string input;                // SOURCE: video file, image pattern, scene:NAME or cdnet:DIR
    std::string dataset;              // ROOT of CDnet's CATEGORY/VIDEO folders, instead of input
    std::vector<std::string> methods; // in the order given, no duplicates
    long frames = 0;                  // 0: every frame of the source
    int threads = 0;                  // 0: OpenCV's default thread count
    std::string output;               // "" none; DIR, or FILE.avi (outputIsAvi)
    bool outputIsAvi = false;
    std::string groundtruth; // "" none (a scene input brings its own)
    long skip = 0;           // first frame that is scored
    std::string mosaic;      // "" none
    bool json = false;
    bool quiet = false;
    std::vector<std::string> paramArgs;  // --param METHOD.NAME=VALUE, in the order given
    std::vector<std::string> paramFiles; // --params FILE, in the order given
    // Each method's parameters from paramFiles then paramArgs; a method without one runs with
    // its defaults.
    std::map<std::string, methods::ParamSet> params;
    bool exactParams = false; // FGD's parameters as they are at any picture size
    int jobs = 0;             // --dataset's videos at once; 0: as many as fit the processors
    bool overwrite = false;   // replace what an earlier run left in --output
    bool help = false;        // --help: print usage() and succeed
    bool version = false;     // --version: print versionLine() and succeed
    bool helpParams = false;  // --help-params: print paramsUsage() and succeed
};

// Stores an option's value (for a flag, the empty text) into opts. Returns false with a
// one-line message in error when the value is not acceptable.
using StoreOption = bool (*)(const std::string& value, Options& opts, std::string& error);

// How an option takes part in the command line.
enum class OptionRole {
    Optional, // may be given once
    Required, // must be given once
    Final,    // a flag that ends the parsing with success (--help, --version)
    Repeated, // may be given any number of times
};

// One row of the option table.
struct OptionRow {
    const char* name;  // "--frames"
    const char* value; // its value as the usage shows it ("N"); nullptr for a flag
    StoreOption store;
    const char* help; // one paragraph, wrapped by the usage text
    OptionRole role = OptionRole::Optional;
    // Further lines printed under the help, indented (the list of methods); may be null.
    std::vector<std::string> (*details)() = nullptr;
};

// The options in the order of the usage text.
const std::vector<OptionRow>& optionTable();

// The usage text printed by --help and after a usage error, made from optionTable().
const std::string& usage();

// Every method's parameters with their types, ranges and defaults, printed by --help-params.
std::string paramsUsage();

// "bgsegment VERSION\n", printed by --version.
std::string versionLine();

// Parses argv[1..argc-1] into opts. Returns kStatusOk, or kStatusUsageError with a one-line
// message in error. Never exits, never throws for any argument text.
int parseArgs(int argc, const char* const* argv, Options& opts, std::string& error);

} // namespace bgseg
