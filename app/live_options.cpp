// The live program's options: each row checks what it can alone while the command line is
// read; finishLiveOptions checks what depends on several (a parameter on its method) and fills
// in liveSettings.
#include "app/live_options.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <set>

#include <sys/stat.h>

#include "app/stages.h"
#include "camera/camera.h"
#include "driver/dcam_table.h"

// Filled by the take functions below and by finishLiveOptions. startUp and warmUp read it, so the
// command line has to be handled before they run.
LiveSettings liveSettings;

namespace {

constexpr int kMaxWarmUpFrames = 1000000;

// What the rows took, for finishLiveOptions.
struct Requested {
    std::string method; // empty: not given
    std::vector<std::string> assignments;
    std::string paramsFile;
    bool paramsFileGiven = false;
    bool printParams = false;
};
// Reset by liveOptions, filled by the take functions while cli::parse runs, then read by
// finishLiveOptions; the three have to run in that order.
Requested requested;

std::string quoted(const std::string& text) {
    return "'" + text + "'";
}

// A whole number of decimal digits only (no sign, no spaces), at most max.
bool parseCount(const char* text, long max, long* value) {
    // *value is written only on success, so a caller's variable keeps its old content when the
    // text is refused.
    if (text == nullptr || *text == '\0')
        return false;
    long n = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9')
            return false;
        // Testing against max after each digit keeps n small before the next multiplication, so a
        // very long number is refused before it can overflow. With max 100000, "123456" passes at
        // 12345 and is refused at its last digit. Leading zeros are accepted: "007" is 7.
        n = n * 10 + (*c - '0');
        if (n > max)
            return false;
    }
    *value = n;
    return true;
}

// Compares without regard to case. The casts matter because toupper is undefined for negative char
// values.
bool sameText(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b)
        if (std::toupper(static_cast<unsigned char>(*a)) !=
            std::toupper(static_cast<unsigned char>(*b)))
            return false;
    // The texts are equal only if both ended together: "yuv" against "YUV411" stops at '\0' and
    // '4', which differ.
    return *a == *b;
}

std::string sizeList() {
    std::string list;
    // The table has a row per mode, so a size can occur with several colours; the set lets it into
    // the list once, in table order.
    std::set<std::pair<int, int>> seen;
    for (const dcam_table::ModeRow& row : dcam_table::kModes) {
        if (!seen.insert({row.width, row.height}).second)
            continue;
        if (!list.empty())
            list += ", ";
        list += std::to_string(row.width) + "x" + std::to_string(row.height);
    }
    return list;
}

std::string colourList() {
    std::string list;
    for (const char* name : dcam_table::kColourNames)
        list += (list.empty() ? "" : ", ") + std::string(name);
    return list;
}

std::string rateList() {
    std::string list;
    for (const dcam_table::RateRow& row : dcam_table::kRates) {
        char text[16];
        // %g drops trailing zeros, so a rate of 30 reads "30" and 7.5 reads "7.5".
        std::snprintf(text, sizeof text, "%g", static_cast<double>(row.fps));
        list += (list.empty() ? "" : ", ") + std::string(text);
    }
    return list;
}

// The colour a size is asked in when --mode names none: the program's YUV411 where the size
// has a mode in it, else the size's first mode's.
int defaultColour(int width, int height) {
    // Stays -1 when no row has the size, which takeMode uses as its test for an unknown size.
    int first = -1;
    for (const dcam_table::ModeRow& row : dcam_table::kModes) {
        if (row.width != width || row.height != height)
            continue;
        if (row.colour == YUV411)
            return YUV411;
        if (first == -1)
            first = row.colour;
    }
    return first;
}

// All checks come before the first write to liveSettings, so a refused mode leaves the previous
// one whole. value is not null here, since parse insists on a value for this row.
bool takeMode(const char* value, std::string& reason) {
    const std::string text = value;
    const std::size_t colon = text.find(':');
    // Without a colon, find gives npos and substr takes the whole text. "320x240:YUV422" splits at
    // 7 into "320x240" and "YUV422".
    const std::string size = text.substr(0, colon);
    // Searched in the size part only, so an "x" in the colour is not taken for the separator. In
    // "640x480x2" the rest after the first "x" is "480x2", which parseCount refuses. The limit of
    // 100000 lets both numbers fit an int.
    const std::size_t x = size.find_first_of("xX");
    long width = 0, height = 0;
    if (x == std::string::npos || !parseCount(size.substr(0, x).c_str(), 100000, &width) ||
        !parseCount(size.substr(x + 1).c_str(), 100000, &height)) {
        reason = quoted(text) + " is not WIDTHxHEIGHT[:COLOUR] (as 640x480 or 320x240:YUV422)";
        return false;
    }
    int colour = defaultColour(int(width), int(height));
    if (colour == -1) {
        reason = quoted(size) + " is not a DCAM picture size; the sizes are " + sizeList();
        return false;
    }
    if (colon != std::string::npos) {
        const std::string name = text.substr(colon + 1);
        // Drops the default colour, so that a name missing from the table ends in the error below
        // instead of quietly using the default. The code of a colour is its index in kColourNames.
        colour = -1;
        for (int code = 0; code < int(std::size(dcam_table::kColourNames)); ++code)
            if (sameText(name.c_str(), dcam_table::kColourNames[code]))
                colour = code;
        if (colour == -1) {
            reason = quoted(name) + " is not a DCAM colour; the colours are " + colourList();
            return false;
        }
    }
    liveSettings.width = int(width);
    liveSettings.height = int(height);
    liveSettings.colour = colour;
    return true;
}

