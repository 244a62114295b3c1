// Command-line and pattern parsing, in process.
#include <sstream>

#include <gtest/gtest.h>

#include "tools/bgsegment/methods.h"
#include "tools/bgsegment/options.h"
#include "tools/bgsegment/pattern.h"
#include "tools/bgsegment/run.h"
#include "tools/bgsegment/status.h"

namespace {

TEST(Pattern, FieldsAndFileNames) {
    struct Case {
        const char* pattern;
        long index;
        const char* fileName;
    };
    const Case cases[] = {
        {"frames/%04d.png", 7, "frames/0007.png"},
        {"%d.png", 7, "7.png"},
        {"%d.png", 12345, "12345.png"},
        {"in%06d.jpg", 1, "in000001.jpg"},
        {"a%%b/gt_%02d.png", 123, "a%b/gt_123.png"}, // wider numbers are not cut
        {"%%%09d%%", 5, "%000000005%"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.pattern);
        bgseg::SequencePattern p;
        std::string error;
        ASSERT_TRUE(bgseg::parsePattern(k.pattern, p, error)) << error;
        EXPECT_EQ(p.fileName(k.index), k.fileName);
    }
}

TEST(Pattern, AnythingButOneIntegerFieldIsRefused) {
    struct Case {
        const char* pattern;
        const char* fragment;
    };
    const Case cases[] = {
        {"frames.png", "no integer field"},
        {"100%%.png", "no integer field"},
        {"%d_%04d.png", "more than one"},
        {"%s.png", "not %d or %0Nd"},
        {"%n%d", "not %d or %0Nd"},
        {"%x.png", "not %d or %0Nd"},
        {"%4d.png", "not %d or %0Nd"},
        {"%-4d.png", "not %d or %0Nd"},
        {"%ld.png", "not %d or %0Nd"},
        {"%00d.png", "not %d or %0Nd"},
        {"%010d.png", "not %d or %0Nd"},
        {"%0", "not %d or %0Nd"},
        {"%d%", "at the end"},
        {"%", "at the end"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.pattern);
        bgseg::SequencePattern p;
        std::string error;
        EXPECT_FALSE(bgseg::parsePattern(k.pattern, p, error));
        EXPECT_NE(error.find(k.fragment), std::string::npos) << error;
    }
}

TEST(Args, FullCommandLine) {
    const char* argv[] = {"bgsegment", "--input", "clip.mp4",      "--method=mog2,fgd",
                          "--frames",  "50",      "--threads",     "3",
                          "--output",  "masks",   "--groundtruth", "gt/%06d.png",
                          "--skip",    "10",      "--mosaic",      "tiles",
                          "--json",    "--quiet"};
    bgseg::Options o;
    std::string error;
    ASSERT_EQ(bgseg::parseArgs(static_cast<int>(std::size(argv)), argv, o, error), bgseg::kStatusOk)
        << error;
    EXPECT_EQ(o.input, "clip.mp4");
    EXPECT_EQ(o.methods, (std::vector<std::string>{"mog2", "fgd"}));
    EXPECT_EQ(o.frames, 50);
    EXPECT_EQ(o.threads, 3);
    EXPECT_EQ(o.output, "masks");
    EXPECT_FALSE(o.outputIsAvi);
    EXPECT_EQ(o.groundtruth, "gt/%06d.png");
    EXPECT_EQ(o.skip, 10);
    EXPECT_EQ(o.mosaic, "tiles");
    EXPECT_TRUE(o.json && o.quiet && !o.help);

    const char* avi[] = {"bgsegment", "--input", "scene:still", "--frames", "3",
                         "--method",  "runavg",  "--output",    "Masks.AVI"};
    ASSERT_EQ(bgseg::parseArgs(static_cast<int>(std::size(avi)), avi, o, error), bgseg::kStatusOk)
        << error;
    EXPECT_TRUE(o.outputIsAvi);
    EXPECT_EQ(o.frames, 3);
}

TEST(Usage, ListsEveryOptionAndMethodInEightyColumns) {
    const std::string& text = bgseg::usage();
    for (const bgseg::OptionRow& o : bgseg::optionTable()) {
        SCOPED_TRACE(o.name);
        // In the synopsis and at the start of its help line.
        EXPECT_NE(text.find(std::string(o.name) + (o.value ? " " : "")), std::string::npos);
        EXPECT_NE(text.find("\n  " + std::string(o.name)), std::string::npos) << text;
    }
    for (const bgseg::MethodRow& m : bgseg::methodTable()) {
        SCOPED_TRACE(m.name);
        EXPECT_NE(text.find(std::string(" ") + m.name + " "), std::string::npos) << text;
        EXPECT_NE(text.find(m.help), std::string::npos) << text;
    }
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        EXPECT_LE(line.size(), 80u) << line;
}

TEST(Usage, HelpAndVersionAnswerBeforeAnyCheckOfTheRest) {
    struct Case {
        std::vector<const char*> args;
        int status;
        std::string out; // "usage": the usage text
        const char* err;
    };
    const std::string version = bgseg::versionLine();
    const Case cases[] = {
        {{"--help"}, bgseg::kStatusOk, "usage", ""},
        {{"--version"}, bgseg::kStatusOk, version, ""},
        {{"--method", "nope", "--version"}, bgseg::kStatusUsageError, "", "unknown method"},
        {{"--frames", "9", "--version", "--bogus"}, bgseg::kStatusOk, version, ""},
        {{"--input", "scene:still", "--help"}, bgseg::kStatusOk, "usage", ""},
        {{"--bogus", "--help"}, bgseg::kStatusUsageError, "", "unknown option '--bogus'"},
    };
    for (const Case& k : cases) {
        std::vector<const char*> argv = {"bgsegment"};
        argv.insert(argv.end(), k.args.begin(), k.args.end());
        SCOPED_TRACE(k.args.front());
        std::ostringstream out, err;
        EXPECT_EQ(bgseg::runMain(static_cast<int>(argv.size()), argv.data(), out, err, false),
                  k.status);
        EXPECT_EQ(out.str(), k.out == "usage" ? bgseg::usage() : k.out);
        EXPECT_NE(err.str().find(k.err), std::string::npos) << err.str();
    }
    EXPECT_EQ(version.rfind("bgsegment ", 0), 0u);
    EXPECT_EQ(std::count(version.begin(), version.end(), '\n'), 1);
    EXPECT_GT(version.size(), std::string("bgsegment \n").size());
}

} // namespace
