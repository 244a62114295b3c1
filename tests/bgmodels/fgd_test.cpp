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
#include "bgmodels/fgd/kernel.h"
#include "bgmodels/fgd/levels.h"
#include "bgmodels/fgd_detail.h"
#include "bgmodels/program_params.h"
#include "scene/scene.h"
#include "tests/bgmodels/fgd_reference.h"
#include "tests/bgmodels/footage.h"

namespace {

// A code level's group updates of the tables of kind D.
template <int D>
const bgm::detail::GroupKernels<D>& groupKernelsAt(const bgm::detail::CodeLevel& l) {
    if constexpr (D == 3)
        return bgm::detail::fgdKernelAt(l).colourGroup;
    else
        return bgm::detail::fgdKernelAt(l).coocGroup;
}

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

// One pixel's tables for the table tests: lane `lane` of group 0 of small tables.
template <int D> struct OneGroup {
    bgm::detail::GroupTables<D> tables;
    bgm::detail::TableState st;
    OneGroup(int entries, int reserved, double poolShare = 1.0)
        : tables(entries, reserved, 1, 1, poolShare) {
        st.reset(bgm::detail::kLanes);
    }
    bgm::detail::LaneTable<D> lane(int l) { return {tables, 0, l}; }
};

// The once-off change divides by 1 - Pb; on a settled pixel that is 0 and must be skipped.
TEST(FgdTable, OnceOffChangeOnSettledPixelStaysFinite) {
    using namespace bgm::detail;
    OneGroup<3> one(4, 4);
    const LaneTable<3> t = one.lane(0);
    t.q(0) = static_cast<std::uint16_t>(kUnit); // all of Pv on one colour that was hardly ever
    t.qb(0) = 100;                              // background
    for (int c = 0; c < 3; ++c)
        t.f(0, c) = 100;
    one.st.count[0] = 1;
    one.st.s1[0] = t.q(0);
    one.st.s2[0] = t.qb(0);
    one.st.pb[0] = 1.f; // settled: 1 - Pb is exactly 0 in single precision
    one.st.trained[0] = 1;
    const std::uint8_t v[3] = {100, 100, 100};
    updateLane<3>(t, one.st, 0, {4, 4, 0.5f}, v, makeRate(1e-9f), true);
    EXPECT_EQ(t.qb(0), 100) << "entries must stay as they were";
    EXPECT_EQ(t.q(0), kUnit);
    EXPECT_TRUE(std::isfinite(one.st.pb[0]));
    EXPECT_FLOAT_EQ(one.st.pb[0], 0.f) << "the prior still flips";
}

// The table bound is checked before an entry is read: a full table replaces its last entry.
// Updating one lane must not touch another's entries. With fewer reserved entries than the table
// holds, the rest comes from the pool.
TEST(FgdTable, FullTableReplacesItsLastEntry) {
    using namespace bgm::detail;
    for (int reserved : {3, 1}) {
        OneGroup<6> one(3, reserved);
        one.lane(1).q(0) = 123;
        for (std::uint8_t c = 0; c < 5; ++c) {
            const std::uint8_t v[6] = {0, 0, 0, std::uint8_t(40 * c), 0, 0};
            updateLane<6>(one.lane(0), one.st, 0, {3, 8, 0.9f}, v, makeRate(0.2f), true);
            ASSERT_LE(one.st.count[0], 3);
        }
        const LaneTable<6> t = one.lane(0);
        EXPECT_EQ(one.st.count[0], 3) << "reserved " << reserved;
        EXPECT_EQ(t.f(0, 3), 160) << "the newest feature is the most probable";
        EXPECT_EQ(t.f(1, 3), 120);
        EXPECT_EQ(t.f(2, 3), 80) << "the oldest were replaced";
        for (int i = 1; i < 3; ++i)
            EXPECT_GT(t.q(i - 1), t.q(i)) << "sorted by Pv";
        EXPECT_EQ(one.lane(1).q(0), 123);
        std::uint32_t s1, s2;
        sums(t, 3, 3, s1, s2);
        EXPECT_EQ(one.st.s1[0], s1) << "kept sums equal the entries'";
        EXPECT_EQ(one.st.s2[0], s2);
    }
}

// Entries past the reserved ones come in chunks from a pool of fixed size: a group whose lanes
// shrink back gives its chunk back for another group, and a table that finds the pool used up
// treats itself as full.
TEST(FgdTable, PoolChunksAreGivenBackAndTheirLackMakesATableFull) {
    using namespace bgm::detail;
    // Two groups in one band sharing one chunk of eight entries past two reserved ones.
    GroupTables<3> tables(10, 2, 2, 2, 1.0 / 2);
    TableState st;
    st.reset(2 * kLanes);
    const TableParams tp{10, 4, 0.9f};
    const Rate r = makeRate(0.5f);
    auto update = [&](std::size_t g, std::uint8_t colour) {
        const std::size_t i = g * kLanes;
        const std::uint8_t v[3] = {colour, 0, 0};
        updateLane<3>({tables, g, 0}, st, i, tp, v, r, true);
        tables.fit(g, st.count[i]);
    };
    for (std::uint8_t c : {10, 50, 90})
        update(0, c);
    ASSERT_EQ(st.count[0], 3);
    ASSERT_TRUE(tables.hasChunks(0));
    for (std::uint8_t c : {10, 50, 90, 130})
        update(1, c);
    EXPECT_EQ(st.count[kLanes], 2) << "no chunk left: the table holds what is reserved";
    EXPECT_EQ(tables.capacity(1), 2);
    for (int i = 0; i < 40 && st.count[0] > 1; ++i)
        update(0, 90); // the others decay away
    EXPECT_EQ(st.count[0], 1);
    EXPECT_FALSE(tables.hasChunks(0)) << "chunk given back";
    update(1, 170);
    EXPECT_EQ(st.count[kLanes], 3) << "the chunk given back serves the other group";
    EXPECT_TRUE(tables.hasChunks(1));
}

#if CV_SIMD128
// The reference background's blend sixteen values at a time rounds as the one-value form does,
// for every pair of values and rates near the halfway cases, at every code level.
TEST(FgdTable, BlendSixteenAtOnceMatchesOneByOne) {
    using namespace bgm::detail;
    for (CodeLevel level : fgdCodeLevels()) {
        const auto blend16 = groupKernelsAt<3>(level).blend16;
        for (float alpha : {0.2f, 0.5f, 0.015f, 0.3333333f, 0.9999f, 1.f}) {
            for (int b = 0; b < 256; ++b)
                for (int i0 = 0; i0 < 256; i0 += kLanes) {
                    std::uint8_t bs[kLanes], is[kLanes], out[kLanes];
                    for (int l = 0; l < kLanes; ++l) {
                        bs[l] = static_cast<std::uint8_t>(b);
                        is[l] = static_cast<std::uint8_t>(i0 + l);
                    }
                    blend16(bs, is, alpha, out);
                    for (int l = 0; l < kLanes; ++l)
                        ASSERT_EQ(out[l], blend(b, i0 + l, alpha))
                            << codeLevelName(level) << " alpha " << alpha << " b " << b << " i "
                            << i0 + l;
                }
        }
    }
}

// The sixteen-lane decay must leave scales, entries and states exactly as decay does lane by lane,
// at every code level: scales that stay in range and ones that leave it (into the entries, which
// may clear a tail), and lanes that take no part.
TEST(FgdTable, GroupDecayMatchesPerLaneDecay) {
    using namespace bgm::detail;
    const Rate rT = makeRate(0.005f), rU = makeRate(0.3f);
    for (CodeLevel level : fgdCodeLevels()) {
        cv::RNG rng(21);
        int renormed = 0;
        for (int trial = 0; trial < 100; ++trial) {
            OneGroup<3> grp(8, 8), lane(8, 8);
            std::uint8_t active[kLanes];
            for (int l = 0; l < kLanes; ++l) {
                const int n = rng.uniform(0, 9);
                for (int k = 0; k < n; ++k) {
                    const int q = rng.uniform(0, 3) ? rng.uniform(1, 30000) : 1; // 1 may clear
                    const int qb = rng.uniform(0, q + 1);
                    for (OneGroup<3>* o : {&grp, &lane}) {
                        o->lane(l).q(k) = static_cast<std::uint16_t>(q);
                        o->lane(l).qb(k) = static_cast<std::uint16_t>(qb);
                    }
                }
                const float inv = rng.uniform(0, 2) ? rng.uniform(1.f, kMaxInv)
                                                    : kMaxInv / rng.uniform(1.f, 1.01f);
                const std::uint8_t trained = static_cast<std::uint8_t>(rng.uniform(0, 2));
                for (TableState* st : {&grp.st, &lane.st}) {
                    st->count[l] = static_cast<std::uint8_t>(n);
                    st->inv[l] = inv;
                    st->trained[l] = trained;
                }
                active[l] = rng.uniform(0, 8) ? 0xFF : 0;
            }
            groupKernelsAt<3>(level).decayGroup(grp.tables, grp.st, 0, 0, active, 4, rT, rU);
            for (int l = 0; l < kLanes; ++l) {
                if (!active[l])
                    continue;
                renormed += lane.st.inv[l] * (lane.st.trained[l] ? rT : rU).grow > kMaxInv;
                decay<3>(lane.lane(l), lane.st, l, 4, lane.st.trained[l] ? rT : rU);
            }
            for (int l = 0; l < kLanes; ++l) {
                const std::string where = std::string(codeLevelName(level)) + " trial " +
                                          std::to_string(trial) + " lane " + std::to_string(l);
                ASSERT_EQ(std::memcmp(&grp.st.inv[l], &lane.st.inv[l], sizeof(float)), 0) << where;
                ASSERT_EQ(grp.st.count[l], lane.st.count[l]) << where;
                ASSERT_EQ(grp.st.s1[l], lane.st.s1[l]) << where;
                ASSERT_EQ(grp.st.s2[l], lane.st.s2[l]) << where;
                for (int k = 0; k < 8; ++k) {
                    ASSERT_EQ(grp.lane(l).q(k), lane.lane(l).q(k)) << where << " entry " << k;
                    ASSERT_EQ(grp.lane(l).qb(k), lane.lane(l).qb(k)) << where << " entry " << k;
                }
            }
        }
        EXPECT_GT(renormed, 200) << codeLevelName(level) << ": scales that leave their range";
    }
}

// The sixteen-lane search must find exactly what the per-lane one finds, past the reserved entries
// too, at every code level.
TEST(FgdTable, GroupSearchMatchesPerLaneSearch) {
    using namespace bgm::detail;
    for (CodeLevel level : fgdCodeLevels()) {
        cv::RNG rng(5);
        for (int trial = 0; trial < 200; ++trial) {
            OneGroup<6> one(40, 16);
            const int n = rng.uniform(0, 41);
            while (one.tables.capacity(0) < n)
                ASSERT_TRUE(one.tables.grow(0));
            std::uint8_t counts[kLanes], feat[6 * kLanes], best[kLanes];
            for (int l = 0; l < kLanes; ++l) {
                counts[l] =
                    static_cast<std::uint8_t>(rng.uniform(0, 4) ? rng.uniform(0, n + 1) : 0);
                for (int c = 0; c < 6; ++c)
                    feat[c * kLanes + l] = static_cast<std::uint8_t>(rng.uniform(100, 110));
                for (int k = 0; k < n; ++k)
                    for (int c = 0; c < 6; ++c)
                        one.lane(l).f(k, c) = static_cast<std::uint8_t>(rng.uniform(96, 115));
            }
            groupKernelsAt<6>(level).bestMatchGroup(one.tables, 0, counts, feat, 8, best);
            for (int l = 0; l < kLanes; ++l) {
                std::uint8_t v[6];
                for (int c = 0; c < 6; ++c)
                    v[c] = feat[c * kLanes + l];
                const int plain = bestMatch<6>(one.lane(l), counts[l], v, 8);
                EXPECT_EQ(best[l] == 0xFF ? -1 : best[l], plain)
                    << codeLevelName(level) << " trial " << trial << " lane " << l;
            }
        }
    }
}

// The sixteen-lane finish, with finish for the lanes it leaves, must change tables and states
// exactly as finish alone does, lane by lane: random sorted tables with ties, matches at every
// depth and none, new entries, full tables, once-off changes, and entries that overtake those
// above them or not. deep: whether the group finish reaches past entry 0.
template <int D>
void checkGroupFinish(bgm::detail::CodeLevel level, int entries, int reserved, int n1, int seed,
                      bool deep) {
    using namespace bgm::detail;
    cv::RNG rng(seed);
    const TableParams tp{n1, 8, 0.9f};
    const Rate rT = makeRate(0.005f), rU = makeRate(0.1f);
    int fast = 0, overtaking = 0, below = 0, made = 0;
    for (int trial = 0; trial < 300; ++trial) {
        OneGroup<D> grp(entries, reserved), lane(entries, reserved);
        while (grp.tables.capacity(0) < entries) {
            ASSERT_TRUE(grp.tables.grow(0));
            ASSERT_TRUE(lane.tables.grow(0));
        }
        std::uint8_t active[kLanes], best[kLanes], bg[kLanes], feat[D * kLanes];
        for (int l = 0; l < kLanes; ++l) {
            const int n = rng.uniform(0, entries + 1);
            const int top = rng.uniform(50, 9000);
            std::vector<int> q(n);
            for (int& v : q)
                v = rng.uniform(0, 2) ? rng.uniform(1, top + 1) : top / 3; // ties now and then
            std::sort(q.rbegin(), q.rend());
            std::uint32_t s1 = 0, s2 = 0;
            for (int k = 0; k < n; ++k) {
                const int qb = rng.uniform(0, 8) ? rng.uniform(0, q[k] + 1) : rng.uniform(0, 65536);
                for (OneGroup<D>* o : {&grp, &lane}) {
                    o->lane(l).q(k) = static_cast<std::uint16_t>(q[k]);
                    o->lane(l).qb(k) = static_cast<std::uint16_t>(qb);
                }
                for (int c = 0; c < D; ++c) {
                    const std::uint8_t f = static_cast<std::uint8_t>(rng.uniform(0, 256));
                    grp.lane(l).f(k, c) = lane.lane(l).f(k, c) = f;
                }
                if (k < n1) {
                    s1 += q[k];
                    s2 += qb;
                }
            }
            const float pb = rng.uniform(0.f, 1.f), inv = rng.uniform(1.f, kMaxInv);
            const std::uint8_t trained = static_cast<std::uint8_t>(rng.uniform(0, 2));
            for (TableState* st : {&grp.st, &lane.st}) {
                st->count[l] = static_cast<std::uint8_t>(n);
                st->pb[l] = pb;
                st->inv[l] = inv;
                st->trained[l] = trained;
                st->s1[l] = s1;
                st->s2[l] = s2;
            }
            active[l] = rng.uniform(0, 8) ? 0xFF : 0;
            bg[l] = rng.uniform(0, 2) ? 0xFF : 0;
            best[l] =
                n == 0 || rng.uniform(0, 6) == 0
                    ? 0xFF
                    : static_cast<std::uint8_t>(rng.uniform(0, 3) ? rng.uniform(0, std::min(n, 5))
                                                                  : rng.uniform(0, n));
            for (int c = 0; c < D; ++c)
                feat[c * kLanes + l] = static_cast<std::uint8_t>(rng.uniform(0, 256));
        }
        const int doneLanes = groupKernelsAt<D>(level).finishGroup(grp.tables, grp.st, 0, 0, tp,
                                                                   active, best, feat, bg, rT, rU);
        std::uint8_t done[kLanes];
        for (int l = 0; l < kLanes; ++l)
            done[l] = doneLanes >> l & 1;
        for (int l = 0; l < kLanes; ++l) {
            if (!active[l])
                continue;
            std::uint8_t v[D];
            for (int c = 0; c < D; ++c)
                v[c] = feat[c * kLanes + l];
            const int b = best[l] == 0xFF ? -1 : best[l];
            const int n = lane.st.count[l];
            fast += done[l];
            if (done[l] && b > 0)
                overtaking += lane.lane(l).q(b) + 1 > lane.lane(l).q(b - 1); // may overtake
            below += done[l] && (b < 0 ? n : b) >= 2;
            made += done[l] && b < 0;
            finish<D>(lane.lane(l), lane.st, l, tp, v, lane.st.trained[l] ? rT : rU, bg[l] != 0, b);
            if (!done[l])
                finish<D>(grp.lane(l), grp.st, l, tp, v, grp.st.trained[l] ? rT : rU, bg[l] != 0,
                          b);
        }
        for (int l = 0; l < kLanes; ++l) {
            const std::string where = std::string(codeLevelName(level)) + " trial " +
                                      std::to_string(trial) + " lane " + std::to_string(l) +
                                      " match " + std::to_string(int(best[l]));
            ASSERT_EQ(grp.st.count[l], lane.st.count[l]) << where;
            ASSERT_EQ(grp.st.trained[l], lane.st.trained[l]) << where;
            ASSERT_EQ(grp.st.s1[l], lane.st.s1[l]) << where;
            ASSERT_EQ(grp.st.s2[l], lane.st.s2[l]) << where;
            ASSERT_EQ(std::memcmp(&grp.st.pb[l], &lane.st.pb[l], sizeof(float)), 0) << where;
            for (int k = 0; k < entries; ++k) {
                ASSERT_EQ(grp.lane(l).q(k), lane.lane(l).q(k)) << where << " entry " << k;
                ASSERT_EQ(grp.lane(l).qb(k), lane.lane(l).qb(k)) << where << " entry " << k;
                for (int c = 0; c < D; ++c)
                    ASSERT_EQ(grp.lane(l).f(k, c), lane.lane(l).f(k, c)) << where << " entry " << k;
            }
        }
    }
    EXPECT_GT(fast, 300) << "the group finish must take a share of the lanes";
    EXPECT_GT(made, 20) << "new entries among them";
    if (deep) {
        EXPECT_GT(overtaking, 100) << "some of them overtake the entries above";
        EXPECT_GT(below, 300) << "entries below entry 1 are taken too";
    } else {
        EXPECT_EQ(overtaking, 0) << "entry 1 is left to finish";
        EXPECT_EQ(below, 0) << "and so is every entry below";
    }
}

// At every code level.
TEST(FgdTable, GroupFinishMatchesPerLaneFinish) {
    for (bgm::detail::CodeLevel level : bgm::detail::fgdCodeLevels()) {
        SCOPED_TRACE(bgm::detail::codeLevelName(level));
        checkGroupFinish<3>(level, 25, 16, 15, 11, true); // the program's colour tables
        checkGroupFinish<6>(level, 40, 16, 25, 12, true); // and co-occurrence tables
        checkGroupFinish<3>(level, 10, 1, 10, 13, false); // one reserved: entry 1 lies in the pool
        checkGroupFinish<3>(level, 10, 4, 1, 14, false);  // entry 1 outside the sums
        checkGroupFinish<3>(level, 3, 16, 3, 15, true);   // tables of three, often full
    }
}
#endif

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
// bands may be learnt while the mask is cleaned depends on it.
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
    const int threads[2] = {1, std::max(4, savedThreads)};
    for (const auto& [what, params] : settings) {
        std::vector<cv::Mat> masks[2];
        cv::Mat bgs[2];
        for (int run = 0; run < 2; ++run) {
            cv::setNumThreads(threads[run]);
            auto model = bgm::createFGDStatModel(frames[0], params);
            cv::Mat mask;
            for (std::size_t i = 1; i < frames.size(); ++i) {
                model->apply(frames[i], mask);
                masks[run].push_back(mask.clone());
            }
            bgs[run] = model->background().clone();
        }
        cv::setNumThreads(savedThreads);
        for (std::size_t i = 0; i < masks[0].size(); ++i)
            ASSERT_EQ(cv::norm(masks[0][i], masks[1][i], cv::NORM_INF), 0)
                << what << ", frame " << i + 1;
        EXPECT_EQ(cv::norm(bgs[0], bgs[1], cv::NORM_INF), 0) << what;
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
