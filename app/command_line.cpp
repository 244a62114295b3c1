// The programs' command line.
#include "app/command_line.h"

#include <cstring>
#include <map>

namespace cli {

namespace {

// The rows every program has before its own.
Option namedRow(const char* name, const char* help) {
    Option o;
    o.name = name;
    o.help = help;
    return o;
}

const Option kHelp = namedRow("--help", "print this help and exit");
const Option kVersion = namedRow("--version", "print the version and exit");

// The help's name column: names this long or longer put their help on the next line. Help
// text is wrapped at spaces to end before kHelpWidth.
constexpr std::size_t kNameColumn = 30;
constexpr std::size_t kHelpWidth = 90;

// text as lines of at most width characters, broken at spaces (a longer word stands alone),
// and at each "\n".
std::vector<std::string> wrap(const std::string& text, std::size_t width) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line;
        for (std::size_t word = at; word < end;) {
            std::size_t space = text.find(' ', word);
            if (space == std::string::npos || space > end)
                space = end;
            const std::string w = text.substr(word, space - word);
            if (!line.empty() && line.size() + 1 + w.size() > width) {
                lines.push_back(line);
                line.clear();
            }
            line += (line.empty() ? "" : " ") + w;
            word = space + 1;
        }
        lines.push_back(line);
        at = end + 1;
    }
    return lines;
}

std::string usageLine(const Program& program) {
    std::string line = "Usage: " + program.name + " [--help] [--version]";
    if (program.argument != nullptr)
        line += std::string(" ") + program.argument;
    return line + "\n";
}

std::string optionNames(const Option& o) {
    std::string names = &o == &kHelp ? "-h, " + o.name : "    " + o.name;
    if (o.argument.empty())
        return names;
    if (o.valueOptional)
        return names + " [" + o.argument + "]";
    return names + " " + o.argument;
}

void printHelp(const Program& program, std::FILE* out) {
    std::string text = usageLine(program) + "\n" + program.purpose;
    if (program.argument != nullptr && program.argumentHelp != nullptr)
        text += std::string("\n") + program.argument + ":\n" + program.argumentHelp;
    text += "\nOptions:\n";
    std::vector<const Option*> rows = {&kHelp, &kVersion};
    for (const Option& o : program.options)
        rows.push_back(&o);
    const std::string indent(2 + kNameColumn, ' ');
    for (const Option* o : rows) {
        std::string names = optionNames(*o);
        if (names.size() + 1 >= kNameColumn)
            names += "\n" + indent;
        else
            names.resize(kNameColumn, ' ');
        // Later lines of a row's help line up under its first.
        std::string help;
        for (const std::string& line : wrap(o->help, kHelpWidth - indent.size()))
            help += (help.empty() ? "" : "\n" + indent) + line;
        text += "  " + names + help + "\n";
    }
    if (!program.details.empty())
        text += "\n" + program.details;
    std::fputs(text.c_str(), out);
    std::fflush(out);
}

// Whether word names option o: its long name, "-h" for --help, or "NAME=..." when it takes a
// value (then *inlineValue points after the "=").
bool names(const Option& o, const char* word, const char** inlineValue) {
    *inlineValue = nullptr;
    if (&o == &kHelp && std::strcmp(word, "-h") == 0)
        return true;
    const std::size_t n = o.name.size();
    if (std::strncmp(word, o.name.c_str(), n) != 0)
        return false;
    if (word[n] == '\0')
        return true;
    if (word[n] == '=') {
        *inlineValue = word + n + 1;
        return true;
    }
    return false;
}

bool endsWith(const char* word, const std::string& suffix) {
    const std::size_t n = std::strlen(word);
    return !suffix.empty() && n > suffix.size() &&
           std::strcmp(word + n - suffix.size(), suffix.c_str()) == 0;
}

} // namespace

int usageError(const Program& program, const std::string& problem, std::FILE* err) {
    const std::string text = program.name + ": " + problem + "\n" + usageLine(program) + "Try '" +
                             program.name + " --help' for more information.\n";
    std::fputs(text.c_str(), err);
    std::fflush(err);
    return kUsageError;
}

int parse(int argc, char** argv, const Program& program, const char** argument, std::FILE* out,
          std::FILE* err) {
    *argument = nullptr;
    bool optionsEnded = false;
    bool argumentNeeded = program.argument != nullptr;
    std::map<const Option*, int> uses;
    std::vector<const Option*> rows = {&kHelp, &kVersion};
    for (const Option& o : program.options)
        rows.push_back(&o);
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!optionsEnded && std::strcmp(arg, "--") == 0) {
            optionsEnded = true;
            continue;
        }
        // "-" alone is an argument (a source may be named so), any other dash starts an option.
        if (!optionsEnded && arg[0] == '-' && arg[1] != '\0') {
            const Option* option = nullptr;
            const char* value = nullptr;
            for (const Option* o : rows)
                if (names(*o, arg, &value)) {
                    option = o;
                    break;
                }
            if (option == nullptr)
                return usageError(program, std::string("unknown option '") + arg + "'", err);
            if (option == &kHelp || option == &kVersion) {
                if (value != nullptr)
                    return usageError(program, option->name + " takes no value", err);
                if (option == &kHelp) {
                    printHelp(program, out);
                } else {
                    std::fprintf(out, "%s %s\n", program.name.c_str(), BGR_VERSION);
                    std::fflush(out);
                }
                return 0;
            }
            if (++uses[option] > 1 && !option->repeatable)
                return usageError(program, option->name + " given more than once", err);
            if (option->argument.empty() && value != nullptr)
                return usageError(program, option->name + " takes no value", err);
            if (!option->argument.empty() && value == nullptr) {
                const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
                if (!option->valueOptional) {
                    if (next == nullptr)
                        return usageError(
                            program, option->name + " needs a value (" + option->argument + ")",
                            err);
                    value = next;
                    ++i;
                } else if (next != nullptr && next[0] != '-' &&
                           endsWith(next, option->valueSuffix)) {
                    value = next;
                    ++i;
                }
            }
            std::string reason;
            if (option->take && !option->take(value, reason))
                return usageError(program, option->name + ": " + reason, err);
            if (option->needsNoArgument)
                argumentNeeded = false;
            continue;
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
    if (argumentNeeded && *argument == nullptr)
        return usageError(program, std::string("missing ") + program.argument, err);
    return kRun;
}

std::vector<Option> driverOptions(const DriverInfo& info, bool modeReport) {
    std::vector<Option> rows;
    for (std::size_t k = 0; k < info.optionCount; ++k) {
        const DriverOption& d = info.options[k];
        if (modeReport && !d.modeReport)
            continue;
        Option o;
        o.name = d.name;
        o.argument = d.argument != nullptr ? d.argument : "";
        o.help = d.help != nullptr ? d.help : "";
        o.repeatable = d.repeatable;
        if (d.take != nullptr) {
            bool (*take)(const char*, std::string&) = d.take;
            o.take = [take](const char* value, std::string& reason) { return take(value, reason); };
        }
        rows.push_back(std::move(o));
    }
    return rows;
}

} // namespace cli
