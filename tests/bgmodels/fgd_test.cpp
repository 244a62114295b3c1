// Behaviour of the FGD model on small synthetic frames, its refusals, and agreement of the
// fast form with the plain reference form on scenes and real footage.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "bgmodels/bgmodels.h"
#include "bgmodels/common.h"
#include "bgmodels/fgd/levels.h"
#include "bgmodels/program_params.h"
#include "scene/scene.h"
#include "tests/bgmodels/fgd_reference.h"
#include "tests/bgmodels/footage.h"

namespace {

// A still, textured 64 x 48 background (fixed seed) with no noise.
cv::Mat texturedBackground() {
    cv::Mat bg(48, 64, CV_8UC3);
    cv::RNG rng(7);
    rng.fill(bg, cv::RNG::UNIFORM, cv::Scalar(60, 60, 60), cv::Scalar(120, 120, 120));
    cv::GaussianBlur(bg, bg, cv::Size(5, 5), 0);
    return bg;
}

const cv::Rect kSquare(24, 16, 12, 12);

double fraction(const cv::Mat& mask, const cv::Rect& r) {
    return cv::countNonZero(mask(r)) / static_cast<double>(r.area());
}

double fractionOutside(const cv::Mat& mask, const cv::Rect& r) {
    cv::Mat m = mask.clone();
    m(r).setTo(0);
    return cv::countNonZero(m) / static_cast<double>(mask.total() - r.area());
}

// Learns frame for n frames.
void learn(bgm::BGStatModel& model, const cv::Mat& frame, int n) {
    cv::Mat mask;
    for (int i = 0; i < n; ++i)
        model.apply(frame, mask);
}

TEST(FgdModel, SquareOverLearntBackgroundIsForegroundUntilLearnt) {
    const cv::Mat bg = texturedBackground();
    auto model = bgm::createFGDStatModel(bg, bgm::programFGDParams());
    learn(*model, bg, 40);
    cv::Mat mask;
    model->apply(bg, mask);
    EXPECT_EQ(cv::countNonZero(mask), 0) << "a still learnt background must be background";

    cv::Mat withSquare = bg.clone();
    withSquare(kSquare).setTo(cv::Scalar(200, 40, 160));
    for (int i = 0; i < 5; ++i) {
        model->apply(withSquare, mask);
        EXPECT_EQ(fraction(mask, kSquare), 1.0) << "frame " << i << " after the square appeared";
        EXPECT_EQ(fractionOutside(mask, kSquare), 0.0) << "frame " << i;
    }
    // The square stays: a once-off change makes its colour the background.
    int learntAt = -1;
    for (int i = 5; i < 300 && learntAt < 0; ++i) {
        model->apply(withSquare, mask);
        if (cv::countNonZero(mask) == 0)
            learntAt = i;
    }
    ASSERT_GE(learntAt, 0) << "the square was never learnt";
    EXPECT_GT(learntAt, 20) << "learnt implausibly fast";
    learn(*model, withSquare, 5);
    model->apply(withSquare, mask);
    EXPECT_EQ(cv::countNonZero(mask), 0);
    cv::Mat diff;
    cv::absdiff(model->background()(kSquare), withSquare(kSquare), diff);
    EXPECT_EQ(cv::countNonZero(diff.reshape(1)), 0) << "background must take the square";
    EXPECT_TRUE(model->stateIsFinite());
}

TEST(FgdModel, SwayingTextureIsLearntThroughCooccurrences) {
    const cv::Mat bg = texturedBackground();
    const cv::Rect sway(4, 4, 20, 20);
    cv::Mat a = bg.clone(), b = bg.clone();
    a(sway).setTo(cv::Scalar(40, 150, 40));
    b(sway).setTo(cv::Scalar(90, 200, 100));
    auto model = bgm::createFGDStatModel(a, bgm::programFGDParams());
    cv::Mat mask;
    model->apply(b, mask);
    EXPECT_GT(fraction(mask, sway), 0.9) << "unseen motion must be foreground";
    for (int i = 0; i < 80; ++i)
        model->apply(i % 2 ? b : a, mask);
    EXPECT_EQ(fraction(mask, sway), 0.0) << "the alternation must be learnt as background";

    // A square in the still part is still detected while the texture sways.
    cv::Mat aSq = a.clone(), bSq = b.clone();
    aSq(kSquare).setTo(cv::Scalar(220, 30, 30));
    bSq(kSquare).setTo(cv::Scalar(220, 30, 30));
    model->apply(bSq, mask);
    EXPECT_EQ(fraction(mask, sway), 0.0);
    EXPECT_EQ(fraction(mask, kSquare), 1.0);
    model->apply(aSq, mask);
    EXPECT_EQ(fraction(mask, kSquare), 1.0);
}

TEST(FgdModel, GlobalChangeOverHalfThePictureIsRelearnt) {
    const cv::Mat bg = texturedBackground();
    auto model = bgm::createFGDStatModel(bg, bgm::programFGDParams());
    learn(*model, bg, 40);
    cv::Mat changed = bg.clone();
    const cv::Rect left(0, 0, 40, 48); // 62 % of the picture
    changed(left) += cv::Scalar(70, 70, 70);
    cv::Mat mask;
    model->apply(changed, mask);
    EXPECT_EQ(fraction(mask, left), 1.0);
    EXPECT_EQ(fractionOutside(mask, left), 0.0);
    int learntAt = -1;
    for (int i = 1; i < 400 && learntAt < 0; ++i) {
        model->apply(changed, mask);
        if (cv::countNonZero(mask) == 0)
            learntAt = i;
    }
    EXPECT_GE(learntAt, 0) << "the changed half was never learnt";
    cv::Mat diff;
    cv::absdiff(model->background(), changed, diff);
    double maxDiff = 0;
    cv::minMaxLoc(diff.reshape(1), nullptr, &maxDiff);
    EXPECT_LE(maxDiff, 2.0) << "background must follow the change";
}

TEST(FgdModel, LearningRateContract) {
    const cv::Mat bg = texturedBackground();
    cv::Mat withSquare = bg.clone();
    withSquare(kSquare).setTo(cv::Scalar(200, 40, 160));
    auto model = bgm::createFGDStatModel(bg, bgm::programFGDParams());
    learn(*model, bg, 40);
    cv::Mat mask;

    // 0: the mask is computed but nothing is learnt, however long.
    const cv::Mat bgBefore = model->background().clone();
    for (int i = 0; i < 300; ++i) {
        model->apply(withSquare, mask, 0);
        ASSERT_EQ(fraction(mask, kSquare), 1.0) << "frozen frame " << i;
    }
    EXPECT_EQ(cv::norm(bgBefore, model->background(), cv::NORM_INF), 0);

    // 1: relearnt from this frame: all background, and the square is the background now.
    model->apply(withSquare, mask, 1);
    EXPECT_EQ(cv::countNonZero(mask), 0);
    EXPECT_EQ(cv::norm(model->background(), withSquare, cv::NORM_INF), 0);
    model->apply(bg, mask);
    EXPECT_GT(fraction(mask, kSquare), 0.9) << "square removed after relearning is a change";

    // In (0, 1): the rate replaces the model's own; a fast rate learns the square sooner.
    auto slow = bgm::createFGDStatModel(bg, bgm::programFGDParams());
    auto fast = bgm::createFGDStatModel(bg, bgm::programFGDParams());
    learn(*slow, bg, 40);
    learn(*fast, bg, 40);
    int slowAt = -1, fastAt = -1;
    for (int i = 0; i < 400 && (slowAt < 0 || fastAt < 0); ++i) {
        slow->apply(withSquare, mask);
        if (slowAt < 0 && cv::countNonZero(mask) == 0)
            slowAt = i;
        fast->apply(withSquare, mask, 0.1);
        if (fastAt < 0 && cv::countNonZero(mask) == 0)
            fastAt = i;
    }
    ASSERT_GE(fastAt, 0);
    ASSERT_GE(slowAt, 0);
    EXPECT_LT(fastAt, slowAt);
}

TEST(FgdModel, RefusesBadFramesAndLeavesTheModelAsItWas) {
    const cv::Mat bg = texturedBackground();
    cv::Mat withSquare = bg.clone();
    withSquare(kSquare).setTo(cv::Scalar(200, 40, 160));
    auto model = bgm::createFGDStatModel(bg, bgm::programFGDParams());
    auto twin = bgm::createFGDStatModel(bg, bgm::programFGDParams());
    learn(*model, bg, 30);
    learn(*twin, bg, 30);

    struct Case {
        const char* name;
        cv::Mat frame;
        double rate;
    };
    const Case cases[] = {
        {"empty", cv::Mat(), -1},
        {"grey", cv::Mat(48, 64, CV_8UC1, cv::Scalar(9)), -1},
        {"16-bit", cv::Mat(48, 64, CV_16UC3, cv::Scalar::all(9)), -1},
        {"4 channels", cv::Mat(48, 64, CV_8UC4, cv::Scalar::all(9)), -1},
        {"other size", cv::Mat(47, 64, CV_8UC3, cv::Scalar::all(9)), -1},
        {"rate NaN", withSquare, std::numeric_limits<double>::quiet_NaN()},
        {"rate above 1", withSquare, 1.5},
    };
    cv::Mat mask(3, 3, CV_8UC1, cv::Scalar(7));
    for (const Case& c : cases) {
        EXPECT_THROW(model->apply(c.frame, mask, c.rate), cv::Exception) << c.name;
        EXPECT_EQ(mask.size(), cv::Size(3, 3)) << c.name << ": mask written by a refused update";
    }
    // The refused updates left no trace: both models go on identically.
    cv::Mat m1, m2;
    for (int i = 0; i < 120; ++i) {
        model->apply(withSquare, m1);
        twin->apply(withSquare, m2);
        ASSERT_EQ(cv::norm(m1, m2, cv::NORM_INF), 0) << "frame " << i;
    }
    EXPECT_EQ(cv::norm(model->background(), twin->background(), cv::NORM_INF), 0);

    try {
        model->apply(cv::Mat(47, 64, CV_8UC3), m1);
    } catch (const cv::Exception& e) {
        EXPECT_NE(std::string(e.what()).find("size"), std::string::npos) << e.what();
    }
}

TEST(FgdModel, RefusesInvalidParameters) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name; // also what the message must mention
        void (*spoil)(bgm::FGDStatModelParams&, float);
    };
    const Case cases[] = {
        {"N1c", [](bgm::FGDStatModelParams& p, float) { p.N1c = 26; }},
        {"N1cc", [](bgm::FGDStatModelParams& p, float) { p.N1cc = 41; }},
        {"N1c", [](bgm::FGDStatModelParams& p, float) { p.N1c = 0; }},
        {"N2c", [](bgm::FGDStatModelParams& p, float) { p.N2c = -1; }},
        {"N2cc", [](bgm::FGDStatModelParams& p, float) { p.N2cc = 0; }},
        {"N2cc", [](bgm::FGDStatModelParams& p, float) { p.N2cc = 256; }},
        {"Lc", [](bgm::FGDStatModelParams& p, float) { p.Lc = 0; }},
        {"Lc", [](bgm::FGDStatModelParams& p, float) { p.Lc = 257; }},
        {"Lcc", [](bgm::FGDStatModelParams& p, float) { p.Lcc = -64; }},
        {"alpha1", [](bgm::FGDStatModelParams& p, float) { p.alpha1 = 0; }},
        {"alpha2", [](bgm::FGDStatModelParams& p, float) { p.alpha2 = 1.01f; }},
        {"alpha3", [](bgm::FGDStatModelParams& p, float n) { p.alpha3 = n; }},
        {"minArea", [](bgm::FGDStatModelParams& p, float) { p.minArea = -1; }},
        {"T", [](bgm::FGDStatModelParams& p, float) { p.T = 0; }},
        {"T", [](bgm::FGDStatModelParams& p, float n) { p.T = n; }},
        {"delta", [](bgm::FGDStatModelParams& p, float) { p.delta = -2; }},
        {"delta", [](bgm::FGDStatModelParams& p, float n) { p.delta = n; }},
    };
    const cv::Mat frame = texturedBackground();
    for (const Case& c : cases) {
        bgm::FGDStatModelParams p = bgm::programFGDParams();
        c.spoil(p, nan);
        try {
            bgm::createFGDStatModel(frame, p);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const cv::Exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.name), std::string::npos)
                << c.name << ": " << e.what();
        }
    }
    EXPECT_THROW(bgm::createFGDStatModel(cv::Mat(), bgm::programFGDParams()), cv::Exception);
    EXPECT_THROW(bgm::createFGDStatModel(cv::Mat(4, 4, CV_8UC1), bgm::programFGDParams()),
                 cv::Exception);
    bgm::FGDStatModelParams edge = bgm::programFGDParams();
    edge.alpha1 = edge.alpha2 = edge.alpha3 = 1;
    edge.Lc = edge.Lcc = 256;
    edge.N1c = edge.N2c = 1;
    edge.minArea = 0;
    EXPECT_NO_THROW(bgm::createFGDStatModel(frame, edge)) << "the bounds themselves are valid";
}

