// Writes the vtest footage as the model benchmarks take it (640 x 480, every frame; with SCALE 2,
// 1280 x 960) to DIR/0000.png, DIR/0001.png, ..., so that bgsegment can time the models on the
// same frames.
// Run: vtest_frames DIR [SCALE]   (DIR must exist; SCALE 1 or 2, default 1)
#include <cstdio>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "tests/bgmodels/footage.h"

int main(int argc, char** argv) {
    const std::string scaleArg = argc == 3 ? argv[2] : "1";
    if ((argc != 2 && argc != 3) || (scaleArg != "1" && scaleArg != "2")) {
        std::fprintf(stderr, "usage: vtest_frames DIR [SCALE]   (SCALE 1 or 2)\n");
        return 2;
    }
    const int scale = scaleArg == "2" ? 2 : 1;
    const std::vector<cv::Mat> frames = footage::vtestFrames(100000);
    if (frames.empty()) {
        std::fprintf(stderr, "vtest_frames: cannot read %s\n", footage::vtestPath());
        return 1;
    }
    cv::Mat big;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (scale != 1)
            cv::resize(frames[i], big, cv::Size(), scale, scale, cv::INTER_LINEAR);
        const cv::Mat& frame = scale != 1 ? big : frames[i];
        char name[32];
        std::snprintf(name, sizeof name, "/%04zu.png", i);
        const std::string path = argv[1] + std::string(name);
        if (!cv::imwrite(path, frame)) {
            std::fprintf(stderr, "vtest_frames: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    std::printf("%zu frames\n", frames.size());
    return 0;
}
