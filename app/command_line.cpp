// The programs' command line.
#include "app/command_line.h"

#include <cstring>

namespace cli {

namespace {

enum class Action { Help, Version };

struct Option {
    const char* shortName; // nullptr when there is none
    const char* longName;
    Action action;
    const char* help;
};

const Option kOptions[] = {
    {"-h", "--help", Action::Help, "print this help and exit"},
    {nullptr, "--version", Action::Version, "print the version and exit"},
};

const Option* findOption(const char* text) {
    for (const Option& o : kOptions) {
        if (std::strcmp(text, o.longName) == 0 ||
            (o.shortName != nullptr && std::strcmp(text, o.shortName) == 0))
            return &o;
    }
    return nullptr;
}

std::string usageLine(const Program& program) {
    std::string line = "Usage: " + program.name + " [--help] [--version]";
    if (program.argument != nullptr)
        line += std::string(" ") + program.argument;
    return line + "\n";
}

void printHelp(const Program& program, std::FILE* out) {
    std::string text = usageLine(program) + "\n" + program.purpose;
    if (program.argument != nullptr && program.argumentHelp != nullptr)
        text += std::string("\n") + program.argument + ":\n" + program.argumentHelp;
    text += "\nOptions:\n";
    for (const Option& o : kOptions) {
        std::string names = o.shortName != nullptr ? std::string(o.shortName) + ", " + o.longName
                                                   : std::string("    ") + o.longName;
        names.resize(18, ' ');
        text += "  " + names + o.help + "\n";
    }
    if (!program.details.empty())
        text += "\n" + program.details;
    std::fputs(text.c_str(), out);
    std::fflush(out);
}

int usageError(const Program& program, const std::string& problem, std::FILE* err) {
    const std::string text = program.name + ": " + problem + "\n" + usageLine(program) + "Try '" +
                             program.name + " --help' for more information.\n";
    std::fputs(text.c_str(), err);
    std::fflush(err);
    return kUsageError;
}

} // namespace

int parse(int argc, char** argv, const Program& program, const char** argument, std::FILE* out,
          std::FILE* err) {
    *argument = nullptr;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!optionsEnded && std::strcmp(arg, "--") == 0) {
            optionsEnded = true;
            continue;
        }
        // "-" alone is an argument (a source may be named so), any other dash starts an option.
        if (!optionsEnded && arg[0] == '-' && arg[1] != '\0') {
            const Option* option = findOption(arg);
            if (option == nullptr)
                return usageError(program, std::string("unknown option '") + arg + "'", err);
            if (option->action == Action::Help) {
                printHelp(program, out);
            } else {
                std::fprintf(out, "%s %s\n", program.name.c_str(), BGR_VERSION);
                std::fflush(out);
            }
            return 0;
        }
        if (program.argument == nullptr)
            return usageError(program, std::string("unexpected argument '") + arg + "'", err);
        if (*argument != nullptr)
            return usageError(program,
                              std::string("one ") + program.argument + " only; extra argument '" +
                                  arg + "'",
                              err);
        *argument = arg;
    }
    if (program.argument != nullptr && *argument == nullptr)
        return usageError(program, std::string("missing ") + program.argument, err);
    return kRun;
}

} // namespace cli
