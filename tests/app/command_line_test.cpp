// The option table that every program reads its command line through: rows of the program and
// of its driver, values inline or in the next word, optional values, refusals, repeats, and the
// help built from the same rows.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/command_line.h"

namespace {

std::string readAll(std::FILE* f) {
    std::string s;
    std::rewind(f);
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    return s;
}

// What a driver's rows saw.
std::vector<std::string> taken;

bool takeExposure(const char* value, std::string& reason) {
    if (std::string(value) == "bright") {
        reason = "'bright' is not a number of microseconds or 'auto'";
        return false;
    }
    taken.push_back(std::string("exposure ") + value);
    return true;
}

bool takeFeature(const char* value, std::string&) {
    taken.push_back(std::string("feature ") + value);
    return true;
}

bool takeFlag(const char* value, std::string&) {
    taken.push_back(value == nullptr ? "flag" : "flag with a value");
    return true;
}

const DriverOption kDriverRows[] = {
    {"--exposure", "US|auto", "exposure time (default: the camera's)", takeExposure, false, false},
    {"--feature", "NAME=VALUE", "any feature by name", takeFeature, true, true},
    {"--free-run", nullptr, "free-running acquisition", takeFlag, false, false},
};

DriverInfo driverWithRows() {
    DriverInfo info = {"a test camera", nullptr, nullptr, nullptr, ""};
    info.options = kDriverRows;
    info.optionCount = std::size(kDriverRows);
    return info;
}

struct Parsed {
    int status = 0;
    std::string out, err;
    std::string argument; // "(none)" when none
};

class CommandLineTable : public testing::Test {
protected:
    void SetUp() override {
        taken.clear();
        record.clear();
        program = {"prog", "Does things.\n", nullptr, nullptr, "Exit status: 0.\n"};
        cli::Option recordRow;
        recordRow.name = "--record";
        recordRow.argument = "FILE.avi";
        recordRow.valueOptional = true;
        recordRow.valueSuffix = ".avi";
        recordRow.help = "record the masks\n(default: off; FILE.avi: test.avi)";
        recordRow.take = [this](const char* value, std::string&) {
            record = value == nullptr ? "(default)" : value;
            return true;
        };
        program.options.push_back(recordRow);
        const DriverInfo info = driverWithRows();
        for (cli::Option& o : cli::driverOptions(info, false))
            program.options.push_back(o);
    }

    Parsed parse(std::vector<std::string> args) {
        args.insert(args.begin(), "prog");
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        const char* argument = nullptr;
        Parsed p;
        p.status = cli::parse(int(argv.size()), argv.data(), program, &argument, out, err);
        p.out = readAll(out);
        p.err = readAll(err);
        p.argument = argument != nullptr ? argument : "(none)";
        std::fclose(out);
        std::fclose(err);
        return p;
    }

    cli::Program program;
    std::string record;
};

TEST_F(CommandLineTable, DriverRowsTakeTheirValuesInTheOrderGiven) {
    const Parsed p = parse(
        {"--exposure", "2000", "--feature=Gain=3", "--feature", "TriggerMode=Off", "--free-run"});
    EXPECT_EQ(p.status, cli::kRun) << p.err;
    EXPECT_EQ(p.err, "");
    EXPECT_EQ(taken, (std::vector<std::string>{"exposure 2000", "feature Gain=3",
                                               "feature TriggerMode=Off", "flag"}));
}

TEST_F(CommandLineTable, OptionalValueIsTakenInlineOrFromAWordWithItsSuffixOnly) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string record;
        std::string err; // start of the message, "" for none
    };
    const Case cases[] = {
        {{"--record"}, cli::kRun, "(default)", ""},
        {{"--record", "masks.avi"}, cli::kRun, "masks.avi", ""},
        {{"--record=masks"}, cli::kRun, "masks", ""},
        {{"--record", "--free-run"}, cli::kRun, "(default)", ""},
        // Not a recording name: the next word stays a word of its own.
        {{"--record", "masks"}, cli::kUsageError, "(default)", "prog: unexpected argument 'masks'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : c.args[0]);
        record.clear();
        const Parsed p = parse(c.args);
        EXPECT_EQ(p.status, c.status) << p.err;
        EXPECT_EQ(record, c.record);
        EXPECT_EQ(p.err.substr(0, c.err.size()), c.err);
        if (c.err.empty()) {
            EXPECT_EQ(p.err, "");
        }
    }
}

TEST_F(CommandLineTable, BadUsesAreUsageErrorsNamingTheOptionAndWhy) {
    struct Case {
        std::vector<std::string> args;
        std::string problem;
    };
    const Case cases[] = {
        {{"--exposure", "bright"},
         "--exposure: 'bright' is not a number of microseconds or 'auto'"},
        {{"--exposure"}, "--exposure needs a value (US|auto)"},
        {{"--exposure", "10", "--exposure=20"}, "--exposure given more than once"},
        {{"--record", "--record"}, "--record given more than once"},
        {{"--free-run=yes"}, "--free-run takes no value"},
        {{"--exposur", "10"}, "unknown option '--exposur'"},
        {{"--exposures=10"}, "unknown option '--exposures=10'"},
        {{"--help=me"}, "--help takes no value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.problem);
        const Parsed p = parse(c.args);
        EXPECT_EQ(p.status, cli::kUsageError);
        EXPECT_EQ(p.out, "");
        EXPECT_EQ(p.err, "prog: " + c.problem +
                             "\nUsage: prog [--help] [--version]\nTry 'prog --help' for more "
                             "information.\n");
    }
    // Nothing is taken after the first error.
    taken.clear();
    parse({"--exposure", "bright", "--feature", "A=1"});
    EXPECT_TRUE(taken.empty());
}

TEST_F(CommandLineTable, HelpListsEveryRowWithItsValueAndEveryLineOfItsHelp) {
    const Parsed p = parse({"--help"});
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(p.out, "Usage: prog [--help] [--version]\n"
                     "\n"
                     "Does things.\n"
                     "\n"
                     "Options:\n"
                     "  -h, --help                    print this help and exit\n"
                     "      --version                 print the version and exit\n"
                     "      --record [FILE.avi]       record the masks\n"
                     "                                (default: off; FILE.avi: test.avi)\n"
                     "      --exposure US|auto        exposure time (default: the camera's)\n"
                     "      --feature NAME=VALUE      any feature by name\n"
                     "      --free-run                free-running acquisition\n"
                     "\n"
                     "Exit status: 0.\n");
    EXPECT_TRUE(taken.empty()) << "help takes no value of the rows";
}

TEST_F(CommandLineTable, ModeReportTakesOnlyTheRowsMarkedForIt) {
    const DriverInfo info = driverWithRows();
    const std::vector<cli::Option> rows = cli::driverOptions(info, true);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, "--feature");
    EXPECT_TRUE(rows[0].repeatable);
    const DriverInfo none = {"a camera", nullptr, nullptr, nullptr, ""};
    EXPECT_TRUE(cli::driverOptions(none, false).empty());
}

} // namespace
