// Time of one FGD update per frame of the vtest footage at 640 x 480 and scaled to 1280 x 960 (a
// state larger than any processor's cache), on 1, 2, 5 and all threads, with OpenCV's MOG2 timed on
// the same frames as the yardstick, and the FGD state's size. Each repetition makes a new model,
// lets it learn the first frames untimed and then times one update of every later frame of the
// clip (at 640 x 480; of the next kTimedLarge at 1280 x 960, scaled while the clock is stopped):
// the models' cost changes along the clip (FGD's tables fill as people pass), so a shorter run
// would time only its start. The context names the processor, its caches and FGD's code level.
// Run: bench_models (5 repetitions each; quote the median lines).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/background_segm.hpp>

#include "bgmodels/bgmodels.h"
#include "bgmodels/fgd/levels.h"
#include "bgmodels/program_params.h"
#include "tests/bgmodels/footage.h"

namespace {

constexpr int kFrames = 795;              // the whole clip
constexpr int kWarmUp = 50;               // the models' cost settles once their tables are trained
constexpr int kTimed = kFrames - kWarmUp; // updates timed per repetition: the rest of the clip
constexpr int kTimedLarge = 150;          // likewise at 1280 x 960, where an update takes 4 times
                                          // as long

// The processor, its caches and FGD's code level, in every run's context.
std::string firstLine(const char* path, const std::string& key = "") {
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (key.empty() || line.compare(0, key.size(), key) == 0) {
            const std::size_t colon = line.find(':');
            return key.empty() || colon == std::string::npos ? line : line.substr(colon + 2);
        }
    return "unknown";
}
const bool kContext = [] {
    benchmark::AddCustomContext("cpu_model", firstLine("/proc/cpuinfo", "model name"));
    benchmark::AddCustomContext("l2_per_core",
                                firstLine("/sys/devices/system/cpu/cpu0/cache/index2/size"));
    benchmark::AddCustomContext("l3", firstLine("/sys/devices/system/cpu/cpu0/cache/index3/size"));
    std::string levels;
    for (const bgm::detail::CodeLevel& l : bgm::detail::fgdCodeLevels())
        levels += std::string(levels.empty() ? "" : ", ") + l.name;
    benchmark::AddCustomContext("fgd_code_level", std::string(bgm::detail::fgdCodeLevel().name) +
                                                      " (of " + levels + ")");
    return true;
}();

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

// Argument 0 (threads): 0 for all. Argument 1 (scale): 1 for 640 x 480, 2 for 1280 x 960.
int threadsOf(const benchmark::State& state) {
    return state.range(0) > 0 ? static_cast<int>(state.range(0)) : cv::getNumberOfCPUs();
}
int scaleOf(const benchmark::State& state) {
    return static_cast<int>(state.range(1));
}

// Frame f at the given scale; scaled into out, which the result may refer to.
const cv::Mat& scaled(const cv::Mat& f, int scale, cv::Mat& out) {
    if (scale == 1)
        return f;
    cv::resize(f, out, cv::Size(), scale, scale, cv::INTER_LINEAR);
    return out;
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
    const int scale = scaleOf(state);
    const std::vector<cv::Mat>& fr = frames();
    cv::Mat mask, big;
    for (int i = 1; i < kWarmUp; ++i)
        model->apply(scaled(fr[i], scale, big), mask);
    std::size_t i = 0;
    for (auto _ : state) {
        if (scale != 1)
            state.PauseTiming();
        const cv::Mat& frame = scaled(frameAt(i++), scale, big);
        if (scale != 1)
            state.ResumeTiming();
        model->apply(frame, mask);
        benchmark::DoNotOptimize(mask.data);
    }
    state.counters["threads"] = threadsOf(state);
    state.SetLabel(cv::format("%dx%d", fr[0].cols * scale, fr[0].rows * scale));
    cv::setNumThreads(saved);
}

// The first frame at the benchmark's scale.
cv::Mat firstFrame(const benchmark::State& state) {
    cv::Mat big;
    return scaled(frames()[0], scaleOf(state), big).clone();
}

// stateMB0: the state as created; stateMB: after the run (tables grow where a pixel needs more
// entries than are reserved).
void BM_FGD(benchmark::State& state) {
    auto model = bgm::createFGDStatModel(firstFrame(state), bgm::programFGDParams());
    state.counters["stateMB0"] = static_cast<double>(model->stateBytes()) / 1e6;
    run(state, model);
    state.counters["stateMB"] = static_cast<double>(model->stateBytes()) / 1e6;
}

// FGD on one thread with the code of each level the processor runs (argument 2, level: 0 the
// baseline, then the build's wider levels, the best last; see bgmodels/code_levels.cmake); BM_FGD
// uses the best of them.
void BM_FGDCode(benchmark::State& state) {
    const std::vector<bgm::detail::CodeLevel>& built = bgm::detail::fgdBuiltLevels();
    const std::size_t index = static_cast<std::size_t>(state.range(2));
    if (index >= built.size() || !bgm::detail::hasFgdCodeLevel(built[index])) {
        state.SkipWithError("no such level in this build or on this processor");
        return;
    }
    const bgm::detail::CodeLevel level = built[index];
    auto model =
        bgm::detail::createFGDStatModelAt(level, firstFrame(state), bgm::programFGDParams());
    run(state, model);
    state.SetLabel(cv::format("%dx%d %s", frames()[0].cols * scaleOf(state),
                              frames()[0].rows * scaleOf(state), level.name));
}

void BM_MOG2(benchmark::State& state) {
    auto model = cv::createBackgroundSubtractorMOG2();
    cv::Mat mask;
    model->apply(firstFrame(state), mask);
    run(state, model);
}

// Each size with its own number of timed updates.
void timing(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();
}
template <int Scale> void threadArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"threads", "scale"})->ArgsProduct({{1, 2, 5, 0}, {Scale}});
    b->Iterations(Scale == 1 ? kTimed : kTimedLarge)->Apply(timing);
}
template <int Scale> void levelArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"threads", "scale", "level"})->ArgsProduct({{1}, {Scale}, {0, 1, 2}});
    b->Iterations(Scale == 1 ? kTimed : kTimedLarge)->Apply(timing);
}

BENCHMARK(BM_FGD)->Apply(threadArgs<1>);
BENCHMARK(BM_MOG2)->Apply(threadArgs<1>);
BENCHMARK(BM_FGDCode)->Apply(levelArgs<1>);
BENCHMARK(BM_FGD)->Apply(threadArgs<2>);
BENCHMARK(BM_MOG2)->Apply(threadArgs<2>);
BENCHMARK(BM_FGDCode)->Apply(levelArgs<2>);

} // namespace
