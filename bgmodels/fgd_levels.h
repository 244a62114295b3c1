// The FGD model's code levels: the same code built for every x86-64 processor and for newer ones
// with wider instruction sets, which run it faster; the model uses the best one the processor has.
// Every level gives the same results, to the bit.
#pragma once

#include <vector>

#include "bgmodels/bgmodels.h"

namespace bgm {
namespace detail {

enum class CodeLevel { baseline, avx2, avx512 };

const char* codeLevelName(CodeLevel level);

// The levels this build has and this processor runs, best last.
const std::vector<CodeLevel>& fgdCodeLevels();

// createFGDStatModel with the code of the given level, which must be one of fgdCodeLevels().
cv::Ptr<BGStatModel> createFGDStatModelAt(CodeLevel level, const cv::Mat& firstFrame,
                                          const FGDStatModelParams& params);

} // namespace detail
} // namespace bgm
