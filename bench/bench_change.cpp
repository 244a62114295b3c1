// FGD's change detection and the mask clean-up per 640 x 480 frame of the vtest footage, on one
// thread, on the same inputs in each form: Reference (tests/bgmodels/change_cleanup_reference.h),
// Current (bgmodels/, without the quiet flags), Quiet (the histograms also writing the quiet
// flags, changeMasksRow skipping quiet blocks). The inputs are 64 frames after a warm-up of 50,
// taken in turn, so they come from memory rather than the caches, as in the update, whose tables
// push them out.
//   ChangeHistograms: the td and bd histograms over the stripes one thread uses, summed, and
//                     the six thresholds (step 1 of the update); ChangeHistogramsAt likewise
//                     with the quiet flags, with the model's code of each level;
//   ChangeMasks:      the td and bd change masks of every row (step 2's masks);
//   Cleanup/holes:1:  the program's clean-up (one opening and closing, minArea 15, holes
//                     filled) of a mask as the classification leaves it;
//   Cleanup/holes:0:  the Gaussian mixture's clean-up (minArea 15 only);
//                     both include copying the mask in, which Cleanup<CopyOnly> times alone.
// Run: taskset -c 3 bench_change (5 repetitions each; quote the median lines).
#include <array>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core/utility.hpp>

#include "bgmodels/bgmodels.h"
#include "bgmodels/common.h"
#include "bgmodels/fgd/change.h"
#include "bgmodels/fgd/levels.h"
#include "bgmodels/program_params.h"
#include "tests/bgmodels/change_cleanup_reference.h"
#include "tests/bgmodels/footage.h"