TEST(FgdModel, LongSettledPixelsKeepAFiniteState) {
    cv::Mat a(16, 16, CV_8UC3, cv::Scalar(90, 90, 90));
    cv::Mat b = a.clone();
    b(cv::Rect(4, 4, 6, 6)).setTo(cv::Scalar(200, 200, 200));
    auto model = bgm::createFGDStatModel(a, bgm::programFGDParams());
    fgdref::FGDReference ref(a, bgm::programFGDParams());
    cv::Mat mask;
    for (int i = 0; i < 3000; ++i) {
        const cv::Mat& f = (i < 2500 || (i / 7) % 2) ? a : b;
        model->apply(f, mask);
        ref.apply(f, mask);
    }
    EXPECT_TRUE(model->stateIsFinite());
    EXPECT_TRUE(ref.stateIsFinite());
}

// Compares the fast form with the reference over a sequence of frames.
struct Agreement {
    long pixels = 0, maskDiffer = 0, bgOff = 0, refForeground = 0;
};

template <class Render>
Agreement compareWithReference(int frames, const Render& render, int threads) {
    const int savedThreads = cv::getNumThreads();
    cv::setNumThreads(threads);
    cv::Mat frame;
    render(0, frame);
    auto fast = bgm::createFGDStatModel(frame, bgm::programFGDParams());
    fgdref::FGDReference ref(frame, bgm::programFGDParams());
    Agreement a;
    cv::Mat m1, m2, d;
    for (int i = 1; i < frames; ++i) {
        render(i, frame);
        fast->apply(frame, m1);
        ref.apply(frame, m2);
        a.pixels += static_cast<long>(m1.total());
        a.maskDiffer += cv::countNonZero(m1 != m2);
        a.refForeground += cv::countNonZero(m2);
        cv::absdiff(fast->background(), ref.background(), d);
        cv::Mat off;
        cv::compare(d.reshape(1), 1, off, cv::CMP_GT);
        a.bgOff += cv::countNonZero(off);
    }
    cv::setNumThreads(savedThreads);
    return a;
}

