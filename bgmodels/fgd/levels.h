// The FGD model's code levels: its per-pixel code (fgd/kernel.simd.hpp) built for every processor
// and again for newer ones with wider instruction sets, which run it faster (the table is in
// bgmodels/code_levels.cmake). The model, built once, uses the best level the processor runs,
// at most the one the environment variable BGR_MAX_CODE_LEVEL names (baseline, avx2, ...), as
// OpenCV's OPENCV_CPU_DISABLE turns off its own. Every level gives the same results, to the bit.
// For the tests and benchmarks: each level by itself.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "bgmodels/bgmodels.h"

namespace bgm {
namespace detail {

// One of the build's code levels: its place among them (0 is the baseline, the best last) and
// its name.
struct CodeLevel {
    int index;
    const char* name;
};
inline bool operator==(const CodeLevel& a, const CodeLevel& b) {
    return a.index == b.index;
}
inline bool operator!=(const CodeLevel& a, const CodeLevel& b) {
    return !(a == b);
}

inline const char* codeLevelName(const CodeLevel& level) {
    return level.name;
}

// Every level this build has, best last.
const std::vector<CodeLevel>& fgdBuiltLevels();

// The levels this build has and this processor runs (cv::checkHardwareSupport, which
// OPENCV_CPU_DISABLE also limits), best last; the baseline first.
const std::vector<CodeLevel>& fgdCodeLevels();

// The level createFGDStatModel uses: the best of fgdCodeLevels() under BGR_MAX_CODE_LEVEL's cap.
CodeLevel fgdCodeLevel();

// The best of levels (best last, the baseline first) that is no higher than the level named cap,
// among the names of every level a build may have: null or "" caps nothing, and neither does a
// name that is none of them, for which known becomes false.
CodeLevel cappedCodeLevel(const std::vector<CodeLevel>& levels, const char* cap, bool& known);

// Whether level is one of fgdCodeLevels().
bool hasFgdCodeLevel(const CodeLevel& level);

// Throws cv::Exception naming the level when it is not one of fgdCodeLevels().
void requireLevel(const CodeLevel& level);

// createFGDStatModel with the code of the given level, which must be one of fgdCodeLevels().
cv::Ptr<BGStatModel> createFGDStatModelAt(const CodeLevel& level, const cv::Mat& firstFrame,
                                          const FGDStatModelParams& params);

// The bytes of state (BGStatModel::stateBytes) an FGD model of this size and these parameters
// takes, all of it when it is made. A model whose state does not fit in the memory available is
// refused.
std::size_t fgdStateBytes(cv::Size size, const FGDStatModelParams& params);

// Per channel, how many absolute differences had each value 0 .. 255.
using ChangeCounts = std::array<std::array<std::int64_t, 256>, 3>;

// The change detection's counting with the code of the given level, for the tests: adds the
// differences of rows [rows.start, rows.end) of frame against previous to td and against
// background to bd, and with quiet writes those rows' quiet flags (see fgd/change.h).
void addChangeHistogramsAt(const CodeLevel& level, const cv::Mat& frame, const cv::Mat& previous,
                           const cv::Mat& background, cv::Range rows, ChangeCounts& td,
                           ChangeCounts& bd, cv::Mat* quiet = nullptr);

} // namespace detail
} // namespace bgm