namespace {

constexpr int kWarmUp = 50; // the model's background settles
constexpr int kSamples = 64;

// The inputs of one update: the frame, the previous frame, the model's background, the
// thresholds found from them, and the mask of a model without clean-up.
struct Sample {
    cv::Mat frame, previous, background, raw, quiet;
    std::array<int, 3> thrTd, thrBd;
};

const std::vector<Sample>& samples() {
    static const std::vector<Sample> all = [] {
        const std::vector<cv::Mat> fr = footage::vtestFrames(kWarmUp + kSamples);
        if (static_cast<int>(fr.size()) < kWarmUp + kSamples) {
            std::fprintf(stderr, "cannot read enough frames of %s\n", footage::vtestPath());
            std::exit(1);
        }
        bgm::FGDStatModelParams raw = bgm::programFGDParams();
        raw.is_obj_without_holes = 0;
        raw.perform_morphing = 0;
        raw.minArea = 0;
        auto model = bgm::createFGDStatModel(fr[0], bgm::programFGDParams());
        auto uncleaned = bgm::createFGDStatModel(fr[0], raw);
        std::vector<Sample> s;
        cv::Mat mask;
        for (int i = 1; i < kWarmUp + kSamples; ++i) {
            if (i >= kWarmUp) {
                Sample x;
                x.frame = fr[i];
                x.previous = fr[i - 1];
                x.background = model->background().clone();
                bgm::detail::Histograms h;
                x.quiet.create(x.frame.rows, bgm::detail::quietBlocks(x.frame.cols), CV_8UC1);
                bgm::detail::addChangeHistograms(x.frame, x.previous, x.background,
                                                 cv::Range(0, x.frame.rows), h, &x.quiet);
                for (int c = 0; c < 3; ++c) {
                    x.thrTd[c] = bgm::detail::changeThreshold(h.td[c]);
                    x.thrBd[c] = bgm::detail::changeThreshold(h.bd[c]);
                }
                s.push_back(x);
            }
            model->apply(fr[i], mask);
            uncleaned->apply(fr[i], mask);
            if (i >= kWarmUp)
                s.back().raw = mask.clone();
        }
        return s;
    }();
    return all;
}

struct Current {
    static void histograms(const Sample& s, cv::Range rows, bgm::detail::Histograms& h) {
        bgm::detail::addChangeHistograms(s.frame, s.previous, s.background, rows, h);
    }
    static void masksRow(const Sample& x, int y, std::uint8_t* td, std::uint8_t* bd) {
        bgm::detail::changeMasksRow(x.frame.ptr<std::uint8_t>(y), x.previous.ptr<std::uint8_t>(y),
                                    x.background.ptr<std::uint8_t>(y), x.thrTd, x.thrBd, td, bd,
                                    x.frame.cols);
    }
    static void cleanup(cv::Mat& m, int iterations, double minArea, bool fillHoles) {
        bgm::cleanupMask(m, iterations, minArea, fillHoles);
    }
};

struct Reference {
    static void histograms(const Sample& s, cv::Range rows, bgm::detail::Histograms& h) {
        reference::addChangeHistograms(s.frame, s.previous, s.background, rows, h);
    }
    static void masksRow(const Sample& x, int y, std::uint8_t* td, std::uint8_t* bd) {
        const std::uint8_t* cur = x.frame.ptr<std::uint8_t>(y);
        reference::changeMaskRow(cur, x.previous.ptr<std::uint8_t>(y), x.thrTd, td, x.frame.cols);
        reference::changeMaskRow(cur, x.background.ptr<std::uint8_t>(y), x.thrBd, bd, x.frame.cols);
    }
    static void cleanup(cv::Mat& m, int iterations, double minArea, bool fillHoles) {
        reference::cleanupMask(m, iterations, minArea, fillHoles);
    }
};

// The clean-up benchmarks' copying of the mask, alone.
struct CopyOnly {
    static void cleanup(cv::Mat&, int, double, bool) {}
};

// One thread, as cv::setNumThreads(1) gives it to the models.
struct OneThread {
    int saved = cv::getNumThreads();
    OneThread() { cv::setNumThreads(1); }
    ~OneThread() { cv::setNumThreads(saved); }
};

template <typename Form> void BM_ChangeHistograms(benchmark::State& state) {
    const std::vector<Sample>& s = samples();
    const OneThread one;
    const int rows = s[0].frame.rows;
    const int stripes = 4; // the FGD update's stripes on one thread
    std::size_t i = 0;
    for (auto _ : state) {
        const Sample& x = s[i++ % s.size()];
        std::vector<bgm::detail::Histograms> parts(stripes);
        for (int k = 0; k < stripes; ++k)
            Form::histograms(x, cv::Range(k * rows / stripes, (k + 1) * rows / stripes), parts[k]);
        bgm::detail::Histograms total;
        for (const bgm::detail::Histograms& h : parts)
            total.add(h);
        std::array<int, 6> thr;
        for (int c = 0; c < 3; ++c) {
            thr[c] = bgm::detail::changeThreshold(total.td[c]);
            thr[3 + c] = bgm::detail::changeThreshold(total.bd[c]);
        }
        benchmark::DoNotOptimize(thr);
    }
}

// The Quiet form's histograms as the model counts them at a code level (argument: 0 the
// baseline, then the build's wider levels; a level this build or processor lacks is skipped).
void BM_ChangeHistogramsAt(benchmark::State& state) {
    const std::vector<bgm::detail::CodeLevel>& built = bgm::detail::fgdBuiltLevels();
    const std::size_t index = static_cast<std::size_t>(state.range(0));
    if (index >= built.size() || !bgm::detail::hasFgdCodeLevel(built[index])) {
        state.SkipWithError("code level not available here");
        return;
    }
    const bgm::detail::CodeLevel level = built[index];
    state.SetLabel(level.name);
    const std::vector<Sample>& s = samples();
    const OneThread one;
    const int rows = s[0].frame.rows;
    const int stripes = 4;
    cv::Mat quiet(rows, bgm::detail::quietBlocks(s[0].frame.cols), CV_8UC1);
    std::size_t i = 0;
    for (auto _ : state) {
        const Sample& x = s[i++ % s.size()];
        bgm::detail::ChangeCounts td{}, bd{};
        for (int k = 0; k < stripes; ++k)
            bgm::detail::addChangeHistogramsAt(
                level, x.frame, x.previous, x.background,
                cv::Range(k * rows / stripes, (k + 1) * rows / stripes), td, bd, &quiet);
        std::array<int, 6> thr;
        for (int c = 0; c < 3; ++c) {
            thr[c] = bgm::detail::changeThreshold(td[c]);
            thr[3 + c] = bgm::detail::changeThreshold(bd[c]);
        }
        benchmark::DoNotOptimize(thr);
    }
}

// Histograms with the quiet flags; both masks of a row in one pass, quiet blocks skipped.
struct Quiet {
    static void histograms(const Sample& s, cv::Range rows, bgm::detail::Histograms& h) {
        static cv::Mat quiet;
        quiet.create(s.frame.rows, bgm::detail::quietBlocks(s.frame.cols), CV_8UC1);
        bgm::detail::addChangeHistograms(s.frame, s.previous, s.background, rows, h, &quiet);
    }
    static void masksRow(const Sample& x, int y, std::uint8_t* td, std::uint8_t* bd) {
        bgm::detail::changeMasksRow(x.frame.ptr<std::uint8_t>(y), x.previous.ptr<std::uint8_t>(y),
                                    x.background.ptr<std::uint8_t>(y), x.thrTd, x.thrBd, td, bd,
                                    x.frame.cols, x.quiet.ptr<std::uint8_t>(y));
    }
};

template <typename Form> void BM_ChangeMasks(benchmark::State& state) {
    const std::vector<Sample>& s = samples();
    const OneThread one;
    cv::Mat td(s[0].frame.size(), CV_8UC1), bd(s[0].frame.size(), CV_8UC1);
    std::size_t i = 0;
    for (auto _ : state) {
        const Sample& x = s[i++ % s.size()];
        for (int y = 0; y < x.frame.rows; ++y)
            Form::masksRow(x, y, td.ptr<std::uint8_t>(y), bd.ptr<std::uint8_t>(y));
        benchmark::DoNotOptimize(td.data);
        benchmark::DoNotOptimize(bd.data);
        benchmark::ClobberMemory();
    }
}

template <typename Form> void BM_Cleanup(benchmark::State& state) {
    const std::vector<Sample>& s = samples();
    const OneThread one;
    const bool fillHoles = state.range(0) != 0;
    const int iterations = fillHoles ? 1 : 0;
    cv::Mat m;
    std::size_t i = 0;
    for (auto _ : state) {
        s[i++ % s.size()].raw.copyTo(m);
        Form::cleanup(m, iterations, 15, fillHoles);
        benchmark::DoNotOptimize(m.data);
        benchmark::ClobberMemory();
    }
}

void options(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
}

BENCHMARK_TEMPLATE(BM_ChangeHistograms, Reference)->Apply(options);
BENCHMARK_TEMPLATE(BM_ChangeHistograms, Current)->Apply(options);
BENCHMARK_TEMPLATE(BM_ChangeHistograms, Quiet)->Apply(options);
BENCHMARK(BM_ChangeHistogramsAt)->DenseRange(0, 2)->ArgName("level")->Apply(options);
BENCHMARK_TEMPLATE(BM_ChangeMasks, Reference)->Apply(options);
BENCHMARK_TEMPLATE(BM_ChangeMasks, Current)->Apply(options);
BENCHMARK_TEMPLATE(BM_ChangeMasks, Quiet)->Apply(options);
BENCHMARK_TEMPLATE(BM_Cleanup, Reference)->Arg(1)->ArgName("holes")->Apply(options);
BENCHMARK_TEMPLATE(BM_Cleanup, Current)->Arg(1)->ArgName("holes")->Apply(options);
BENCHMARK_TEMPLATE(BM_Cleanup, Reference)->Arg(0)->ArgName("holes")->Apply(options);
BENCHMARK_TEMPLATE(BM_Cleanup, Current)->Arg(0)->ArgName("holes")->Apply(options);
BENCHMARK_TEMPLATE(BM_Cleanup, CopyOnly)->Arg(0)->ArgName("holes")->Apply(options);

} // namespace