void expectAgreement(const Agreement& a, const std::string& what) {
    ASSERT_GT(a.pixels, 0);
    std::printf("%s: %ld of %ld mask pixels differ, %ld background values off by more than 1, "
                "%ld foreground pixels in the reference\n",
                what.c_str(), a.maskDiffer, a.pixels, a.bgOff, a.refForeground);
    EXPECT_GT(a.refForeground, a.pixels / 1000) << what << ": too little foreground to compare";
    EXPECT_LE(a.maskDiffer, a.pixels / 1000) << what << ": mask pixels differing";
    EXPECT_LE(a.bgOff, 3 * a.pixels / 1000) << what << ": background values off by more than 1";
}

class FgdAgreement : public ::testing::TestWithParam<std::tuple<std::string, int>> {};

TEST_P(FgdAgreement, FastFormAgreesWithReference) {
    const std::string source = std::get<0>(GetParam());
    const int threads = std::get<1>(GetParam());
    Agreement a;
    if (source == "vtest") {
        const std::vector<cv::Mat> frames = footage::vtestFrames(60);
        if (frames.size() < 60)
            GTEST_SKIP() << "footage not available: " << footage::vtestPath();
        a = compareWithReference(
            60, [&](int i, cv::Mat& f) { f = frames[i]; }, threads);
    } else {
        const scene::Scene sc(source, 640, 480, 3);
        cv::Mat truth;
        a = compareWithReference(
            80, [&](int i, cv::Mat& f) { sc.render(i, f, truth); }, threads);
    }
    expectAgreement(a, source);
}

