// The Gaussian mixture model: behaviour on a known foreground, refused input, the
// learning-rate contract, and agreement with the plain reference form.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "bgmodels/bgmodels.h"
#include "bgmodels/program_params.h"
#include "scene/scene.h"
#include "tests/bgmodels/footage.h"
#include "tests/bgmodels/gmm_reference.h"

namespace {

using bgm::GaussBGStatModelParams;

const GaussBGStatModelParams kProgram = bgm::programGaussParams();
// A long window, where the two learning phases and the mixture ordering matter more.
const GaussBGStatModelParams kLongWindow = [] {
    GaussBGStatModelParams p = bgm::programGaussParams();
    p.win_size = 200;
    p.std_threshold = 2.5;
    p.minArea = 0.0;
    p.variance_init = 100.0;
    return p;
}();

// A textured background with fixed-seed sensor noise (sigma 2), frame `index`.
cv::Mat noisyBackground(cv::Size size, int index) {
    cv::Mat base(size, CV_8UC3);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
            base.at<cv::Vec3b>(y, x) =
                cv::Vec3b(static_cast<uchar>(60 + (x * 7) % 80), static_cast<uchar>(90 + y % 50),
                          static_cast<uchar>(120 + ((x + y) * 3) % 60));
    cv::Mat noise(size, CV_16SC3);
    cv::RNG rng(1000 + index);
    rng.fill(noise, cv::RNG::NORMAL, 0, 2);
    cv::Mat out;
    base.convertTo(out, CV_16SC3);
    out += noise;
    out.convertTo(out, CV_8UC3);
    return out;
}

double identicalFraction(const cv::Mat& a, const cv::Mat& b) {
    return static_cast<double>(cv::countNonZero(a == b)) / static_cast<double>(a.total());
}

int maxAbsDiff(const cv::Mat& a, const cv::Mat& b) {
    cv::Mat d;
    cv::absdiff(a, b, d);
    double mx = 0;
    cv::minMaxLoc(d.reshape(1), nullptr, &mx);
    return static_cast<int>(mx);
}

TEST(GaussianMixture, SquareIsForegroundUntilLearnt) {
    const cv::Size size(80, 60);
    const cv::Rect square(30, 20, 20, 20);
    const cv::Scalar squareColour(20, 220, 40);
    cv::Mat mask;
    auto model = bgm::createGaussianBGModel(noisyBackground(size, 0), kProgram);
    for (int i = 1; i < 30; ++i)
        model->apply(noisyBackground(size, i), mask);
    EXPECT_EQ(cv::countNonZero(mask), 0) << "a learnt noisy background is all background";

    auto withSquare = [&](int i) {
        cv::Mat f = noisyBackground(size, i);
        f(square).setTo(squareColour);
        return f;
    };
    model->apply(withSquare(30), mask);
    EXPECT_EQ(cv::countNonZero(mask(square)), square.area()) << "the new square is foreground";
    EXPECT_EQ(cv::countNonZero(mask), square.area()) << "nothing else is";
    EXPECT_EQ(cv::countNonZero(model->foreground() != mask), 0);

    for (int i = 31; i < 60; ++i)
        model->apply(withSquare(i), mask);
    EXPECT_EQ(cv::countNonZero(mask), 0) << "the square has been learnt as background";
    cv::Mat bg;
    model->getBackgroundImage(bg);
    ASSERT_EQ(bg.type(), CV_8UC3);
    ASSERT_EQ(bg.size(), size);
    const cv::Scalar learnt = cv::mean(bg(square));
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(learnt[c], squareColour[c], 1.0) << "channel " << c;
    EXPECT_TRUE(model->stateIsFinite());
}

TEST(GaussianMixture, SmallRegionsBelowMinAreaAreDropped) {
    const cv::Size size(80, 60);
    auto model = bgm::createGaussianBGModel(noisyBackground(size, 0), kProgram);
    cv::Mat mask;
    for (int i = 1; i < 20; ++i)
        model->apply(noisyBackground(size, i), mask);
    cv::Mat f = noisyBackground(size, 20);
    f(cv::Rect(5, 5, 3, 3)).setTo(cv::Scalar(255, 255, 255));   // box 9 < 15
    f(cv::Rect(40, 30, 4, 4)).setTo(cv::Scalar(255, 255, 255)); // box 16 >= 15
    model->apply(f, mask);
    EXPECT_EQ(cv::countNonZero(mask(cv::Rect(5, 5, 3, 3))), 0);
    EXPECT_EQ(cv::countNonZero(mask(cv::Rect(40, 30, 4, 4))), 16);
    EXPECT_EQ(cv::countNonZero(mask), 16);
}

// A pixel that never changes (a saturated one) keeps matching its own colour: its variance
// must not shrink to nothing (at once with a one-frame window, over ~150 frames with two).
TEST(GaussianMixture, ConstantPixelsStayBackground) {
    const cv::Mat white(24, 32, CV_8UC3, cv::Scalar(255, 255, 255));
    for (int window : {1, 2}) {
        GaussBGStatModelParams params = kProgram;
        params.win_size = window;
        auto model = bgm::createGaussianBGModel(white, params);
        cv::Mat mask;
        for (int i = 0; i < 400; ++i) {
            model->apply(white, mask);
            ASSERT_EQ(cv::countNonZero(mask), 0) << "win_size " << window << ", frame " << i;
        }
        EXPECT_TRUE(model->stateIsFinite());
    }
}

struct BadParams {
    const char* what;
    GaussBGStatModelParams params;
};

TEST(GaussianMixture, RefusesInvalidParameters) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    auto with = [](auto change) {
        GaussBGStatModelParams p = kProgram;
        change(p);
        return p;
    };
    const std::vector<BadParams> cases = {
        {"win_size", with([](auto& p) { p.win_size = 0; })},
        {"n_gauss", with([](auto& p) { p.n_gauss = 0; })},
        {"n_gauss", with([](auto& p) { p.n_gauss = bgm::kMaxGaussians + 1; })},
        {"bg_threshold", with([](auto& p) { p.bg_threshold = 0; })},
        {"bg_threshold", with([](auto& p) { p.bg_threshold = 1.5; })},
        {"bg_threshold", with([&](auto& p) { p.bg_threshold = nan; })},
        {"std_threshold", with([](auto& p) { p.std_threshold = 0; })},
        {"std_threshold", with([&](auto& p) { p.std_threshold = nan; })},
        {"std_threshold", with([&](auto& p) { p.std_threshold = inf; })},
        {"minArea", with([](auto& p) { p.minArea = -1; })},
        {"minArea", with([&](auto& p) { p.minArea = nan; })},
        {"weight_init", with([](auto& p) { p.weight_init = 0; })},
        {"weight_init", with([](auto& p) { p.weight_init = 1.01; })},
        {"weight_init", with([&](auto& p) { p.weight_init = nan; })},
        {"variance_init", with([](auto& p) { p.variance_init = 0; })},
        {"variance_init", with([&](auto& p) { p.variance_init = nan; })},
        {"variance_init", with([](auto& p) { p.variance_init = 1e300; })}, // beyond float
        // Positive as doubles, 0 as floats.
        {"weight_init", with([](auto& p) { p.weight_init = 1e-300; })},
        {"variance_init", with([](auto& p) { p.variance_init = 1e-300; })},
        {"std_threshold", with([](auto& p) { p.std_threshold = 1e200; })},
    };
    const cv::Mat frame(8, 8, CV_8UC3, cv::Scalar::all(100));
    for (const BadParams& c : cases) {
        try {
            bgm::createGaussianBGModel(frame, c.params);
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const cv::Exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.what), std::string::npos)
                << c.what << ": message \"" << e.what() << "\" does not name it";
        }
    }
    // The limits themselves are valid.
    GaussBGStatModelParams edge = kProgram;
    edge.win_size = 1;
    edge.n_gauss = bgm::kMaxGaussians;
    edge.bg_threshold = 1.0;
    edge.std_threshold = 0.1;
    edge.minArea = 0.0;
    edge.weight_init = 1.0;
    edge.variance_init = 0.01;
    EXPECT_NO_THROW(bgm::createGaussianBGModel(frame, edge));
    edge.n_gauss = 1;
    EXPECT_NO_THROW(bgm::createGaussianBGModel(frame, edge));
}

