// The FGD rule's steps over a group of lanes (bgmodels/fgd/rule.h), with the code of every code
// level, against the lane-by-lane rule (fgd_lane_rule.h): the same tables and states to the bit.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "bgmodels/fgd/kernel.h"
#include "bgmodels/fgd/levels.h"
#include "tests/bgmodels/fgd_lane_rule.h"

namespace {

using bgm::detail::CodeLevel;
using bgm::detail::fgdCodeLevels;
using bgm::detail::GroupTables;
using bgm::detail::kLanes;
using bgm::detail::kMaxInv;
using bgm::detail::kUnit;
using bgm::detail::makeRate;
using bgm::detail::Rate;
using bgm::detail::TableParams;
using bgm::detail::TableState;
using fgdlane::LaneTable;

// A code level's steps of the rule for the tables of kind D.
template <int D> const bgm::detail::GroupKernels<D>& stepsAt(const CodeLevel& level) {
    if constexpr (D == 3)
        return bgm::detail::fgdKernelAt(level).colourGroup;
    else
        return bgm::detail::fgdKernelAt(level).coocGroup;
}

// The tables of one group (group 0 of small tables) and their state.
template <int D> struct OneGroup {
    GroupTables<D> tables;
    TableState st;
    OneGroup(int entries, int reserved, double poolShare = 1.0)
        : tables(entries, reserved, 1, 1, poolShare) {
        st.reset(kLanes);
    }
    LaneTable<D> lane(int l) { return {tables, 0, l}; }
    void growToFull() {
        while (tables.grow(0)) {
        }
    }
};

// Every entry, count, sum, prior, scale and flag of two groups' lanes equal, to the bit.
template <int D>
void expectSameTables(OneGroup<D>& a, OneGroup<D>& b, int entries, const std::string& where) {
    for (int l = 0; l < kLanes; ++l) {
        const std::string at = where + " lane " + std::to_string(l);
        ASSERT_EQ(a.st.count[l], b.st.count[l]) << at;
        ASSERT_EQ(a.st.trained[l], b.st.trained[l]) << at;
        ASSERT_EQ(a.st.s1[l], b.st.s1[l]) << at;
        ASSERT_EQ(a.st.s2[l], b.st.s2[l]) << at;
        ASSERT_EQ(std::memcmp(&a.st.pb[l], &b.st.pb[l], sizeof(float)), 0) << at;
        ASSERT_EQ(std::memcmp(&a.st.inv[l], &b.st.inv[l], sizeof(float)), 0) << at;
        ASSERT_EQ(a.tables.capacity(0), b.tables.capacity(0)) << at;
        for (int k = 0; k < std::min(entries, a.tables.capacity(0)); ++k) {
            ASSERT_EQ(a.lane(l).q(k), b.lane(l).q(k)) << at << " entry " << k;
            ASSERT_EQ(a.lane(l).qb(k), b.lane(l).qb(k)) << at << " entry " << k;
            for (int c = 0; c < D; ++c)
                ASSERT_EQ(a.lane(l).f(k, c), b.lane(l).f(k, c)) << at << " entry " << k;
        }
    }
}

// Step 5 for one lane through a level's group form, the other lanes taking no part.
template <int D>
void learnLane(const CodeLevel& level, GroupTables<D>& t, TableState& st, std::size_t g, int lane,
               const TableParams& p, const std::uint8_t* v, const Rate& r, bool bg) {
    std::uint8_t active[kLanes] = {}, bgs[kLanes] = {}, feat[D * kLanes] = {};
    active[lane] = 0xFF;
    bgs[lane] = bg ? 0xFF : 0;
    for (int c = 0; c < D; ++c)
        feat[c * kLanes + lane] = v[c];
    stepsAt<D>(level).learn(t, st, g, p, active, feat, bgs, r, r);
}

// The once-off change divides by 1 - Pb; on a settled pixel that is 0 and must be skipped.
TEST(FgdRule, OnceOffChangeOnSettledPixelStaysFinite) {
    for (const CodeLevel& level : fgdCodeLevels()) {
        OneGroup<3> one(4, 4);
        const LaneTable<3> t = one.lane(0);
        t.q(0) = static_cast<std::uint16_t>(kUnit); // all of Pv on one colour that was hardly
        t.qb(0) = 100;                              // ever background
        for (int c = 0; c < 3; ++c)
            t.f(0, c) = 100;
        one.st.count[0] = 1;
        one.st.s1[0] = t.q(0);
        one.st.s2[0] = t.qb(0);
        one.st.pb[0] = 1.f; // settled: 1 - Pb is exactly 0 in single precision
        one.st.trained[0] = 1;
        const std::uint8_t v[3] = {100, 100, 100};
        learnLane<3>(level, one.tables, one.st, 0, 0, {4, 4, 0.5f}, v, makeRate(1e-9f), true);
        EXPECT_EQ(t.qb(0), 100) << level.name << ": entries must stay as they were";
        EXPECT_EQ(t.q(0), kUnit) << level.name;
        EXPECT_TRUE(std::isfinite(one.st.pb[0])) << level.name;
        EXPECT_FLOAT_EQ(one.st.pb[0], 0.f) << level.name << ": the prior still flips";
    }
}

// The table bound is checked before an entry is read: a full table replaces its last entry.
// Updating one lane must not touch another's entries. With fewer reserved entries than the table
// holds, the rest comes from the pool.
TEST(FgdRule, FullTableReplacesItsLastEntry) {
    for (const CodeLevel& level : fgdCodeLevels())
        for (int reserved : {3, 1}) {
            const std::string what =
                std::string(level.name) + ", reserved " + std::to_string(reserved);
            OneGroup<6> one(3, reserved);
            one.lane(1).q(0) = 123;
            for (std::uint8_t c = 0; c < 5; ++c) {
                const std::uint8_t v[6] = {0, 0, 0, std::uint8_t(40 * c), 0, 0};
                learnLane<6>(level, one.tables, one.st, 0, 0, {3, 8, 0.9f}, v, makeRate(0.2f),
                             true);
                ASSERT_LE(one.st.count[0], 3) << what;
            }
            const LaneTable<6> t = one.lane(0);
            EXPECT_EQ(one.st.count[0], 3) << what;
            EXPECT_EQ(t.f(0, 3), 160) << what << ": the newest feature is the most probable";
            EXPECT_EQ(t.f(1, 3), 120) << what;
            EXPECT_EQ(t.f(2, 3), 80) << what << ": the oldest were replaced";
            for (int i = 1; i < 3; ++i)
                EXPECT_GT(t.q(i - 1), t.q(i)) << what << ": sorted by Pv";
            EXPECT_EQ(one.lane(1).q(0), 123) << what;
            std::uint32_t s1, s2;
            fgdlane::sums(t, 3, 3, s1, s2);
            EXPECT_EQ(one.st.s1[0], s1) << what << ": kept sums equal the entries'";
            EXPECT_EQ(one.st.s2[0], s2) << what;
        }
}

// Entries past the reserved ones come in chunks from a pool of fixed size: a group whose lanes
// shrink back gives its chunk back for another group, and a table that finds the pool used up
// treats itself as full.
TEST(FgdRule, PoolChunksAreGivenBackAndTheirLackMakesATableFull) {
    for (const CodeLevel& level : fgdCodeLevels()) {
        SCOPED_TRACE(level.name);
        // Two groups in one band sharing one chunk of eight entries past two reserved ones.
        GroupTables<3> tables(10, 2, 2, 2, 1.0 / 2);
        TableState st;
        st.reset(2 * kLanes);
        const TableParams tp{10, 4, 0.9f};
        const Rate r = makeRate(0.5f);
        auto update = [&](std::size_t g, std::uint8_t colour) {
            const std::uint8_t v[3] = {colour, 0, 0};
            learnLane<3>(level, tables, st, g, 0, tp, v, r, true);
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
}

// The background's blend of a group rounds as the one-value form does, for every pair of values
// and rates near the halfway cases.
TEST(FgdRule, GroupBlendMatchesOneByOne) {
    for (const CodeLevel& level : fgdCodeLevels()) {
        const auto blend = stepsAt<3>(level).blend;
        for (float alpha : {0.2f, 0.5f, 0.015f, 0.3333333f, 0.9999f, 1.f})
            for (int b = 0; b < 256; ++b)
                for (int i0 = 0; i0 < 256; i0 += kLanes) {
                    std::uint8_t bs[kLanes], is[kLanes], out[kLanes];
                    for (int l = 0; l < kLanes; ++l) {
                        bs[l] = static_cast<std::uint8_t>(b);
                        is[l] = static_cast<std::uint8_t>(i0 + l);
                    }
                    blend(bs, is, alpha, out);
                    for (int l = 0; l < kLanes; ++l)
                        ASSERT_EQ(out[l], fgdlane::blend(b, i0 + l, alpha))
                            << level.name << " alpha " << alpha << " b " << b << " i " << i0 + l;
                }
    }
}

// The group decay leaves scales, entries and states as the lane-by-lane decay does: scales that
// stay in range and ones that leave it (into the entries, which may clear a tail, and past the
// reserved entries), and lanes that take no part.
TEST(FgdRule, GroupDecayMatchesPerLaneDecay) {
    const Rate rT = makeRate(0.005f), rU = makeRate(0.3f);
    for (const CodeLevel& level : fgdCodeLevels()) {
        cv::RNG rng(21);
        int renormed = 0;
        for (int trial = 0; trial < 100; ++trial) {
            OneGroup<3> grp(12, 8), lane(12, 8);
            grp.growToFull();
            lane.growToFull();
            std::uint8_t active[kLanes];
            for (int l = 0; l < kLanes; ++l) {
                const int n = rng.uniform(0, 13);
                for (int k = 0; k < n; ++k) {
                    const int q = rng.uniform(0, 3) ? rng.uniform(1, 30000) : 1; // 1 may clear
                    // Pvb above Pv now and then, as a once-off change may leave it.
                    const int qb =
                        rng.uniform(0, 8) ? rng.uniform(0, q + 1) : rng.uniform(0, 65536);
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
            stepsAt<3>(level).decay(grp.tables, grp.st, 0, active, 4, rT, rU);
            for (int l = 0; l < kLanes; ++l) {
                if (!active[l])
                    continue;
                const Rate& r = lane.st.trained[l] ? rT : rU;
                renormed += lane.st.inv[l] * r.grow > kMaxInv;
                fgdlane::decay<3>(lane.lane(l), lane.st, l, 4, r);
            }
            expectSameTables(grp, lane, 12,
                             std::string(level.name) + " trial " + std::to_string(trial));
        }
        EXPECT_GT(renormed, 200) << level.name << ": scales that leave their range";
    }
}

// The group search finds what the lane-by-lane one finds, past the reserved entries too, with
// sums of differences that fit a byte and ones that do not.
TEST(FgdRule, GroupSearchMatchesPerLaneSearch) {
    for (const CodeLevel& level : fgdCodeLevels())
        for (int tol : {8, 60}) {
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
                            one.lane(l).f(k, c) =
                                static_cast<std::uint8_t>(rng.uniform(100 - tol, 110 + tol));
                }
                stepsAt<6>(level).bestMatch(one.tables, 0, counts, feat, tol, best);
                for (int l = 0; l < kLanes; ++l) {
                    std::uint8_t v[6];
                    for (int c = 0; c < 6; ++c)
                        v[c] = feat[c * kLanes + l];
                    const int plain = fgdlane::bestMatch<6>(one.lane(l), counts[l], v, tol);
                    ASSERT_EQ(best[l] == 0xFF ? -1 : best[l], plain)
                        << level.name << " tolerance " << tol << " trial " << trial << " lane "
                        << l;
                }
            }
        }
}

// Random tables of one group: sorted by q with ties now and then, sums over the first n1.
template <int D>
void fillTables(cv::RNG& rng, OneGroup<D>& a, OneGroup<D>& b, int entries, int n1) {
    for (int l = 0; l < kLanes; ++l) {
        const int n = rng.uniform(0, std::min(entries, a.tables.capacity(0)) + 1);
        const int top = rng.uniform(50, 9000);
        std::vector<int> q(n);
        for (int& v : q)
            v = rng.uniform(0, 2) ? rng.uniform(1, top + 1) : top / 3;
        std::sort(q.rbegin(), q.rend());
        std::uint32_t s1 = 0, s2 = 0;
        for (int k = 0; k < n; ++k) {
            const int qb = rng.uniform(0, 8) ? rng.uniform(0, q[k] + 1) : rng.uniform(0, 65536);
            for (OneGroup<D>* o : {&a, &b}) {
                o->lane(l).q(k) = static_cast<std::uint16_t>(q[k]);
                o->lane(l).qb(k) = static_cast<std::uint16_t>(qb);
            }
            for (int c = 0; c < D; ++c) {
                const std::uint8_t f = static_cast<std::uint8_t>(rng.uniform(0, 256));
                a.lane(l).f(k, c) = b.lane(l).f(k, c) = f;
            }
            if (k < n1) {
                s1 += q[k];
                s2 += qb;
            }
        }
        const float pb = rng.uniform(0.f, 1.f), inv = rng.uniform(1.f, kMaxInv);
        const std::uint8_t trained = static_cast<std::uint8_t>(rng.uniform(0, 2));
        for (TableState* st : {&a.st, &b.st}) {
            st->count[l] = static_cast<std::uint8_t>(n);
            st->pb[l] = pb;
            st->inv[l] = inv;
            st->trained[l] = trained;
            st->s1[l] = s1;
            st->s2[l] = s2;
        }
    }
}

// The group finish changes tables and states as the lane-by-lane finish does: matches at every
// depth and none, new entries, full tables, tables that grow into the pool, entries that overtake
// those above them or not, that move into the first n1, and once-off changes.
struct FinishCase {
    int entries, reserved, n1;
    bool grown; // the tables hold all their entries before
    const char* what;
};

template <int D> void checkGroupFinish(const CodeLevel& level, const FinishCase& fc, int seed) {
    cv::RNG rng(seed);
    const TableParams tp{fc.n1, 8, 0.9f};
    const Rate rT = makeRate(0.005f), rU = makeRate(0.1f);
    int overtaking = 0, made = 0, replaced = 0, pooled = 0, entered = 0, onceOff = 0, grew = 0;
    for (int trial = 0; trial < 300; ++trial) {
        OneGroup<D> grp(fc.entries, fc.reserved), lane(fc.entries, fc.reserved);
        if (fc.grown) {
            grp.growToFull();
            lane.growToFull();
        }
        fillTables(rng, grp, lane, fc.entries, fc.n1);
        std::uint8_t active[kLanes], best[kLanes], bg[kLanes], feat[D * kLanes];
        for (int l = 0; l < kLanes; ++l) {
            const int n = grp.st.count[l];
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
        const int capBefore = lane.tables.capacity(0);
        stepsAt<D>(level).finish(grp.tables, grp.st, 0, tp, active, best, feat, bg, rT, rU);
        for (int l = 0; l < kLanes; ++l) {
            if (!active[l])
                continue;
            std::uint8_t v[D];
            for (int c = 0; c < D; ++c)
                v[c] = feat[c * kLanes + l];
            const int b = best[l] == 0xFF ? -1 : best[l];
            const int n = lane.st.count[l];
            const float pbBefore = lane.st.pb[l];
            if (b > 0)
                overtaking += lane.lane(l).q(b) + 1 > lane.lane(l).q(b - 1); // may overtake
            made += b < 0;
            replaced += b < 0 && n >= lane.tables.capacity(0);
            pooled += (b < 0 ? n : b) >= fc.reserved;
            entered += (b < 0 ? n : b) >= fc.n1;
            fgdlane::finish<D>(lane.lane(l), lane.st, l, tp, v, lane.st.trained[l] ? rT : rU,
                               bg[l] != 0, b);
            onceOff += (lane.st.pb[l] > 0.5f) != (pbBefore > 0.5f);
        }
        grew += lane.tables.capacity(0) > capBefore;
        expectSameTables(grp, lane, fc.entries,
                         std::string(level.name) + " " + fc.what + " trial " +
                             std::to_string(trial));
        if (::testing::Test::HasFatalFailure())
            return;
    }
    EXPECT_GT(made, 100) << fc.what << ": new entries";
    EXPECT_GT(overtaking, 100) << fc.what << ": entries that may overtake those above";
    if (fc.entries <= 10) {
        EXPECT_GT(replaced, 20) << fc.what << ": full tables";
    }
    if (fc.reserved < fc.entries) {
        EXPECT_GT(pooled, 100) << fc.what << ": entries in the pool";
    }
    if (fc.grown && fc.n1 < fc.entries) {
        EXPECT_GT(entered, 100) << fc.what << ": entries outside the sums";
    }
    if (!fc.grown) {
        EXPECT_GT(grew, 20) << fc.what << ": tables that grow";
    }
    EXPECT_GT(onceOff, 0) << fc.what << ": once-off changes";
}

TEST(FgdRule, GroupFinishMatchesPerLaneFinish) {
    const FinishCase colour[] = {
        {25, 12, 15, true, "the program's colour tables"},
        {10, 1, 10, true, "one entry reserved"},
        {10, 4, 1, true, "one entry in the sums"},
        {3, 16, 3, true, "tables of three, often full"},
        {10, 2, 6, false, "tables that grow"},
    };
    const FinishCase cooc = {40, 12, 25, true, "the program's co-occurrence tables"};
    for (const CodeLevel& level : fgdCodeLevels()) {
        SCOPED_TRACE(level.name);
        int seed = 11;
        for (const FinishCase& fc : colour)
            checkGroupFinish<3>(level, fc, seed++);
        checkGroupFinish<6>(level, cooc, seed);
    }
}

// The group's test of step 2 says what the lane-by-lane test says: entries past n1 and those of
// too little Pv left out, matches and misses.
TEST(FgdRule, GroupClassificationMatchesPerLane) {
    for (const CodeLevel& level : fgdCodeLevels()) {
        cv::RNG rng(31);
        int foreground = 0, background = 0;
        for (int trial = 0; trial < 200; ++trial) {
            OneGroup<6> grp(30, 12), lane(30, 12);
            grp.growToFull();
            lane.growToFull();
            const int n1 = rng.uniform(1, 31);
            fillTables(rng, grp, lane, 30, n1);
            std::uint8_t ls[kLanes], feat[6 * kLanes], fg[kLanes];
            for (int l = 0; l < kLanes; ++l) {
                ls[l] = rng.uniform(0, 6) ? 0xFF : 0;
                // Near an entry's features now and then, so that some match.
                const int n = grp.st.count[l];
                const int k = n ? rng.uniform(0, n) : 0;
                const bool near = n && rng.uniform(0, 3);
                for (int c = 0; c < 6; ++c)
                    feat[c * kLanes + l] =
                        near ? static_cast<std::uint8_t>(
                                   std::clamp(grp.lane(l).f(k, c) + rng.uniform(-6, 7), 0, 255))
                             : static_cast<std::uint8_t>(rng.uniform(0, 256));
            }
            const float minPv = rng.uniform(0.f, 0.05f);
            stepsAt<6>(level).isForeground(grp.tables, grp.st, 0, ls, feat, n1, 8, minPv, fg);
            for (int l = 0; l < kLanes; ++l) {
                std::uint8_t v[6];
                for (int c = 0; c < 6; ++c)
                    v[c] = feat[c * kLanes + l];
                const bool plain =
                    ls[l] && fgdlane::isForeground<6>(lane.lane(l), lane.st, l, n1, v, 8, minPv);
                ASSERT_EQ(fg[l] != 0, plain)
                    << level.name << " trial " << trial << " lane " << l << " n1 " << n1;
                foreground += ls[l] && plain;
                background += ls[l] && !plain;
            }
        }
        EXPECT_GT(foreground, 200) << level.name;
        EXPECT_GT(background, 200) << level.name;
    }
}

// Step 5 over a long sequence, through the group form and lane by lane: every step in context,
// renormalisations, once-off changes, tables that fill, grow into the pool and shrink back.
TEST(FgdRule, GroupLearningMatchesLaneByLaneOverASequence) {
    const TableParams tp{6, 8, 0.9f};
    for (const CodeLevel& level : fgdCodeLevels()) {
        cv::RNG rng(41);
        OneGroup<3> grp(10, 4, 0.5), lane(10, 4, 0.5);
        std::uint8_t palette[6][3];
        for (auto& p : palette)
            for (std::uint8_t& c : p)
                c = static_cast<std::uint8_t>(rng.uniform(0, 256));
        for (int step = 0; step < 600; ++step) {
            // Each lane mostly shows a colour of its own part of the palette, sometimes noise.
            std::uint8_t active[kLanes], bg[kLanes], feat[3 * kLanes];
            for (int l = 0; l < kLanes; ++l) {
                const int k = (l + (rng.uniform(0, 4) == 0 ? rng.uniform(0, 6) : 0)) % 6;
                for (int c = 0; c < 3; ++c)
                    feat[c * kLanes + l] = static_cast<std::uint8_t>(
                        std::clamp(palette[k][c] + rng.uniform(-3, 4), 0, 255));
                active[l] = rng.uniform(0, 5) ? 0xFF : 0;
                bg[l] = rng.uniform(0, 3) ? 0xFF : 0;
            }
            const Rate rT = makeRate(step % 50 == 49 ? 0.6f : 0.05f), rU = makeRate(0.2f);
            stepsAt<3>(level).learn(grp.tables, grp.st, 0, tp, active, feat, bg, rT, rU);
            for (int l = 0; l < kLanes; ++l) {
                if (!active[l])
                    continue;
                std::uint8_t v[3];
                for (int c = 0; c < 3; ++c)
                    v[c] = feat[c * kLanes + l];
                fgdlane::updateLane<3>(lane.lane(l), lane.st, l, tp, v,
                                       lane.st.trained[l] ? rT : rU, bg[l] != 0);
            }
            int deepest = 0;
            for (int l = 0; l < kLanes; ++l)
                deepest = std::max(deepest, int(lane.st.count[l]));
            lane.tables.fit(0, deepest);
            expectSameTables(grp, lane, 10,
                             std::string(level.name) + " step " + std::to_string(step));
            if (HasFatalFailure())
                return;
        }
    }
}

} // namespace
