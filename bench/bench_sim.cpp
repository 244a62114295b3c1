// The simulated camera's cost per 640 x 480 frame. Rendering must stay well under a 30 frames
// per second camera's period.
#include <vector>

#include <benchmark/benchmark.h>

#include "driver/1394Camera.h"
#include "driver/sim/coding.h"
#include "driver/sim/sim_control.h"
#include "scene/scene.h"

namespace {

void BM_SceneRender(benchmark::State& st, const char* preset) {
    const scene::Scene s(preset);
    cv::Mat bgr, truth;
    long k = 0;
    for (auto _ : st) {
        s.render(k++, bgr, truth);
        benchmark::DoNotOptimize(bgr.data);
    }
}
BENCHMARK_CAPTURE(BM_SceneRender, still, "still")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SceneRender, dynamic, "dynamic")->Unit(benchmark::kMillisecond);

cv::Mat sceneFrame() {
    cv::Mat bgr, truth;
    scene::Scene("still").render(100, bgr, truth);
    return bgr;
}

void BM_EncodeYuv411(benchmark::State& st) {
    const cv::Mat bgr = sceneFrame();
    std::vector<std::uint8_t> raw;
    for (auto _ : st) {
        sim::encodeFrame(bgr, sim::Coding::YUV411, raw);
        benchmark::DoNotOptimize(raw.data());
    }
}
BENCHMARK(BM_EncodeYuv411)->Unit(benchmark::kMillisecond);

// libdc1394's conversion to R, G, B of each 640 x 480 coding the default camera offers.
void BM_DecodeToRgb(benchmark::State& st, sim::Coding coding) {
    const cv::Mat bgr = sceneFrame();
    std::vector<std::uint8_t> raw;
    sim::encodeFrame(bgr, coding, raw);
    std::vector<std::uint8_t> rgb(bgr.total() * 3);
    for (auto _ : st) {
        sim::decodeToRgb(raw.data(), coding, bgr.cols, bgr.rows, rgb.data());
        benchmark::DoNotOptimize(rgb.data());
    }
}
BENCHMARK_CAPTURE(BM_DecodeToRgb, yuv411, sim::Coding::YUV411)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeToRgb, yuv422, sim::Coding::YUV422)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeToRgb, mono8, sim::Coding::MONO8)->Unit(benchmark::kMillisecond);

// A whole frame as the program takes it: AcquireImage (render and code) then getRGB.
void BM_CameraFrame(benchmark::State& st) {
    sim::reset();
    sim::setPacing(false);
    C1394Camera cam;
    if (cam.InitCamera(0) != 0 || cam.SetVideoFormat(0) != 0 || cam.SetVideoMode(2) != 0 ||
        cam.SetVideoFrameRate(4) != 0 || cam.StartImageAcquisition() != 0) {
        st.SkipWithError("camera did not start");
        return;
    }
    std::vector<unsigned char> rgb(640 * 480 * 3);
    for (auto _ : st) {
        if (cam.AcquireImage() != 0 || cam.getRGB(rgb.data(), rgb.size()) != 0) {
            st.SkipWithError("frame failed");
            break;
        }
        benchmark::DoNotOptimize(rgb.data());
    }
    // The call log grows by two entries a frame; start the next run clean.
    sim::reset();
}
BENCHMARK(BM_CameraFrame)->Unit(benchmark::kMillisecond);

} // namespace