struct BadInput {
    const char* name;
    cv::Mat frame;
    double learningRate;
    const char* message;
};

TEST(GaussianMixture, RefusedUpdateLeavesModelUnchanged) {
    const cv::Size size(32, 24);
    EXPECT_THROW(bgm::createGaussianBGModel(cv::Mat(), kProgram), cv::Exception);
    EXPECT_THROW(bgm::createGaussianBGModel(cv::Mat(size, CV_8UC1, cv::Scalar(0)), kProgram),
                 cv::Exception);

    const std::vector<BadInput> cases = {
        {"empty", cv::Mat(), -1, "frame is empty"},
        {"grey", cv::Mat(size, CV_8UC1, cv::Scalar(9)), -1, "CV_8UC1"},
        {"4 channels", cv::Mat(size, CV_8UC4, cv::Scalar::all(9)), -1, "CV_8UC4"},
        {"float", cv::Mat(size, CV_32FC3, cv::Scalar::all(9)), -1, "CV_32FC3"},
        {"smaller", cv::Mat(16, 32, CV_8UC3, cv::Scalar::all(9)), -1, "32x16 differs"},
        {"larger", cv::Mat(24, 33, CV_8UC3, cv::Scalar::all(9)), -1, "33x24 differs"},
        {"rate above 1", noisyBackground(size, 5), 1.5, "learningRate"},
        {"rate NaN", noisyBackground(size, 5), std::nan(""), "learningRate"},
    };
    for (const BadInput& c : cases) {
        auto model = bgm::createGaussianBGModel(noisyBackground(size, 0), kProgram);
        auto twin = bgm::createGaussianBGModel(noisyBackground(size, 0), kProgram);
        cv::Mat mask, twinMask;
        model->apply(noisyBackground(size, 1), mask);
        twin->apply(noisyBackground(size, 1), twinMask);
        cv::Mat untouched(size, CV_8UC1, cv::Scalar(77));
        cv::Mat out = untouched.clone();
        try {
            model->apply(c.frame, out, c.learningRate);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const cv::Exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
                << c.name << ": message \"" << e.what() << "\"";
        }
        EXPECT_EQ(cv::countNonZero(out != untouched), 0) << c.name << ": mask written";
        // The refused frame left no trace: both models go on identically.
        for (int i = 2; i < 6; ++i) {
            cv::Mat f = noisyBackground(size, i);
            f(cv::Rect(4, 4, 8, 8)).setTo(cv::Scalar(0, 0, 250));
            model->apply(f, mask);
            twin->apply(f, twinMask);
            ASSERT_EQ(cv::countNonZero(mask != twinMask), 0) << c.name << ", frame " << i;
            ASSERT_EQ(maxAbsDiff(model->background(), twin->background()), 0) << c.name;
        }
    }
}

