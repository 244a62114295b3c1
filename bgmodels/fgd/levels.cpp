// The FGD model, built for every processor, and the choice of the code level whose per-pixel
// steps it runs.
#include "bgmodels/fgd/levels.h"

#include <algorithm>

#include "bgmodels/fgd/kernel.h"
#include "bgmodels/model_params.h"
#include "bgmodels/params_io.h"

namespace bgm {
namespace detail {

// Each code level's per-pixel steps (fgd_rows_*.cpp).
inline namespace baseline {
const FgdKernel& fgdKernel();
}
#if defined(BGR_FGD_AVX2)
namespace avx2 {
const FgdKernel& fgdKernel();
}
#endif
#if defined(BGR_FGD_AVX512)
namespace avx512 {
const FgdKernel& fgdKernel();
}
#endif

const char* codeLevelName(CodeLevel level) {
    switch (level) {
    case CodeLevel::baseline:
        return "baseline";
    case CodeLevel::avx2:
        return "avx2";
    case CodeLevel::avx512:
        return "avx512";
    }
    return "?";
}

// What the processor runs, asked once.
static std::vector<CodeLevel> availableLevels() {
    std::vector<CodeLevel> levels{CodeLevel::baseline};
#if defined(BGR_FGD_AVX2) || defined(BGR_FGD_AVX512)
    __builtin_cpu_init();
#endif
#if defined(BGR_FGD_AVX2)
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("sse4.2") &&
        __builtin_cpu_supports("popcnt"))
        levels.push_back(CodeLevel::avx2);
#endif
#if defined(BGR_FGD_AVX512)
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
        __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq") &&
        __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt"))
        levels.push_back(CodeLevel::avx512);
#endif
    return levels;
}

const std::vector<CodeLevel>& fgdCodeLevels() {
    static const std::vector<CodeLevel> levels = availableLevels();
    return levels;
}

bool hasFgdCodeLevel(CodeLevel level) {
    const std::vector<CodeLevel>& levels = fgdCodeLevels();
    return std::find(levels.begin(), levels.end(), level) != levels.end();
}

void requireLevel(CodeLevel level) {
    if (!hasFgdCodeLevel(level))
        CV_Error(cv::Error::StsNotImplemented,
                 std::string("FGD: code level ") + codeLevelName(level) +
                     " is not available on this processor or in this build");
}

// The per-pixel steps of level, which must be one of fgdCodeLevels().
static const FgdKernel& kernelAt(CodeLevel level) {
    requireLevel(level);
    switch (level) {
#if defined(BGR_FGD_AVX2)
    case CodeLevel::avx2:
        return avx2::fgdKernel();
#endif
#if defined(BGR_FGD_AVX512)
    case CodeLevel::avx512:
        return avx512::fgdKernel();
#endif
    default:
        return baseline::fgdKernel();
    }
}

cv::Ptr<BGStatModel> createFGDStatModelAt(CodeLevel level, const cv::Mat& firstFrame,
                                          const FGDStatModelParams& params) {
    return makeFGDStatModel(kernelAt(level), firstFrame, params);
}

void addChangeHistogramsAt(CodeLevel level, const cv::Mat& frame, const cv::Mat& previous,
                           const cv::Mat& background, cv::Range rows, ChangeCounts& td,
                           ChangeCounts& bd, cv::Mat* quiet) {
    kernelChangeHistograms(kernelAt(level), frame, previous, background, rows, td, bd, quiet);
}

} // namespace detail

cv::Ptr<BGStatModel> createFGDStatModel(const cv::Mat& firstFrame,
                                        const FGDStatModelParams& params) {
    const detail::CodeLevel level = detail::fgdCodeLevels().back();
    auto make = [level](const cv::Mat& frame, const FGDStatModelParams& p) {
        return detail::createFGDStatModelAt(level, frame, p);
    };
    return detail::withStoredParams(make(firstFrame, params), params, make,
                                    [](const FGDStatModelParams& p) { validateParams(p); });
}

} // namespace bgm
