// The choice of FGD's code level: the best the processor runs, under BGR_MAX_CODE_LEVEL's cap.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bgmodels/fgd/levels.h"

namespace {

using bgm::detail::CodeLevel;

// No cap, each level's name, a name this build or processor lacks, and names that are none.
TEST(FgdCodeLevels, CapTakesTheBestLevelAtMostTheOneNamed) {
    const std::vector<CodeLevel> all = {{0, "baseline"}, {1, "avx2"}, {2, "avx512"}};
    const std::vector<CodeLevel> noAvx2 = {{0, "baseline"}, {2, "avx512"}};
    const std::vector<CodeLevel> baselineOnly = {{0, "baseline"}};
    const struct {
        const std::vector<CodeLevel>& levels;
        const char* cap;
        const char* expected;
        bool known;
    } cases[] = {
        {all, nullptr, "avx512", true},
        {all, "", "avx512", true},
        {all, "baseline", "baseline", true},
        {all, "avx2", "avx2", true},
        {all, "avx512", "avx512", true},
        {noAvx2, "avx2", "baseline", true},
        {baselineOnly, "avx512", "baseline", true},
        {all, "AVX2", "avx512", false},
        {all, "sse9", "avx512", false},
        {baselineOnly, "x", "baseline", false},
    };
    for (const auto& c : cases) {
        bool known = !c.known;
        const CodeLevel got = bgm::detail::cappedCodeLevel(c.levels, c.cap, known);
        const std::string what = std::string("cap ") + (c.cap ? c.cap : "(none)") + " of " +
                                 std::to_string(c.levels.size()) + " levels";
        EXPECT_STREQ(got.name, c.expected) << what;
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