TEST(GaussianMixture, LearningRateZeroFreezesAndOneRelearns) {
    const cv::Size size(32, 24);
    auto model = bgm::createGaussianBGModel(noisyBackground(size, 0), kProgram);
    cv::Mat mask;
    for (int i = 1; i < 10; ++i)
        model->apply(noisyBackground(size, i), mask);
    const cv::Mat learnt = model->background().clone();

    // Frozen: a new object is foreground every time and never becomes background.
    cv::Mat object = noisyBackground(size, 10);
    object(cv::Rect(8, 8, 8, 8)).setTo(cv::Scalar(250, 0, 250));
    for (int i = 0; i < 20; ++i) {
        model->apply(object, mask, 0);
        ASSERT_EQ(cv::countNonZero(mask), 64) << "frozen update " << i;
    }
    EXPECT_EQ(maxAbsDiff(model->background(), learnt), 0);

    // Relearn: the frame becomes the whole background at once.
    model->apply(object, mask, 1);
    EXPECT_EQ(cv::countNonZero(mask), 0);
    EXPECT_EQ(maxAbsDiff(model->background(), object), 0);
    model->apply(noisyBackground(size, 11), mask);
    EXPECT_EQ(cv::countNonZero(mask(cv::Rect(8, 8, 8, 8))), 64)
        << "the object's absence is now the change";
}