bool takeRate(const char* value, std::string& reason) {
    // A decimal number as written, nothing before or after it.
    char* end = nullptr;
    // strtod sets errno when the value is out of range but does not clear it, so an older error
    // would otherwise refuse a good rate.
    errno = 0;
    // strtod skips leading white space by itself, so it is ruled out first. NAN marks the refusal,
    // and end then stays null.
    const double fps = *value == '\0' || std::isspace(static_cast<unsigned char>(*value))
                           ? NAN
                           : std::strtod(value, &end);
    // The order counts: end is tested for null before it is read. The NaN test also catches the
    // typed word "nan", and "30fps" fails because end stops at the "f".
    if (std::isnan(fps) || end == nullptr || *end != '\0' || errno != 0 ||
        findRateCode(static_cast<float>(fps)) == -1) {
        reason = quoted(value) + " is not a DCAM frame rate; the rates are " + rateList() +
                 " frames per second";
        return false;
    }
    liveSettings.fps = static_cast<float>(fps);
    // Tells an explicit "--rate 30" from the default of 30, which fps alone cannot do.
    liveSettings.rateGiven = true;
    return true;
}

bool takeWarmUp(const char* value, std::string& reason) {
    long n = 0;
    // parseCount accepts 0, so the lower limit needs its own test.
    if (!parseCount(value, kMaxWarmUpFrames, &n) || n < 1) {
        reason = quoted(value) + " is not a number of frames from 1 to " +
                 std::to_string(kMaxWarmUpFrames);
        return false;
    }
    liveSettings.warmUpFrames = int(n);
    return true;
}

bool takeRecord(const char* value, std::string& reason) {
    // Null means that no file was named, which is allowed; an empty text comes from "--record="
    // and is refused.
    if (value != nullptr && *value == '\0') {
        reason = "the file name is empty";
        return false;
    }
    liveSettings.record = true;
    // Left empty when no file was named; finishLiveOptions then takes recordingPath() as the file.
    liveSettings.recordFile = value != nullptr ? value : "";
    return true;
}

bool takeMethod(const char* value, std::string& reason) {
    // Only the name is checked and kept. The parameter set is built in finishLiveOptions, because
    // --param and --params may stand before --method.
    if (methods::lookupMethod(value) == nullptr) {
        reason = "unknown method " + quoted(value) + "; the methods are " + methods::methodNames();
        return false;
    }
    requested.method = value;
    return true;
}

bool takeParam(const char* value, std::string& reason) {
    const char* equals = std::strchr(value, '=');
    // Checks the form alone: "=5" has no name and is refused, while "NAME=" passes and is left to
    // ParamSet::assign. Whether the method has such a parameter is not known yet.
    if (equals == nullptr || equals == value) {
        reason = quoted(value) + " is not NAME=VALUE";
        return false;
    }
    requested.assignments.emplace_back(value);
    return true;
}

bool takeParamsFile(const char* value, std::string& reason) {
    if (*value == '\0') {
        reason = "the file name is empty";
        return false;
    }
    requested.paramsFile = value;
    requested.paramsFileGiven = true;
    return true;
}

bool takePrintParams(const char*, std::string&) {
    requested.printParams = true;
    return true;
}

cli::Option row(const char* name, const char* argument, std::string help,
                bool (*take)(const char*, std::string&)) {
    cli::Option o;
    o.name = name;
    o.argument = argument != nullptr ? argument : "";
    o.help = std::move(help);
    o.take = take;
    return o;
}

} // namespace

