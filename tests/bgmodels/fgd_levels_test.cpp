// The choice of FGD's code level: the best the processor runs, under BGR_MAX_CODE_LEVEL's cap.
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bgmodels/fgd/levels.h"

namespace {

using bgm::detail::CodeLevel;

// No cap, the name of each level of the build, the best level's name where only the baseline
// runs, and names that are none (upper case among them).
TEST(FgdCodeLevels, CapTakesTheBestLevelAtMostTheOneNamed) {
    const std::vector<CodeLevel>& all = bgm::detail::fgdBuiltLevels();
    const std::vector<CodeLevel> baselineOnly = {all.front()};
    const std::string best = all.back().name;
    std::string upper = best;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        const std::vector<CodeLevel>& levels;
        std::string cap;
        bool given;
        std::string expected;
        bool known;
    };
    std::vector<Case> cases = {
        {all, "", false, best, true},
        {all, "", true, best, true},
        {baselineOnly, best, true, "baseline", true},
        {all, upper, true, best, false},
        {all, "sse9", true, best, false},
        {baselineOnly, "x", true, "baseline", false},
    };
    for (const CodeLevel& level : all)
        cases.push_back({all, level.name, true, level.name, true});
    for (const Case& c : cases) {
        bool known = !c.known;
        const CodeLevel got =
            bgm::detail::cappedCodeLevel(c.levels, c.given ? c.cap.c_str() : nullptr, known);
        const std::string what = "cap " + (c.given ? "'" + c.cap + "'" : std::string("(none)")) +
                                 " of " + std::to_string(c.levels.size()) + " levels";
        EXPECT_EQ(got.name, c.expected) << what;
        EXPECT_EQ(known, c.known) << what;
    }
}

// Run once as it stands and once with BGR_MAX_CODE_LEVEL=baseline (tests/bgmodels/CMakeLists.txt):
// the model takes the level the variable names, or the best one without it.
TEST(FgdCodeLevels, ModelTakesTheLevelTheEnvironmentCaps) {
    const std::vector<CodeLevel>& levels = bgm::detail::fgdCodeLevels();
    ASSERT_FALSE(levels.empty());
    EXPECT_STREQ(levels.front().name, "baseline");
    const char* cap = std::getenv("BGR_MAX_CODE_LEVEL");
    if (cap && *cap)
        EXPECT_STREQ(bgm::detail::fgdCodeLevel().name, cap);
    else
        EXPECT_EQ(bgm::detail::fgdCodeLevel(), levels.back());
}

} // namespace