// A rate in (0, 1) stands for the window: 1 / L given as a rate behaves as win_size L.
TEST(GaussianMixture, LearningRateActsAsWindowRate) {
    const cv::Size size(48, 32);
    GaussBGStatModelParams longer = kProgram;
    longer.win_size = 4;
    auto byWindow = bgm::createGaussianBGModel(noisyBackground(size, 0), longer);
    auto byRate = bgm::createGaussianBGModel(noisyBackground(size, 0), kProgram);
    auto own = bgm::createGaussianBGModel(noisyBackground(size, 0), kProgram);
    cv::Mat a, b, c;
    int differs = 0;
    for (int i = 1; i < 40; ++i) {
        cv::Mat f = noisyBackground(size, i);
        f(cv::Rect(i % 30, 8, 12, 12)).setTo(cv::Scalar(30, 200, 90)); // a moving block
        byWindow->apply(f, a);
        byRate->apply(f, b, 0.25);
        own->apply(f, c);
        ASSERT_EQ(cv::countNonZero(a != b), 0) << "frame " << i;
        ASSERT_EQ(maxAbsDiff(byWindow->background(), byRate->background()), 0) << "frame " << i;
        differs += cv::countNonZero(a != c);
    }
    EXPECT_GT(differs, 0) << "the rate was not used: the model's own window gave the same masks";
}

// Frames of one source for the reference comparisons.
struct Source {
    std::string name;
    std::vector<cv::Mat> frames;
};

std::vector<Source> comparisonSources(int n) {
    std::vector<Source> sources;
    for (const std::string& preset : {std::string("still"), std::string("dynamic")}) {
        scene::Scene s(preset);
        Source src{preset, {}};
        cv::Mat bgr, truth;
        // Start where objects are in view, and keep to the frames the reference can afford.
        for (int i = 0; i < n; ++i) {
            s.render(100 + i, bgr, truth);
            src.frames.push_back(bgr.clone());
        }
        sources.push_back(std::move(src));
    }
    Source vtest{"vtest", footage::vtestFrames(n)};
    if (!vtest.frames.empty())
        sources.push_back(std::move(vtest));
    return sources;
}

struct Schedule {
    const char* name;
    GaussBGStatModelParams params;
    std::vector<double> rates; // learning rate per frame, cycled
};

// The fast form against the plain one: masks at least 99.9 % identical on every frame,
// backgrounds within one level.
TEST(GaussianMixture, AgreesWithReferenceForm) {
    const int frames = 40;
    const std::vector<Source> sources = comparisonSources(frames);
    if (sources.size() < 3)
        ADD_FAILURE() << "vtest footage missing: " << footage::vtestPath();
    const std::vector<Schedule> schedules = {
        {"program", kProgram, {-1}},
        {"long window", kLongWindow, {-1}},
        {"caller's rates", kLongWindow, {-1, 0.05, 0.05, 0, 0.2, -1, 0.01}},
    };
    for (const Schedule& sch : schedules)
        for (const Source& src : sources) {
            SCOPED_TRACE(std::string(sch.name) + " on " + src.name);
            auto fast = bgm::createGaussianBGModel(src.frames[0], sch.params);
            gmmref::GaussianMixtureReference ref(src.frames[0], sch.params);
            double worst = 1;
            int worstBg = 0;
            cv::Mat fastMask, refMask;
            for (int i = 1; i < frames; ++i) {
                const double rate = sch.rates[i % sch.rates.size()];
                fast->apply(src.frames[i], fastMask, rate);
                ref.apply(src.frames[i], refMask, rate);
                worst = std::min(worst, identicalFraction(fastMask, refMask));
                worstBg = std::max(worstBg, maxAbsDiff(fast->background(), ref.background()));
            }
            EXPECT_GE(worst, 0.999);
            EXPECT_LE(worstBg, 1);
            EXPECT_TRUE(fast->stateIsFinite());
        }
}

