// The running-average stage on 640 x 480 frames of the synthetic scene.
#include <vector>

#include <benchmark/benchmark.h>

#include "app/stages.h"
#include "scene/scene.h"

namespace {

std::vector<cv::Mat> sceneFrames(int count) {
    const scene::Scene sc("dynamic", 640, 480, 1);
    std::vector<cv::Mat> frames(count);
    cv::Mat truth;
    for (int i = 0; i < count; ++i)
        sc.render(i, frames[i], truth);
    return frames;
}

// One frame through the whole stage: grey conversion, running average, 8-bit background, mask.
void BM_RunningAverageStep(benchmark::State& state) {
    const std::vector<cv::Mat> frames = sceneFrames(16);
    createRunningAverageImages();
    std::size_t i = 0;
    for (auto _ : state) {
        runningAverageStep(frames[i++ % frames.size()]);
        benchmark::DoNotOptimize(maskImg.data);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RunningAverageStep)->Unit(benchmark::kMicrosecond);

// The one-sided mask alone.
void BM_DiffThreshold(benchmark::State& state) {
    const std::vector<cv::Mat> frames = sceneFrames(2);
    cv::Mat acc, grey, mask, bg;
    runningAverageUpdate(frames[0], acc, grey, mask, bg);
    runningAverageUpdate(frames[1], acc, grey, mask, bg);
    for (auto _ : state) {
        diffThreshold(grey, mask, bg);
        benchmark::DoNotOptimize(mask.data);
    }
}
BENCHMARK(BM_DiffThreshold)->Unit(benchmark::kMicrosecond);

} // namespace
