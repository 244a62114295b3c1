// The FGD update for the sixteen lanes of a group at once: decay, bestMatch and finish of
// fgd_detail.h, and the reference background's blend, over the lanes of fgd_lanes.h, which each
// code level fills in. They take the same steps in the same order as the lane-by-lane rule, so
// their results are the same to the bit.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include <opencv2/core/hal/intrin.hpp>

#include "bgmodels/fgd_detail.h"
#include "bgmodels/simd_lanes.h"
#include "bgmodels/fgd/tables.h"

namespace bgm {
namespace detail {
inline namespace BGR_SIMD_LEVEL {

// Entries from the top that the group finish reaches: a lane whose changed entry lies deeper is
// left to finish.
constexpr int kGroupFinishEntries = 16;

// True when bestMatch's sums of differences fit a byte, which the group form needs.
inline bool groupScanFits(int dims, int tol) {
    return dims * tol < 255;
}

#if CV_SIMD128

// blend for sixteen pairs at once, in the same single-precision steps; the rounding of lround for
// a value in [0, 256) is that of truncating it plus one half.
inline cv::v_uint8x16 blend16(const cv::v_uint8x16& b, const cv::v_uint8x16& i, float alpha1) {
    using namespace lanes;
    const Floats v = add(mul(floats(1.f - alpha1), toFloats(widen(bytesOf(b)))),
                         mul(floats(alpha1), toFloats(widen(bytesOf(i)))));
    return vectorOf(narrowBytes(truncate(add(v, floats(0.5f)))));
}

// decay for the lanes of a whole group g whose active byte is set: the scale where it stays in
// its range, and decay one by one for the lanes whose scale leaves it.
template <int D>
BGR_ALWAYS_INLINE void decayGroup(GroupTables<D>& t, TableState& st, std::size_t g, std::size_t i0,
                                  const std::uint8_t* active, int n1, const Rate& rTrained,
                                  const Rate& rTraining) {
    using namespace lanes;
    const Mask act = nonZero(load(active));
    const Mask trn = nonZero(load(&st.trained[i0]));
    const Floats inv = load(&st.inv[i0]);
    const Floats invN = mul(inv, select(trn, floats(rTrained.grow), floats(rTraining.grow)));
    const Mask ok = le(invN, floats(kMaxInv));
    storeWhere(&st.inv[i0], act & ok, invN, inv);
    for (unsigned renorm = bits(andNot(act, ok)); renorm; renorm &= renorm - 1) {
        const int l = lowestLane(static_cast<int>(renorm));
        decay<D>({t, g, l}, st, i0 + l, n1, st.trained[i0 + l] ? rTrained : rTraining);
    }
}

// bestMatch for the sixteen lanes of group g at once. counts: entries to look at per lane (0 for a
// lane that takes no part); feat: the D components of the lanes' features, sixteen bytes each;
// best: per lane, the match or 0xFF.
template <int D>
BGR_FLATTEN inline void bestMatchGroup(GroupTables<D>& t, std::size_t g, const std::uint8_t* counts,
                                       const std::uint8_t* feat, int tol, std::uint8_t* best) {
    using namespace lanes;
    const Bytes cnt = load(counts);
    Bytes vf[D];
    for (int c = 0; c < D; ++c)
        vf[c] = load(feat + c * kLanes);
    const Bytes vtol = bytes(static_cast<std::uint8_t>(tol)), one = bytes(1);
    Bytes k = bytes(0), vbest = bytes(0xFF), bestSad = bytes(0xFF);
    t.forEntries(g, reduceMax(cnt), [&](int, std::size_t s) {
        const std::uint8_t* f = t.feats(s);
        Bytes d = absDiff(load(f), vf[0]);
        Bytes sad = d, worst = d;
        for (int c = 1; c < D; ++c) {
            d = absDiff(load(f + c * kLanes), vf[c]);
            sad = addSat(sad, d); // exact while D * tol < 255 (groupScanFits)
            worst = max(worst, d);
        }
        // A match of an entry in use that is closer than the best so far; the first of equals
        // stays.
        const Mask better = lt(k, cnt) & le(worst, vtol) & lt(sad, bestSad);
        bestSad = select(better, sad, bestSad);
        vbest = select(better, k, vbest);
        k = add(k, one);
    });
    store(best, vbest);
}

// finish for the lanes of group g whose changed entry (the match, or the new entry of a table that
// is not full) lies in the reserved entries, in the sums and among the first kGroupFinishEntries:
// nearly all of them. One pass from the deepest such entry up to entry 0 takes each lane's entry
// out and moves the entries it overtakes down one place, as finish does; probabilities are 16-bit
// words (a saturating add is the clamp to kMaxQ), rates, sums and tests in the same
// single-precision steps as finish, and a once-off change lane by lane after. Returns the lanes it
// finished, bit l for lane l; the others are left as they were, for finish. active, best (0xFF:
// none) and bg hold one byte per lane, feat the D components of the lanes' features.
template <int D>
BGR_ALWAYS_INLINE int finishGroup(GroupTables<D>& t, TableState& st, std::size_t g, std::size_t i0,
                                  const TableParams& p, const std::uint8_t* active,
                                  const std::uint8_t* best, const std::uint8_t* feat,
                                  const std::uint8_t* bg, const Rate& rT, const Rate& rU) {
    using namespace lanes;
    const int reach = std::min({t.reserved(), p.n1, kGroupFinishEntries});
    const Bytes b8 = load(best), cnt8 = load(&st.count[i0]);
    const Mask none = eq(b8, bytes(0xFF));
    const Bytes src8 = select(none, cnt8, b8); // the entry that changes
    const Mask cand = nonZero(load(active)) & lt(src8, bytes(static_cast<std::uint8_t>(reach)));
    if (!any(cand))
        return 0;
    const EntrySet entries(src8, cand);
    const Bytes trn8 = load(&st.trained[i0]);
    const Mask trn = nonZero(trn8), isBg = nonZero(load(bg));

    // The prior and the increment, as finish has them.
    const Floats inv = load(&st.inv[i0]), pb = load(&st.pb[i0]);
    const Floats a = select(trn, floats(rT.a), floats(rU.a));
    const Floats pbN =
        add(mul(select(trn, floats(rT.keep), floats(rU.keep)), pb), select(isBg, a, floats(0.f)));
    const Words inc = narrowWords(truncate( // at most kMaxQ
        add(mul(select(trn, floats(rT.unit), floats(rU.unit)), inv), floats(0.5f))));

    // From the deepest entry up: at its own entry a lane takes the entry out (a match is raised, a
    // new entry made); above it, every entry it overtakes moves down into the place below, and the
    // raised entry goes where the moving stops. hole: the lanes whose place below this entry is
    // open; pend*: the entry below as it was. Entry k + 1 of the reserved ones lies in the slot
    // after entry k's.
    const std::ptrdiff_t ps = GroupTables<D>::kProbWords;
    const std::ptrdiff_t fs = GroupTables<D>::kFeatBytes;
    std::uint16_t* p0 = t.probs(t.slot(g, 0));
    std::uint8_t* f0 = t.feats(t.slot(g, 0));
    const Words zeroW = words(0);
    Words newQ = zeroW, newQb = zeroW, dq = zeroW, dqb = zeroW, pendQ = zeroW, pendQb = zeroW;
    Bytes featIn[D], newF[D], pendF[D];
    for (int c = 0; c < D; ++c) {
        featIn[c] = load(feat + c * kLanes);
        newF[c] = pendF[c] = bytes(0);
    }
    // The lanes whose entry at the given row holds other features once placed there: it came from
    // further down, or it is new. Where stores are masked only those are written, so that lines
    // nothing changes in stay clean; elsewhere every lane with a place open is.
    const auto featuresChange = [&](const Mask& placed, int row) {
        if constexpr (kMaskedStores)
            return placed & (none | gt(src8, bytes(static_cast<std::uint8_t>(row))));
        else
            return placed;
    };
    Mask hole = noLanes();
    bool open = false; // some lane's place below the entry last looked at is open
    for (int k = entries.deepest(); k >= 0;) {
        std::uint16_t* pk = p0 + k * ps;
        std::uint8_t* fk = f0 + k * fs;
        const Mask at = cand & eq(src8, bytes(static_cast<std::uint8_t>(k)));
        const Words cur = load(pk), curB = load(pk + kLanes);
        Mask move = noLanes(), featChange = noLanes();
        if (open) {
            move = hole & lt(cur, newQ);
            storeWhere(pk + ps, hole, select(move, cur, newQ), pendQ);
            storeWhere(pk + ps + kLanes, hole, select(move, curB, newQb), pendQb);
            featChange = move | featuresChange(andNot(hole, move), k + 1);
        }
        // A new entry starts from nothing.
        const Words q = select(none, zeroW, cur), qb = select(none, zeroW, curB);
        const Words qN = addSat(q, inc), qbN = select(isBg, addSat(qb, inc), qb);
        newQ = select(at, qN, newQ);
        newQb = select(at, qbN, newQb);
        dq = select(at, sub(qN, q), dq);
        dqb = select(at, sub(qbN, qb), dqb);
        const Mask taken = andNot(at, none), made = at & none;
        for (int c = 0; c < D; ++c) {
            const Bytes curF = load(fk + c * kLanes);
            if (open)
                storeWhere(fk + fs + c * kLanes, featChange, select(move, curF, newF[c]), pendF[c]);
            newF[c] = select(taken, curF, select(made, featIn[c], newF[c]));
            pendF[c] = curF;
        }
        pendQ = cur;
        pendQb = curB;
        hole = at | move;
        open = any(hole);
        // Where no place is open, the entries down to the next lane's own stay as they are.
        k = open ? k - 1 : entries.nextAbove(k);
    }
    if (open) {
        storeWhere(p0, hole, newQ, pendQ);
        storeWhere(p0 + kLanes, hole, newQb, pendQb);
        const Mask featChange = featuresChange(hole, 0);
        for (int c = 0; c < D; ++c)
            storeWhere(f0 + c * kLanes, featChange, newF[c], pendF[c]);
    }

    // The changed entries are all in the sums; other lanes add 0.
    const Dwords s1 = add(load(&st.s1[i0]), widen(dq));
    const Dwords s2 = add(load(&st.s2[i0]), widen(dqb));
    store(&st.s1[i0], s1);
    store(&st.s2[i0], s2);
    storeWhere(&st.pb[i0], cand, pbN, pb);
    const Floats s1F = toFloats(s1), s2F = toFloats(s2);
    const Floats scaledT = mul(floats(p.T * kUnit), inv);
    const Mask trainedNow = cand & gt(s1F, scaledT);
    const Mask onceOff = cand & gt(sub(s1F, mul(pbN, s2F)), scaledT);
    // Trained flags and counts sixteen at once; a new entry adds one.
    const Bytes one = bytes(1);
    store(&st.trained[i0], select(trainedNow, one, trn8));
    store(&st.count[i0], select(cand & none, add(cnt8, one), cnt8));
    for (unsigned l16 = bits(onceOff); l16; l16 &= l16 - 1) {
        const int l = lowestLane(static_cast<int>(l16));
        const std::size_t i = i0 + l;
        onceOffChange<D>({t, g, l}, st.count[i], p.n1, st.pb[i], st.s2[i]);
    }
    return static_cast<int>(bits(cand));
}

#endif

} // namespace BGR_SIMD_LEVEL
} // namespace detail
} // namespace bgm