INSTANTIATE_TEST_SUITE_P(SourcesAndThreads, FgdAgreement,
                         ::testing::Combine(::testing::Values("still", "dynamic", "vtest"),
                                            ::testing::Values(1, 0)),
                         [](const auto& info) {
                             return std::get<0>(info.param) +
                                    (std::get<1>(info.param) == 1 ? "_serial" : "_parallel");
                         });

// The learning-rate contract against the reference: own rates, a given rate, frozen, and
// relearning from a frame in the middle of a sequence, when the tables are full of history.
TEST(FgdModel, LearningRatesAgreeWithReference) {
    const scene::Scene sc("dynamic", 640, 480, 9);
    cv::Mat frame, truth;
    sc.render(0, frame, truth);
    auto fast = bgm::createFGDStatModel(frame, bgm::programFGDParams());
    fgdref::FGDReference ref(frame, bgm::programFGDParams());
    Agreement a;
    cv::Mat m1, m2;
    for (int i = 1; i < 70; ++i) {
        const double rate = i == 30 ? 1.0 : (i >= 40 && i < 45) ? 0.0 : (i >= 50) ? 0.05 : -1.0;
        sc.render(i, frame, truth);
        fast->apply(frame, m1, rate);
        ref.apply(frame, m2, rate);
        a.pixels += static_cast<long>(m1.total());
        a.maskDiffer += cv::countNonZero(m1 != m2);
        a.refForeground += cv::countNonZero(m2);
        if (i == 30) {
            EXPECT_EQ(cv::countNonZero(m1), 0) << "relearning gives an empty mask";
        }
    }
    expectAgreement(a, "learning rates");
}