std::vector<cli::Option> liveOptions() {
    // Without this, a second parse in the same process would add to the first one's assignments.
    // Calling liveOptions between cli::parse and finishLiveOptions would lose what was taken.
    requested = Requested{};
    std::vector<cli::Option> rows;
    rows.push_back(row("--method", "NAME",
                       "the statistical stage's method, one of " + methods::methodNames() +
                           " (default: fgd, with the program's parameters)",
                       takeMethod));
    cli::Option param = row("--param", "NAME=VALUE",
                            "set one of the method's parameters by its name; repeatable "
                            "(default: the method's own values, as --print-params prints them)",
                            takeParam);
    // Lets parse accept several --param words; finishLiveOptions still refuses the same name
    // twice.
    param.repeatable = true;
    rows.push_back(param);
    rows.push_back(row("--params", "FILE",
                       "read the method's parameters from a file as its save() writes it (YAML, "
                       "JSON or XML); --param sets over it (default: none)",
                       takeParamsFile));
    cli::Option print = row("--print-params", nullptr,
                            "print the method's parameters in force, in that file's format, and "
                            "exit",
                            takePrintParams);
    // Printing needs no source, so parse does not report a missing positional argument when this
    // option is given.
    print.needsNoArgument = true;
    rows.push_back(print);
    cli::Option record = row("--record", "FILE.avi",
                             "record every foreground mask into FILE.avi, HuffYUV at 15 frames "
                             "per second (default: off; with no FILE.avi, " +
                                 std::string(recordingPath()) + " in the working folder)",
                             takeRecord);
    record.valueOptional = true;
    record.valueSuffix = ".avi";
    rows.push_back(record);
    rows.push_back(row("--mode", "WIDTHxHEIGHT[:COLOUR]",
                       "ask the camera for this DCAM mode: WIDTHxHEIGHT one of " + sizeList() +
                           ", COLOUR one of " + colourList() +
                           " (default: 640x480:YUV411; with no COLOUR, YUV411 where the size has "
                           "it, else the colour of the size's first DCAM mode)",
                       takeMode));
    rows.push_back(
        row("--rate", "FPS",
            "ask the camera for this many frames per second: " + rateList() + " (default: 30)",
            takeRate));
    rows.push_back(row("--warmup", "N",
                       "frames shown before the methods start, the model made from the last of "
                       "them (default: 100)",
                       takeWarmUp));
    return rows;
}

// To be called once cli::parse has returned kRun. Gives kRun to go on, 0 after printing the
// parameters, or kUsageError.
int finishLiveOptions(const cli::Program& program, const char* argument, std::FILE* out,
                      std::FILE* err) {
    // When none of the three is given, liveSettings.params is left untouched, which keeps the
    // default apart from an explicit "--method fgd".
    const bool named =
        !requested.method.empty() || !requested.assignments.empty() || requested.paramsFileGiven;
    if (named || requested.printParams) {
        // Parameters given without a method apply to fgd.
        auto set = std::make_unique<methods::ParamSet>(requested.method.empty() ? std::string("fgd")
                                                                                : requested.method);
        if (requested.paramsFileGiven) {
            // A FIFO or a device would block the read, or never end it.
            struct stat st;
            // stat follows symbolic links, so a link to a regular file passes. If stat fails, as
            // for a missing file, the read below is still tried.
            if (stat(requested.paramsFile.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
                return cli::usageError(
                    program, "--params: " + quoted(requested.paramsFile) + " is not a regular file",
                    err);
            try {
                // Read before the assignments are applied, so that a --param replaces the file's
                // value.
                set->readFile(requested.paramsFile);
            } catch (const methods::ParamError& e) {
                return cli::usageError(program, std::string("--params: ") + e.what(), err);
            }
        }
        std::set<std::string> seen;
        for (const std::string& a : requested.assignments) {
            // takeParam made sure of an "=" with a name before it. The name ends at the first one,
            // so any further "=" belongs to the value.
            const std::string name = a.substr(0, a.find('='));
            if (!seen.insert(name).second)
                return cli::usageError(program, "--param " + name + " given more than once", err);
            try {
                set->assign(a);
            } catch (const methods::ParamError& e) {
                return cli::usageError(program, "--param " + a + ": " + e.what(), err);
            }
        }
        try {
            // Runs after the file and all assignments, so the final set is judged and not a state
            // in between.
            set->check();
        } catch (const methods::ParamError& e) {
            return cli::usageError(program, std::string("--param: ") + e.what(), err);
        }
        // Printed only after the checks, so a refused set gives an error instead of output.
        // Returning here also skips the recording check below.
        if (requested.printParams) {
            std::fputs(set->text().c_str(), out);
            std::fflush(out);
            return 0;
        }
        // Reached only when a method, parameter or file was named, since printing has already
        // returned. Ownership passes to liveSettings.
        liveSettings.params = std::move(set);
    }
    // A recording over the program's own source would destroy the clip it plays.
    if (liveSettings.record && argument != nullptr) {
        const std::string file =
            liveSettings.recordFile.empty() ? recordingPath() : liveSettings.recordFile;
        struct stat recordStat, sourceStat;
        // Device and inode together identify a file, so a different path or a link to the source
        // is recognised too. If the recording does not exist yet, the first stat fails and there
        // is nothing to overwrite.
        if (stat(file.c_str(), &recordStat) == 0 && stat(argument, &sourceStat) == 0 &&
            recordStat.st_dev == sourceStat.st_dev && recordStat.st_ino == sourceStat.st_ino)
            return cli::usageError(program,
                                   "--record: " + quoted(file) + " is the source " +
                                       quoted(argument) + "; recording would overwrite it",
                                   err);
    }
    return cli::kRun;
}
