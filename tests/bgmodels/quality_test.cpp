// Segmentation quality on the synthetic scenes' exact ground truth: CDnet's F-measure of the
// two models, OpenCV's MOG2 and KNN with their defaults, and the one-sided running average.
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/background_segm.hpp>

#include "bgmodels/bgmodels.h"
#include "bgmodels/program_params.h"
#include "scene/scene.h"

namespace {

constexpr int kWarmUp = 100; // frames learnt before scoring starts
constexpr int kFrames = 400; // frames in all, the first included

// The program's model settings.
const bgm::FGDStatModelParams kFgd = bgm::programFGDParams();
const bgm::GaussBGStatModelParams kGauss = bgm::programGaussParams();
// The same mixture with a long window: with win_size 2 an object is learnt within two frames, so
// the program's settings say little about the model itself.
const bgm::GaussBGStatModelParams kGaussLong = [] {
    bgm::GaussBGStatModelParams p = bgm::programGaussParams();
    p.win_size = 200;
    p.std_threshold = 2.5;
    return p;
}();

// Pixel counts over all scored frames; truth 170 (undecided) is not scored.
struct Counts {
    double tp = 0, fp = 0, fn = 0, tn = 0;

    // Only 255 is foreground: MOG2's and KNN's shadow label (127) counts as background.
    void add(const cv::Mat& mask, const cv::Mat& truth) {
        const cv::Mat fg = mask == 255;
        const cv::Mat motion = truth == scene::kMotion;
        const cv::Mat still = truth == scene::kBackground;
        tp += cv::countNonZero(fg & motion);
        fn += cv::countNonZero(~fg & motion);
        fp += cv::countNonZero(fg & still);
        tn += cv::countNonZero(~fg & still);
    }

    double fMeasure() const { return tp > 0 ? 2 * tp / (2 * tp + fp + fn) : 0.0; }
};

// One method under test: primed with the first frame, then fed every later one.
struct Method {
    std::string name;
    std::function<std::function<void(const cv::Mat&, cv::Mat&)>(const cv::Mat&)> start;
};

std::function<void(const cv::Mat&, cv::Mat&)> subtractor(cv::Ptr<cv::BackgroundSubtractor> s,
                                                         const cv::Mat& first) {
    cv::Mat ignored;
    s->apply(first, ignored);
    return [s](const cv::Mat& frame, cv::Mat& mask) { s->apply(frame, mask); };
}

// The program's second method: grey by the RGB weighting of the B, G, R frame, a running
// average of weight 0.01 that starts as the first grey frame, and a one-sided margin of 10.
std::function<void(const cv::Mat&, cv::Mat&)> runningAverage(const cv::Mat& first) {
    struct State {
        cv::Mat acc, grey, bg;
    };
    auto st = std::make_shared<State>();
    cv::cvtColor(first, st->grey, cv::COLOR_RGB2GRAY);
    st->grey.convertTo(st->acc, CV_32F);
    return [st](const cv::Mat& frame, cv::Mat& mask) {
        cv::cvtColor(frame, st->grey, cv::COLOR_RGB2GRAY);
        cv::accumulateWeighted(st->grey, st->acc, 0.01);
        st->acc.convertTo(st->bg, CV_8U);
        cv::Mat diff;
        cv::subtract(st->bg, st->grey, diff, cv::noArray(), CV_16S);
        mask = diff > 10;
    };
}

std::vector<Method> methods() {
    return {
        {"FGD", [](const cv::Mat& f) { return subtractor(bgm::createFGDStatModel(f, kFgd), f); }},
        {"Gaussian mixture",
         [](const cv::Mat& f) { return subtractor(bgm::createGaussianBGModel(f, kGauss), f); }},
        {"Gaussian, L 200",
         [](const cv::Mat& f) { return subtractor(bgm::createGaussianBGModel(f, kGaussLong), f); }},
        {"MOG2",
         [](const cv::Mat& f) { return subtractor(cv::createBackgroundSubtractorMOG2(), f); }},
        {"KNN",
         [](const cv::Mat& f) { return subtractor(cv::createBackgroundSubtractorKNN(), f); }},
        {"running average", [](const cv::Mat& f) { return runningAverage(f); }},
    };
}

// F-measure of every method on one preset.
std::map<std::string, double> score(const std::string& preset) {
    const scene::Scene sc(preset);
    const std::vector<Method> all = methods();
    std::vector<std::function<void(const cv::Mat&, cv::Mat&)>> running;
    std::vector<Counts> counts(all.size());
    cv::Mat frame, truth, mask;
    sc.render(0, frame, truth);
    for (const Method& m : all)
        running.push_back(m.start(frame));
    for (int i = 1; i < kFrames; ++i) {
        sc.render(i, frame, truth);
        for (std::size_t k = 0; k < all.size(); ++k) {
            running[k](frame, mask);
            if (i >= kWarmUp)
                counts[k].add(mask, truth);
        }
    }
    std::map<std::string, double> f;
    for (std::size_t k = 0; k < all.size(); ++k) {
        f[all[k].name] = counts[k].fMeasure();
        std::printf("%-8s %-17s F %.3f  (TP %.0f FP %.0f FN %.0f)\n", preset.c_str(),
                    all[k].name.c_str(), f[all[k].name], counts[k].tp, counts[k].fp, counts[k].fn);
    }
    return f;
}

TEST(Quality, FMeasureOnScenePresets) {
    const std::map<std::string, double> still = score("still");
    const std::map<std::string, double> dynamic = score("dynamic");

    for (const auto& [name, f] : still) {
        EXPECT_GT(f, 0.0) << name << " on still finds nothing";
        EXPECT_GT(dynamic.at(name), 0.0) << name << " on dynamic finds nothing";
    }
    // FGD clearly beats the one-sided running average on both scenes.
    EXPECT_GE(still.at("FGD"), still.at("running average") + 0.25);
    EXPECT_GE(dynamic.at("FGD"), dynamic.at("running average") + 0.25);
    // and stays within reach of MOG2 on the still scene.
    EXPECT_GE(still.at("FGD"), still.at("MOG2") - 0.08);
    // The mixture with a long window is a detector of MOG2's class on the still scene.
    EXPECT_GE(still.at("Gaussian, L 200"), still.at("MOG2") - 0.10);
    EXPECT_GE(dynamic.at("Gaussian, L 200"), dynamic.at("running average") + 0.15);
}

} // namespace