// Pixels that keep showing new colours fill their tables past the reserved entries to the end,
// where the last entry is replaced: the fast form must still agree with the reference.
TEST(FgdModel, FullTablesAgreeWithReference) {
    cv::Mat palette(1, 30, CV_8UC3);
    for (int i = 0; i < 30; ++i)
        palette.at<cv::Vec3b>(0, i) = cv::Vec3b(8 * i, (37 * i) % 256, (91 * i) % 256);
    cv::RNG rng(11);
    cv::Mat frame(24, 37, CV_8UC3); // rows of eight pixels and a shorter rest
    // Each picture is shown twice, so that the colour tables learn too, not only the
    // co-occurrences.
    auto render = [&](int i, cv::Mat& f) {
        if (i % 2 == 0)
            for (int y = 0; y < frame.rows; ++y)
                for (int x = 0; x < frame.cols; ++x)
                    frame.at<cv::Vec3b>(y, x) = palette.at<cv::Vec3b>(0, rng.uniform(0, 30));
        f = frame.clone();
    };
    const Agreement a = compareWithReference(300, render, 0);
    expectAgreement(a, "full tables");
}

// The model takes its memory once: at 640 x 480 with the program's tables at most 150 MB, and
// no more while pictures of new colours fill every table until the pools run out.
TEST(FgdModel, StateIsBoundedAndTakenWhenMade) {
    cv::Mat frame(480, 640, CV_8UC3);
    cv::RNG rng(3);
    rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
    auto model = bgm::createFGDStatModel(frame, bgm::programFGDParams());
    const std::size_t made = model->stateBytes();
    EXPECT_LE(made, std::size_t(150'000'000));
    cv::Mat mask;
    for (int i = 0; i < 50; ++i) {
        rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
        model->apply(frame, mask);
    }
    EXPECT_EQ(model->stateBytes(), made);
    EXPECT_TRUE(model->stateIsFinite());
    // Known before the model is made, and at a larger size at most in proportion to the pixels.
    EXPECT_EQ(bgm::detail::fgdStateBytes(frame.size(), bgm::programFGDParams()), made);
    EXPECT_LE(bgm::detail::fgdStateBytes(cv::Size(1280, 960), bgm::programFGDParams()), 4 * made);
}

