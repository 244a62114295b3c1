// Time of one Gaussian mixture update per 640 x 480 frame of the vtest footage, on one thread
// and on all, with OpenCV's MOG2 timed on the same frames as the yardstick.
// Run: bench_gmm (5 repetitions each; the median line is the figure to quote).
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core/utility.hpp>
#include <opencv2/video/background_segm.hpp>

#include "bgmodels/bgmodels.h"
#include "bgmodels/program_params.h"
#include "tests/bgmodels/footage.h"

namespace {

constexpr int kFrames = 200;
constexpr int kWarmUp = 20;

const std::vector<cv::Mat>& frames() {
    static const std::vector<cv::Mat> all = [] {
        std::vector<cv::Mat> out = footage::vtestFrames(kFrames);
        if (out.empty()) {
            std::fprintf(stderr, "cannot read %s\n", footage::vtestPath());
            std::exit(1);
        }
        return out;
    }();
    return all;
}

// Argument 0: all threads.
int threadsOf(const benchmark::State& state) {
    return state.range(0) > 0 ? static_cast<int>(state.range(0)) : cv::getNumberOfCPUs();
}

template <typename Model> void run(benchmark::State& state, Model& model) {
    const std::vector<cv::Mat>& fr = frames();
    cv::Mat mask;
    for (int i = 1; i < kWarmUp; ++i)
        model->apply(fr[i % fr.size()], mask);
    std::size_t i = kWarmUp;
    for (auto _ : state) {
        model->apply(fr[i % fr.size()], mask);
        benchmark::DoNotOptimize(mask.data);
        ++i;
    }
    state.counters["threads"] = threadsOf(state);
}

void BM_GaussianMixture(benchmark::State& state) {
    const int saved = cv::getNumThreads();
    cv::setNumThreads(threadsOf(state));
    auto model = bgm::createGaussianBGModel(frames()[0], bgm::programGaussParams());
    run(state, model);
    cv::setNumThreads(saved);
}

void BM_MOG2(benchmark::State& state) {
    const int saved = cv::getNumThreads();
    cv::setNumThreads(threadsOf(state));
    auto model = cv::createBackgroundSubtractorMOG2();
    cv::Mat mask;
    model->apply(frames()[0], mask);
    run(state, model);
    cv::setNumThreads(saved);
}

void threadArgs(benchmark::internal::Benchmark* b) {
    b->Arg(1)->Arg(2)->Arg(0)->ArgName("threads")->Unit(benchmark::kMillisecond);
    b->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();
}

BENCHMARK(BM_GaussianMixture)->Apply(threadArgs);
BENCHMARK(BM_MOG2)->Apply(threadArgs);

} // namespace
