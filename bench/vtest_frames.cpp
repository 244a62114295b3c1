// Writes the vtest footage as the model benchmarks take it (640 x 480, every frame) to
// DIR/0000.png, DIR/0001.png, ..., so that bgsegment can time the models on the same frames.
// Run: vtest_frames DIR   (DIR must exist)
#include <cstdio>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "tests/bgmodels/footage.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vtest_frames DIR\n");
        return 2;
    }
    const std::vector<cv::Mat> frames = footage::vtestFrames(100000);
    if (frames.empty()) {
        std::fprintf(stderr, "vtest_frames: cannot read %s\n", footage::vtestPath());
        return 1;
    }
    for (std::size_t i = 0; i < frames.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/%04zu.png", i);
        const std::string path = argv[1] + std::string(name);
        if (!cv::imwrite(path, frames[i])) {
            std::fprintf(stderr, "vtest_frames: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    std::printf("%zu frames\n", frames.size());
    return 0;
}