// A picture whose state is larger than the memory available is refused with a message naming
// its size and the bytes, instead of running the system out of memory or throwing bad_alloc.
// The frame itself is allocated but never written.
TEST(FgdModel, RefusesAPictureWhoseStateDoesNotFitInMemory) {
    const std::size_t available = bgm::availableMemoryBytes();
    if (available == 0)
        GTEST_SKIP() << "the memory available is not known here";
    const int width = 8192;
    int height = 4320;
    while (bgm::detail::fgdStateBytes(cv::Size(width, height), bgm::programFGDParams()) <=
           available)
        height *= 2;
    if (std::size_t(3) * width * height > (std::size_t(4) << 30))
        GTEST_SKIP() << "the frame itself would take more than 4 GB";
    const cv::Mat frame(height, width, CV_8UC3);
    const std::string size = cv::format("%dx%d", width, height);
    const std::string bytes =
        cv::format("%zu bytes", bgm::detail::fgdStateBytes(frame.size(), bgm::programFGDParams()));
    try {
        bgm::createFGDStatModel(frame, bgm::programFGDParams());
        FAIL() << "a " << size << " model was made";
    } catch (const cv::Exception& e) {
        EXPECT_NE(e.msg.find(size), std::string::npos) << e.msg;
        EXPECT_NE(e.msg.find(bytes), std::string::npos) << e.msg;
    }
}

// With the program's clean-up, with the morphology alone (no labelling) and with none: which
// bands may be learnt while the mask is cleaned depends on it. One thread, several, and a count
// that changes from one update to the next (the threads' share of the bands follows it).
TEST(FgdModel, MaskDoesNotDependOnThreadCount) {
    std::vector<cv::Mat> frames = footage::vtestFrames(40);
    if (frames.size() < 40) {
        const scene::Scene sc("dynamic", 640, 480, 5);
        frames.resize(40);
        cv::Mat truth;
        for (int i = 0; i < 40; ++i)
            sc.render(i, frames[i], truth);
    }
    bgm::FGDStatModelParams morphOnly = bgm::programFGDParams(), none = bgm::programFGDParams();
    morphOnly.perform_morphing = 2;
    morphOnly.is_obj_without_holes = 0;
    morphOnly.minArea = 0;
    none.perform_morphing = 0;
    none.is_obj_without_holes = 0;
    none.minArea = 0;
    const std::pair<const char*, bgm::FGDStatModelParams> settings[] = {
        {"program", bgm::programFGDParams()},
        {"morphology only", morphOnly},
        {"no clean-up", none}};
    const int savedThreads = cv::getNumThreads();
    const int many = std::max(4, savedThreads);
    const std::vector<int> threads[3] = {{1}, {many}, {many, 3, 1, 2, many, many, 5}};
    for (const auto& [what, params] : settings) {
        std::vector<cv::Mat> masks[3];
        cv::Mat bgs[3];
        for (int run = 0; run < 3; ++run) {
            const std::vector<int>& counts = threads[run];
            auto model = bgm::createFGDStatModel(frames[0], params);
            cv::Mat mask;
            for (std::size_t i = 1; i < frames.size(); ++i) {
                cv::setNumThreads(counts[i % counts.size()]);
                model->apply(frames[i], mask);
                masks[run].push_back(mask.clone());
            }
            bgs[run] = model->background().clone();
        }
        cv::setNumThreads(savedThreads);
        for (int run = 1; run < 3; ++run) {
            for (std::size_t i = 0; i < masks[0].size(); ++i)
                ASSERT_EQ(cv::norm(masks[0][i], masks[run][i], cv::NORM_INF), 0)
                    << what << ", run " << run << ", frame " << i + 1;
            EXPECT_EQ(cv::norm(bgs[0], bgs[run], cv::NORM_INF), 0) << what << ", run " << run;
        }
    }
}

