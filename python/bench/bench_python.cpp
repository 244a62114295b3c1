// Time of one FGD update per 640 x 480 vtest frame through the bgmodels module, called from
// Python, against the C++ call on the same frames in the same process. Python's time is that of
// the statement `model.apply(frame)` inside Python (perf_counter_ns around it: argument
// conversion, the mask's allocation and the lock release included); C++'s that of
// model->apply(frame, mask) as the program calls it. Each repetition makes two new models, lets
// them learn the first frames untimed and then times one update of each per frame, forth and
// back along the clip. Run: bench_python (5 repetitions on 1 and on all threads; quote the
// median lines: cpp_ms, python_ms and their ratio python_over_cpp).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core/utility.hpp>
#include <pybind11/embed.h>
#include <pybind11/numpy.h>

#include "app/stages.h"
#include "bgmodels/bgmodels.h"
#include "tests/bgmodels/footage.h"

namespace py = pybind11;

namespace {

constexpr int kFrames = 200; // frames read from the clip
constexpr int kWarmUp = 50;  // untimed updates before the timed ones
constexpr int kTimed = 300;  // timed updates per repetition

const std::vector<cv::Mat>& frames() {
    static const std::vector<cv::Mat> all = [] {
        std::vector<cv::Mat> f = footage::vtestFrames(kFrames);
        if (static_cast<int>(f.size()) < kFrames) {
            std::fprintf(stderr, "cannot read %d frames of %s\n", kFrames, footage::vtestPath());
            std::exit(1);
        }
        return f;
    }();
    return all;
}

// Index of the i-th timed frame: the frames after the warm-up, forth and back.
int timedIndex(int i) {
    const int span = kFrames - kWarmUp;
    const int k = i % (2 * span);
    return kWarmUp + (k < span ? k : 2 * span - 1 - k);
}

// Argument 0: OpenCV's default thread count.
void setThreads(const benchmark::State& state) {
    cv::setNumThreads(state.range(0) > 0 ? static_cast<int>(state.range(0)) : -1);
}

// The frames as numpy arrays over the same pixels, as cv2 would hand them out.
py::list numpyFrames() {
    py::list out;
    py::capsule owner(&frames(), [](void*) {}); // the frames outlive the interpreter
    for (const cv::Mat& f : frames()) {
        const std::vector<py::ssize_t> shape = {f.rows, f.cols, 3};
        const std::vector<py::ssize_t> strides = {static_cast<py::ssize_t>(f.step[0]), 3, 1};
        out.append(py::array_t<std::uint8_t>(shape, strides, f.data, owner));
    }
    return out;
}

const char kPythonSide[] = R"(
import time
import bgmodels

def make(frames, warm_up):
    model = bgmodels.FGD(frames[0])
    for frame in frames[1:warm_up]:
        model.apply(frame)
    def timed(frame):
        start = time.perf_counter_ns()
        mask = model.apply(frame)
        return time.perf_counter_ns() - start
    return timed
)";

// Both calls on every frame, one after the other in turns, each on a model of its own, so
// that the machine's load changes weigh on both alike: python_over_cpp is the ratio of their
// total times.
void BM_FGDApply(benchmark::State& state) {
    setThreads(state);
    const std::vector<cv::Mat>& fr = frames();
    auto model = bgm::createFGDStatModel(fr[0], kFGDParams);
    cv::Mat mask;
    for (int i = 1; i < kWarmUp; ++i)
        model->apply(fr[i], mask);
    py::list pyFrames = numpyFrames();
    py::dict scope;
    py::exec(kPythonSide, scope);
    py::object timed = scope["make"](pyFrames, kWarmUp);

    double cppSeconds = 0, pySeconds = 0;
    int i = 0;
    for (auto _ : state) {
        const int k = timedIndex(i);
        const bool pythonFirst = i++ % 2 == 1;
        double py = 0;
        if (pythonFirst)
            py = timed(pyFrames[static_cast<std::size_t>(k)]).cast<long long>() * 1e-9;
        const auto start = std::chrono::steady_clock::now();
        model->apply(fr[static_cast<std::size_t>(k)], mask);
        const auto stop = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(mask.data);
        if (!pythonFirst)
            py = timed(pyFrames[static_cast<std::size_t>(k)]).cast<long long>() * 1e-9;
        const double cpp = std::chrono::duration<double>(stop - start).count();
        cppSeconds += cpp;
        pySeconds += py;
        state.SetIterationTime(cpp + py);
    }
    const double frames = static_cast<double>(state.iterations());
    state.counters["cpp_ms"] = 1e3 * cppSeconds / frames;
    state.counters["python_ms"] = 1e3 * pySeconds / frames;
    state.counters["python_over_cpp"] = pySeconds / cppSeconds;
    state.counters["threads"] = cv::getNumThreads();
}

void args(benchmark::internal::Benchmark* b) {
    b->Arg(1)->Arg(0)->ArgName("threads")->Unit(benchmark::kMillisecond);
    b->Iterations(kTimed)->Repetitions(5)->ReportAggregatesOnly(true)->UseManualTime();
}

BENCHMARK(BM_FGDApply)->Apply(args);

} // namespace

int main(int argc, char** argv) {
    py::scoped_interpreter interpreter;
    py::module_::import("sys").attr("path").attr("insert")(0, BGR_PYTHON_MODULE_DIR);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
