// Time of one FGD update per 640 x 480 frame of the vtest footage on 1, 2 and all threads, with
// OpenCV's MOG2 timed on the same frames as the yardstick, and the FGD state's size. Each
// repetition makes a new model, lets it learn the first frames untimed and then times one
// update of every later frame of the clip: the models' cost changes along the clip (FGD's
// tables fill as people pass), so a shorter run would time only its start.
// Run: bench_models (5 repetitions each; quote the median lines).
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core/utility.hpp>
#include <opencv2/video/background_segm.hpp>

#include "bgmodels/bgmodels.h"
#include "bgmodels/fgd_levels.h"
#include "bgmodels/program_params.h"
#include "tests/bgmodels/footage.h"

namespace {

constexpr int kFrames = 795;              // the whole clip
constexpr int kWarmUp = 50;               // the models' cost settles once their tables are trained
constexpr int kTimed = kFrames - kWarmUp; // updates timed per repetition: the rest of the clip

const std::vector<cv::Mat>& frames() {
    static const std::vector<cv::Mat> all = [] {
        std::vector<cv::Mat> f = footage::vtestFrames(kFrames);
        if (static_cast<int>(f.size()) <= kWarmUp) {
            std::fprintf(stderr, "cannot read enough frames of %s\n", footage::vtestPath());
            std::exit(1);
        }
        return f;
    }();
    return all;
}

// Argument 0: all threads.
int threadsOf(const benchmark::State& state) {
    return state.range(0) > 0 ? static_cast<int>(state.range(0)) : cv::getNumberOfCPUs();
}

// Frames after the warm-up, forth and back, so the sequence never jumps.
const cv::Mat& frameAt(std::size_t i) {
    const std::vector<cv::Mat>& fr = frames();
    const std::size_t span = fr.size() - kWarmUp;
    const std::size_t k = i % (2 * span);
    return fr[kWarmUp + (k < span ? k : 2 * span - 1 - k)];
}

template <typename Model> void run(benchmark::State& state, Model& model) {
    const int saved = cv::getNumThreads();
    cv::setNumThreads(threadsOf(state));
    const std::vector<cv::Mat>& fr = frames();
    cv::Mat mask;
    for (int i = 1; i < kWarmUp; ++i)
        model->apply(fr[i], mask);
    std::size_t i = 0;
    for (auto _ : state) {
        model->apply(frameAt(i++), mask);
        benchmark::DoNotOptimize(mask.data);
    }
    state.counters["threads"] = threadsOf(state);
    cv::setNumThreads(saved);
}

// stateMB0: the state as created; stateMB: after the run (tables grow where a pixel needs more
// entries than the planes hold).
void BM_FGD(benchmark::State& state) {
    auto model = bgm::createFGDStatModel(frames()[0], bgm::programFGDParams());
    state.counters["stateMB0"] = static_cast<double>(model->stateBytes()) / 1e6;
    run(state, model);
    state.counters["stateMB"] = static_cast<double>(model->stateBytes()) / 1e6;
}

// FGD on one thread with the code of each level the processor runs (0: baseline, 1: AVX2,
// 2: AVX-512); BM_FGD uses the best of them.
void BM_FGDCode(benchmark::State& state) {
    const auto level = static_cast<bgm::detail::CodeLevel>(state.range(1));
    if (!bgm::detail::hasFgdCodeLevel(level)) {
        state.SkipWithError("not available on this processor");
        return;
    }
    auto model = bgm::detail::createFGDStatModelAt(level, frames()[0], bgm::programFGDParams());
    run(state, model);
    state.SetLabel(bgm::detail::codeLevelName(level));
}

void BM_MOG2(benchmark::State& state) {
    auto model = cv::createBackgroundSubtractorMOG2();
    cv::Mat mask;
    model->apply(frames()[0], mask);
    run(state, model);
}

void threadArgs(benchmark::internal::Benchmark* b) {
    b->Arg(1)->Arg(2)->Arg(0)->ArgName("threads")->Unit(benchmark::kMillisecond);
    b->Iterations(kTimed)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();
}

BENCHMARK(BM_FGD)->Apply(threadArgs);
BENCHMARK(BM_MOG2)->Apply(threadArgs);
BENCHMARK(BM_FGDCode)
    ->ArgsProduct({{1}, {0, 1, 2}})
    ->ArgNames({"threads", "level"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kTimed)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

} // namespace
