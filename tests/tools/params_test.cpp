// Parameters by name and by file through the real executable: what is given changes the run,
// what is wrong is a usage error naming it, before any frame is read.
#include <fstream>

#include <gtest/gtest.h>

#include "bgmodels/bgmodels.h"
#include "bgmodels/program_params.h"
#include "tests/tools/tool_runner.h"

using bgseg_test::runTool;

namespace {

// The tool is run on one fixed scene with varying arguments, and its status and printed text are
// compared. These common arguments are joined to each case's own by with, and scores cuts the
// timings from a JSON line so that runs can be compared as text. The first test compares runs with
// one another and so needs no expected figures; the second goes through a table of wrong
// arguments.
const std::vector<std::string> kStill = {"--input", "scene:still", "--frames", "40", "--json"};

// args is taken by value, so kStill itself stays unchanged between the runs.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// One method's JSON line without its timings, which differ from run to run.
std::string scores(const std::string& out) {
    // Only the first line is used, which belongs to the first method given; at(0) throws when
    // nothing was printed.
    std::string line = bgseg_test::lines(out).at(0);
    const std::size_t from = line.find("\"ms_median\"");
    const std::size_t to = line.find("\"recall\"");
    // Everything from "ms_median" up to but not including "recall" is cut. This relies on the
    // timings standing together before "recall" in the line.
    return line.erase(from, to - from);
}

TEST(Parameters, GivenByNameOrByTheModelsFileTheyChangeTheRunAlike) {
    const std::string dir = bgseg_test::freshDir("params");
    const bgseg_test::ToolResult defaults = runTool(with(kStill, {"--method", "gmm"}));
    const bgseg_test::ToolResult named =
        runTool(with(kStill, {"--method", "gmm", "--param", "gmm.win_size=50", "--param",
                              "gmm.std_threshold=2.5"}));
    ASSERT_EQ(defaults.status, 0) << defaults.err;
    ASSERT_EQ(named.status, 0) << named.err;
    // The equalities below need this difference: if the tool ignored its parameters, all the runs
    // would print the same and those checks would pass.
    EXPECT_NE(scores(named.out), scores(defaults.out)) << "the parameters changed nothing";

    // The same set saved by the model itself, read with --params.
    bgm::GaussBGStatModelParams p = bgm::programGaussParams();
    // These must stay equal to the two --param values of the named run above.
    p.win_size = 50;
    p.std_threshold = 2.5;
    // The 8 x 8 black frame serves only to create a model that can be saved; the run that reads
    // the file takes its frames from the scene.
    bgm::createGaussianBGModel(cv::Mat(8, 8, CV_8UC3, cv::Scalar::all(0)), p)
        ->save(dir + "/gmm.yml");
    // Two methods run, but the file holds parameters for gmm alone and must find its way to that
    // one. gmm comes first because scores reads the first line.
    const bgseg_test::ToolResult filed =
        runTool(with(kStill, {"--method", "gmm,mog2", "--params", dir + "/gmm.yml"}));
    ASSERT_EQ(filed.status, 0) << filed.err;
    EXPECT_EQ(scores(filed.out), scores(named.out));
    // A --param given with the file wins over it.
    const bgseg_test::ToolResult over =
        runTool(with(kStill, {"--method", "gmm", "--param", "gmm.win_size=2", "--params",
                              dir + "/gmm.yml", "--param", "gmm.std_threshold=3.5"}));
    ASSERT_EQ(over.status, 0) << over.err;
    EXPECT_EQ(scores(over.out), scores(defaults.out));
}

TEST(Parameters, WhatIsWrongIsAUsageErrorNamingIt) {
    const std::string dir = bgseg_test::freshDir("params_bad");
    // The value is out of range, so the file has to meet the same 0..100 check as --param.
    std::ofstream(dir + "/fgd.yml") << "%YAML:1.0\nbgm_FGDStatModel:\n  name: bgm_FGDStatModel\n"
                                       "  perform_morphing: 1000000000\n";
    // This file is in order for gmm; it is wrong only for runs that do not include gmm.
    std::ofstream(dir + "/other.yml") << "%YAML:1.0\nbgm_GaussianBGModel:\n"
                                         "  name: bgm_GaussianBGModel\n  win_size: 5\n";
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // Some rows differ only in how many methods run, because the message does too: other.yml is
    // "not of fgd" when fgd runs alone, but "--method does not run gmm" with two. In the N1c row
    // the given 30 is refused against an N2c of 25 that was never given, so limits between
    // parameters are checked on the complete set.
    const Case cases[] = {
        {{"--method", "fgd", "--param", "fgd.perform_morphing=1000000000"},
         "--param fgd.perform_morphing=1000000000: fgd: perform_morphing must be in 0..100, got "
         "1000000000"},
        {{"--method", "fgd", "--param", "fgd.perform_morphing=-1"},
         "perform_morphing must be in 0..100, got -1"},
        {{"--method", "mog2", "--param", "mog2.threshold=3"},
         "mog2 has no parameter 'threshold'; its parameters are history, nmixtures,"},
        {{"--method", "mog2", "--param", "mog2.detectShadows=2"},
         "detectShadows must be 0 or 1 (or true, false), got '2'"},
        {{"--method", "fgd", "--param", "gmm.win_size=5"}, "--method does not run gmm"},
        {{"--method", "fgd", "--param", "vibe.x=5"}, "unknown method 'vibe'"},
        {{"--method", "runavg", "--param", "runavg.x=5"}, "runavg has no parameters"},
        {{"--method", "fgd", "--param", "Lc=5"}, "expected METHOD.NAME=VALUE"},
        {{"--method", "fgd", "--params", dir + "/fgd.yml"},
         "fgd.yml': fgd: perform_morphing must be in 0..100, got 1000000000"},
        {{"--method", "fgd", "--params", dir + "/other.yml"},
         "other.yml': holds the parameters of gmm, not of fgd"},
        {{"--method", "fgd,mog2", "--params", dir + "/other.yml"}, "--method does not run gmm"},
        {{"--method", "fgd", "--params", dir + "/missing.yml"},
         "missing.yml': cannot be opened (No such file or directory)"},
        {{"--method", "fgd", "--param", "fgd.N1c=30"}, "fgd: N1c (30) must not exceed N2c (25)"},
        {{"--method", "fgd", "--jobs", "2"}, "--jobs applies to --dataset"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const bgseg_test::ToolResult r = runTool(with(kStill, c.args));
        // Usage errors have status 2, apart from the 1 of a run that fails while writing its
        // results.
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

} // namespace
