// The FGD model's code levels: its per-pixel code built for every x86-64 processor and for newer
// ones with wider instruction sets, which run it faster; the model, built once, uses the best one
// the processor has. Every level gives the same results, to the bit.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "bgmodels/bgmodels.h"

namespace bgm {
namespace detail {

enum class CodeLevel { baseline, avx2, avx512 };

const char* codeLevelName(CodeLevel level);

// The levels this build has and this processor runs, best last.
const std::vector<CodeLevel>& fgdCodeLevels();

// Whether level is one of fgdCodeLevels().
bool hasFgdCodeLevel(CodeLevel level);

// Throws cv::Exception naming the level when it is not one of fgdCodeLevels().
void requireLevel(CodeLevel level);

// createFGDStatModel with the code of the given level, which must be one of fgdCodeLevels().
cv::Ptr<BGStatModel> createFGDStatModelAt(CodeLevel level, const cv::Mat& firstFrame,
                                          const FGDStatModelParams& params);

// The bytes of state (BGStatModel::stateBytes) an FGD model of this size and these parameters
// takes, all of it when it is made. A model whose state does not fit in the memory available is
// refused.
std::size_t fgdStateBytes(cv::Size size, const FGDStatModelParams& params);

// Per channel, how many absolute differences had each value 0 .. 255.
using ChangeCounts = std::array<std::array<std::int64_t, 256>, 3>;

// The change detection's counting with the code of the given level, for the tests: adds the
// differences of rows [rows.start, rows.end) of frame against previous to td and against
// background to bd, and with quiet writes those rows' quiet flags (see fgd_change.h).
void addChangeHistogramsAt(CodeLevel level, const cv::Mat& frame, const cv::Mat& previous,
                           const cv::Mat& background, cv::Range rows, ChangeCounts& td,
                           ChangeCounts& bd, cv::Mat* quiet = nullptr);

} // namespace detail
} // namespace bgm
