// The Gaussian mixture against OpenCV's implementation of the same paper
// (cv::bgsegm::createBackgroundSubtractorMOG) on real footage, with the settings both share.
#include <cstdio>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/bgsegm.hpp>
#include <opencv2/core.hpp>

#include "bgmodels/bgmodels.h"
#include "bgmodels/program_params.h"
#include "tests/bgmodels/footage.h"

namespace {

constexpr int kFrames = 200;
constexpr int kWarmUp = 50;
constexpr int kHistory = 200;
constexpr int kMixtures = 5;
constexpr double kBackgroundRatio = 0.7;

struct PeerCase {
    double varianceInit;
    double minAgreement; // identical mask pixels, averaged over the scored frames
    double minRecall;    // of the peer's foreground pixels, the share ours also finds
};

TEST(GaussianMixturePeer, AgreesWithBgsegmMogOnFootage) {
    const std::vector<cv::Mat> frames = footage::vtestFrames(kFrames);
    if (frames.size() < static_cast<std::size_t>(kFrames))
        GTEST_SKIP() << "vtest footage not available: " << footage::vtestPath();

    // The peer's masks, once; noiseSigma 0 selects its own default.
    auto peer = cv::bgsegm::createBackgroundSubtractorMOG(kHistory, kMixtures, kBackgroundRatio, 0);
    std::vector<cv::Mat> peerMasks;
    cv::Mat mask;
    for (const cv::Mat& f : frames) {
        peer->apply(f, mask);
        peerMasks.push_back(mask.clone());
    }

    // No minArea: the peer drops no small regions. weight_init stays the program's.
    const std::vector<PeerCase> cases = {{225.0, 0.93, 0.93}, {900.0, 0.96, 0.93}};
    for (const PeerCase& c : cases) {
        bgm::GaussBGStatModelParams params = bgm::programGaussParams();
        params.win_size = kHistory;
        params.n_gauss = kMixtures;
        params.bg_threshold = kBackgroundRatio;
        params.std_threshold = 2.5;
        params.minArea = 0.0;
        params.variance_init = c.varianceInit;
        auto ours = bgm::createGaussianBGModel(frames[0], params);
        double agreement = 0, both = 0, theirs = 0, mine = 0;
        int scored = 0;
        for (int i = 1; i < kFrames; ++i) {
            ours->apply(frames[i], mask);
            if (i < kWarmUp)
                continue;
            const cv::Mat& p = peerMasks[i];
            agreement += static_cast<double>(cv::countNonZero(mask == p)) / mask.total();
            both += cv::countNonZero(mask & p);
            theirs += cv::countNonZero(p);
            mine += cv::countNonZero(mask);
            ++scored;
        }
        agreement /= scored;
        const double recall = theirs > 0 ? both / theirs : 1.0;
        std::printf("variance_init %.0f: identical pixels %.4f, peer's foreground found %.3f, "
                    "foreground share ours %.4f, peer %.4f\n",
                    c.varianceInit, agreement, recall, mine / (scored * mask.total()),
                    theirs / (scored * mask.total()));
        EXPECT_GE(agreement, c.minAgreement) << "variance_init " << c.varianceInit;
        EXPECT_GE(recall, c.minRecall) << "variance_init " << c.varianceInit;
        EXPECT_GT(theirs, 0) << "the footage has moving people";
    }
}

} // namespace