// The model's code for wider instruction sets must give what its baseline code gives, to the
// bit: real footage, and a scene of a size that leaves part groups at the row ends, with the
// learning rate changing between the model's own, a given one and none.
TEST(FgdModel, EveryCodeLevelGivesTheSameMasks) {
    using bgm::detail::CodeLevel;
    const std::vector<CodeLevel>& levels = bgm::detail::fgdCodeLevels();
    ASSERT_FALSE(levels.empty());
    ASSERT_EQ(levels.front(), bgm::detail::fgdBuiltLevels().front()) << "the baseline first";
    std::printf("code levels on this processor:");
    for (CodeLevel l : levels)
        std::printf(" %s", bgm::detail::codeLevelName(l));
    std::printf("\n");
    std::vector<cv::Mat> footageFrames = footage::vtestFrames(100);
    std::vector<cv::Mat> sceneFrames(60);
    const scene::Scene sc("dynamic", 150, 101, 7);
    cv::Mat truth;
    for (std::size_t i = 0; i < sceneFrames.size(); ++i)
        sc.render(static_cast<int>(i), sceneFrames[i], truth);
    const double rates[] = {-1, -1, -1, 0.3, -1, 0, -1};
    // The program's tables, and tables of three that are often full.
    bgm::FGDStatModelParams small = bgm::programFGDParams();
    small.N1c = small.N1cc = 2;
    small.N2c = small.N2cc = 3;
    for (const bgm::FGDStatModelParams& params : {bgm::programFGDParams(), small})
        for (const std::vector<cv::Mat>* frames : {&footageFrames, &sceneFrames}) {
            if (frames->size() < 2)
                continue; // no footage here: the scene alone
            std::vector<std::vector<cv::Mat>> masks(levels.size());
            std::vector<cv::Mat> bgs(levels.size());
            for (std::size_t v = 0; v < levels.size(); ++v) {
                auto model = bgm::detail::createFGDStatModelAt(levels[v], (*frames)[0], params);
                cv::Mat mask;
                for (std::size_t i = 1; i < frames->size(); ++i) {
                    model->apply((*frames)[i], mask, rates[i % 7]);
                    masks[v].push_back(mask.clone());
                }
                bgs[v] = model->background().clone();
            }
            for (std::size_t v = 1; v < levels.size(); ++v) {
                const std::string what = std::string(bgm::detail::codeLevelName(levels[v])) + ", " +
                                         std::to_string((*frames)[0].cols) + " wide, tables of " +
                                         std::to_string(params.N2c);
                for (std::size_t i = 0; i < masks[0].size(); ++i)
                    ASSERT_EQ(cv::norm(masks[0][i], masks[v][i], cv::NORM_INF), 0)
                        << what << ", frame " << i + 1;
                EXPECT_EQ(cv::norm(bgs[0], bgs[v], cv::NORM_INF), 0) << what;
            }
        }
}

// Models updated from inside a parallel loop (two cameras at once, say) get a nested loop,
// which runs its tasks one after another in a single call: the update must neither wait for
// tasks that never run at the same time nor give other masks.
TEST(FgdModel, UpdatesInsideAParallelLoopGiveTheSameMasks) {
    const scene::Scene sc("dynamic", 160, 120, 5);
    std::vector<cv::Mat> frames(25);
    cv::Mat truth;
    for (std::size_t i = 0; i < frames.size(); ++i)
        sc.render(static_cast<int>(i), frames[i], truth);
    auto alone = bgm::createFGDStatModel(frames[0], bgm::programFGDParams());
    std::vector<cv::Ptr<bgm::BGStatModel>> nested = {
        bgm::createFGDStatModel(frames[0], bgm::programFGDParams()),
        bgm::createFGDStatModel(frames[0], bgm::programFGDParams())};
    const int savedThreads = cv::getNumThreads();
    cv::setNumThreads(std::max(4, savedThreads));
    for (std::size_t i = 1; i < frames.size(); ++i) {
        cv::Mat expected, got[2];
        alone->apply(frames[i], expected);
        cv::parallel_for_(cv::Range(0, 2), [&](const cv::Range& r) {
            for (int m = r.start; m < r.end; ++m)
                nested[m]->apply(frames[i], got[m]);
        });
        for (int m = 0; m < 2; ++m)
            ASSERT_EQ(cv::norm(got[m], expected, cv::NORM_INF), 0)
                << "frame " << i << ", model " << m;
    }
    cv::setNumThreads(savedThreads);
}

} // namespace
