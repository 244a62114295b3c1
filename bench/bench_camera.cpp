// rgbToBgr on one 640 x 480 frame, continuous and as a padded sub-image.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include "camera/camera.h"

namespace {

void BM_RgbToBgr(benchmark::State& state) {
    cv::Mat frame(480, 640, CV_8UC3);
    cv::randu(frame, cv::Scalar::all(0), cv::Scalar::all(256));
    for (auto _ : state) {
        rgbToBgr(frame);
        benchmark::DoNotOptimize(frame.data);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 640 * 480 * 3);
}
BENCHMARK(BM_RgbToBgr);

void BM_RgbToBgrPadded(benchmark::State& state) {
    cv::Mat wide(480, 700, CV_8UC3);
    cv::randu(wide, cv::Scalar::all(0), cv::Scalar::all(256));
    cv::Mat frame = wide(cv::Rect(30, 0, 640, 480));
    for (auto _ : state) {
        rgbToBgr(frame);
        benchmark::DoNotOptimize(frame.data);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 640 * 480 * 3);
}
BENCHMARK(BM_RgbToBgrPadded);

} // namespace
