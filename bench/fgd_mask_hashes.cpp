// Prints a hash of every FGD mask and of the last background the model gives on three sources
// (the vtest footage and the synthetic scenes "still" and "dynamic", 640 x 480, the program's
// parameters), at every code level this processor runs and on several thread counts: one line
// per source, level and thread count. Two builds whose lines are equal give the same masks to
// the bit; the model's speed work is checked against an earlier build this way.
// Run: fgd_mask_hashes [FRAMES [THREADS...]]   (FRAMES default 300; THREADS default 1 2 5 0,
// 0 for all)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <opencv2/core/utility.hpp>

#include "bgmodels/bgmodels.h"
#include "bgmodels/fgd/levels.h"
#include "bgmodels/program_params.h"
#include "scene/scene.h"
#include "tests/bgmodels/footage.h"
#include "tests/bgmodels/mask_hash.h"

namespace {

std::vector<cv::Mat> sourceFrames(const std::string& source, int n) {
    if (source == "vtest")
        return footage::vtestFrames(n);
    const scene::Scene sc(source, 640, 480, 1);
    std::vector<cv::Mat> frames(n);
    cv::Mat truth;
    for (int i = 0; i < n; ++i)
        sc.render(i, frames[i], truth);
    return frames;
}

} // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 300;
    std::vector<int> threads;
    for (int i = 2; i < argc; ++i)
        threads.push_back(std::atoi(argv[i]));
    if (threads.empty())
        threads = {1, 2, 5, 0};
    if (frames < 2) {
        std::fprintf(stderr, "usage: fgd_mask_hashes [FRAMES [THREADS...]]   (FRAMES >= 2)\n");
        return 2;
    }
    for (const std::string source : {"vtest", "still", "dynamic"}) {
        const std::vector<cv::Mat> fr = sourceFrames(source, frames);
        if (static_cast<int>(fr.size()) < frames) {
            std::fprintf(stderr, "%s: only %zu frames\n", source.c_str(), fr.size());
            return 1;
        }
        for (const bgm::detail::CodeLevel& level : bgm::detail::fgdCodeLevels())
            for (int t : threads) {
                cv::setNumThreads(t > 0 ? t : cv::getNumberOfCPUs());
                auto model =
                    bgm::detail::createFGDStatModelAt(level, fr[0], bgm::programFGDParams());
                std::uint64_t masks = maskhash::kStart, bg = masks;
                long fg = 0;
                cv::Mat mask;
                for (int i = 1; i < frames; ++i) {
                    model->apply(fr[i], mask);
                    maskhash::add(masks, mask);
                    fg += cv::countNonZero(mask);
                }
                maskhash::add(bg, model->background());
                std::printf("%-8s %-9s threads %2d  masks %016llx  background %016llx  fg %ld\n",
                            source.c_str(), bgm::detail::codeLevelName(level), t,
                            static_cast<unsigned long long>(masks),
                            static_cast<unsigned long long>(bg), fg);
                std::fflush(stdout);
            }
    }
    return 0;
}
