#include "tests/bgmodels/footage.h"

#include <algorithm>
#include <mutex>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

namespace footage {

namespace {

const cv::Size kSize(640, 480);

struct Cache {
    std::mutex mutex;
    std::vector<cv::Mat> frames;
    bool exhausted = false; // the clip ended or could not be opened
};

Cache& cache() {
    static Cache c;
    return c;
}

} // namespace

#ifndef BGR_VTEST_PATH
#error "BGR_VTEST_PATH: the build gives the footage's path (CMake variable BGR_VTEST_PATH)"
#endif

const char* vtestPath() {
    return BGR_VTEST_PATH;
}

std::vector<cv::Mat> vtestFrames(int n) {
    Cache& c = cache();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (static_cast<int>(c.frames.size()) < n && !c.exhausted) {
        // Decode from the start again: seeking is unreliable in some codecs.
        cv::VideoCapture cap(vtestPath());
        std::vector<cv::Mat> frames;
        cv::Mat raw;
        while (cap.isOpened() && static_cast<int>(frames.size()) < n && cap.read(raw)) {
            if (raw.empty() || raw.type() != CV_8UC3)
                break;
            cv::Mat sized;
            cv::resize(raw, sized, kSize, 0, 0, cv::INTER_LINEAR);
            frames.push_back(sized);
        }
        if (static_cast<int>(frames.size()) < n)
            c.exhausted = true;
        if (frames.size() > c.frames.size())
            c.frames = std::move(frames);
    }
    const std::size_t count = std::min<std::size_t>(c.frames.size(), std::max(n, 0));
    return std::vector<cv::Mat>(c.frames.begin(), c.frames.begin() + count);
}

} // namespace footage