// Long runs on a small picture: components die out (their weight decays to nothing over a
// hundred frames at the program's window) and their slots are taken again.
TEST(GaussianMixture, AgreesWithReferenceOverLongRuns) {
    const cv::Size size(64, 48);
    GaussBGStatModelParams three = kProgram;
    three.n_gauss = 3;
    for (const GaussBGStatModelParams& params : {kProgram, three}) {
        SCOPED_TRACE(cv::format("n_gauss %d", params.n_gauss));
        auto fast = bgm::createGaussianBGModel(noisyBackground(size, 0), params);
        gmmref::GaussianMixtureReference ref(noisyBackground(size, 0), params);
        cv::Mat fastMask, refMask;
        for (int i = 1; i < 300; ++i) {
            cv::Mat f = noisyBackground(size, i);
            // A block that moves, and every 50 frames a flash over the left half.
            f(cv::Rect((i * 3) % 50, 10 + (i / 7) % 20, 10, 10)).setTo(cv::Scalar(200, 30, 30));
            if (i % 50 < 3)
                f(cv::Rect(0, 0, 32, 48)) += cv::Scalar::all(60);
            fast->apply(f, fastMask);
            ref.apply(f, refMask);
            ASSERT_GE(identicalFraction(fastMask, refMask), 0.999) << "frame " << i;
            ASSERT_LE(maxAbsDiff(fast->background(), ref.background()), 1) << "frame " << i;
        }
    }
}

// Rows are independent, so the number of threads must not change a single pixel.
TEST(GaussianMixture, MaskDoesNotDependOnThreadCount) {
    const std::vector<Source> sources = comparisonSources(30);
    const int saved = cv::getNumThreads();
    for (const Source& src : sources) {
        std::vector<cv::Mat> masks[2];
        std::vector<cv::Mat> backgrounds[2];
        const int threads[2] = {1, std::max(4, saved)};
        for (int run = 0; run < 2; ++run) {
            cv::setNumThreads(threads[run]);
            auto model = bgm::createGaussianBGModel(src.frames[0], kProgram);
            cv::Mat mask;
            for (std::size_t i = 1; i < src.frames.size(); ++i) {
                model->apply(src.frames[i], mask);
                masks[run].push_back(mask.clone());
                backgrounds[run].push_back(model->background().clone());
            }
        }
        cv::setNumThreads(saved);
        for (std::size_t i = 0; i < masks[0].size(); ++i) {
            ASSERT_EQ(cv::countNonZero(masks[0][i] != masks[1][i]), 0)
                << src.name << ", frame " << i + 1;
            ASSERT_EQ(maxAbsDiff(backgrounds[0][i], backgrounds[1][i]), 0)
                << src.name << ", frame " << i + 1;
        }
    }
}

TEST(GaussianMixture, ReadsFrameViewsAndWorksWithoutMaskOutput) {
    const cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(1, 2, 3));
    auto model = bgm::createGaussianBGModel(frame, kProgram);
    EXPECT_EQ(model->background().type(), CV_8UC3);
    EXPECT_EQ(model->foreground().type(), CV_8UC1);
    EXPECT_EQ(model->foreground().size(), frame.size());
    // A frame view into a larger picture (non-continuous rows) is read row by row.
    cv::Mat big(500, 700, CV_8UC3, cv::Scalar(9, 9, 9));
    frame.copyTo(big(cv::Rect(10, 10, 640, 480)));
    cv::Mat mask;
    model->apply(big(cv::Rect(10, 10, 640, 480)), mask);
    EXPECT_EQ(cv::countNonZero(mask), 0);
    // No mask asked for: the update still happens, and foreground() has the result.
    cv::Mat changed = frame.clone();
    changed(cv::Rect(100, 100, 50, 50)).setTo(cv::Scalar(200, 200, 200));
    EXPECT_NO_THROW(model->apply(changed, cv::noArray()));
    EXPECT_EQ(cv::countNonZero(model->foreground()), 2500);
}

} // namespace
