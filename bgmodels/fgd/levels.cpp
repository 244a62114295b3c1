// The one place that picks the FGD model's code level: the levels this build has (generated from
// bgmodels/code_levels.cmake), what the processor runs, and BGR_MAX_CODE_LEVEL's cap.
#include "bgmodels/fgd/levels.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>

#include <opencv2/core/utility.hpp>

#include "bgmodels/fgd/kernel.h"

namespace bgm {
namespace detail {

// Each level's per-pixel steps (fgd/kernel.simd.hpp, built once per level).
#define BGR_CODE_LEVEL(level, ...)                                                                 \
    namespace level {                                                                              \
    const FgdKernel& fgdKernel();                                                                  \
    }
#include "bgmodels/fgd/kernel.levels.h"
#undef BGR_CODE_LEVEL

namespace {

// The build's levels, best last: name, per-pixel steps and what the processor must have.
struct LevelEntry {
    const char* name;
    const FgdKernel& (*kernel)();
    std::initializer_list<int> needs;
};
#define BGR_CODE_LEVEL(level, ...) {#level, &level::fgdKernel, {__VA_ARGS__}},
const LevelEntry kLevels[] = {
#include "bgmodels/fgd/kernel.levels.h"
};
#undef BGR_CODE_LEVEL

// The names a build's levels may have, lowest first (every row of the table, whichever this build
// has): what BGR_MAX_CODE_LEVEL takes.
const char* const kLevelNames[] = {BGR_CODE_LEVEL_NAMES};

int rankOf(const char* name) {
    for (int r = 0; r < static_cast<int>(std::size(kLevelNames)); ++r)
        if (std::strcmp(kLevelNames[r], name) == 0)
            return r;
    return -1;
}

std::vector<CodeLevel> builtLevels() {
    std::vector<CodeLevel> levels;
    for (int i = 0; i < static_cast<int>(std::size(kLevels)); ++i)
        levels.push_back({i, kLevels[i].name});
    return levels;
}

std::vector<CodeLevel> runnableLevels() {
    std::vector<CodeLevel> levels;
    for (const CodeLevel& level : fgdBuiltLevels()) {
        bool runs = true;
        for (int feature : kLevels[level.index].needs)
            runs = runs && cv::checkHardwareSupport(feature);
        if (runs)
            levels.push_back(level);
    }
    return levels;
}

} // namespace

const std::vector<CodeLevel>& fgdBuiltLevels() {
    static const std::vector<CodeLevel> levels = builtLevels();
    return levels;
}

const std::vector<CodeLevel>& fgdCodeLevels() {
    static const std::vector<CodeLevel> levels = runnableLevels();
    return levels;
}

CodeLevel cappedCodeLevel(const std::vector<CodeLevel>& levels, const char* cap, bool& known) {
    known = true;
    if (!cap || !*cap)
        return levels.back();
    const int top = rankOf(cap);
    if (top < 0) {
        known = false;
        return levels.back();
    }
    CodeLevel best = levels.front();
    for (const CodeLevel& level : levels)
        if (rankOf(level.name) <= top)
            best = level;
    return best;
}

CodeLevel fgdCodeLevel() {
    static const CodeLevel level = [] {
        const char* cap = std::getenv("BGR_MAX_CODE_LEVEL");
        bool known = true;
        const CodeLevel best = cappedCodeLevel(fgdCodeLevels(), cap, known);
        if (!known) {
            std::string names;
            for (const char* n : kLevelNames)
                names += std::string(names.empty() ? "" : ", ") + n;
            std::fprintf(stderr, "BGR_MAX_CODE_LEVEL: no code level '%s' (%s); not capped\n", cap,
                         names.c_str());
        }
        return best;
    }();
    return level;
}

bool hasFgdCodeLevel(const CodeLevel& level) {
    for (const CodeLevel& l : fgdCodeLevels())
        if (l == level)
            return true;
    return false;
}

void requireLevel(const CodeLevel& level) {
    if (!hasFgdCodeLevel(level))
        CV_Error(cv::Error::StsNotImplemented,
                 std::string("FGD: code level ") + level.name +
                     " is not available on this processor or in this build");
}

const FgdKernel& fgdKernelAt(const CodeLevel& level) {
    requireLevel(level);
    return kLevels[level.index].kernel();
}

} // namespace detail
} // namespace bgm
