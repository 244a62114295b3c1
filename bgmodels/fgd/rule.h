// The FGD learning rule and classification for the kLanes pixels of a group at once, each step
// written once, over the lanes of fgd/lanes.h: a lane takes part in a step where the step's mask
// holds it, and a group at the end of a row has its missing pixels in no mask. Steps 2 and 5 of
// the update (the order is listed at the top of fgd.cpp):
//   decay         every entry's Pv and Pvb times (1 - a), as the tables' scale (renormalise, for
//                 the lanes whose scale would leave its range, takes it into their entries);
//   bestMatch     the entry that matches the feature, with the least summed difference;
//   finish        the prior, the matched entry raised or a new one made, moved up past the entries
//                 it overtakes, the sums, the trained flag, and onceOffChange;
//   learn         all of step 5 for the tables of one kind: decay, bestMatch, finish, and the pool
//                 chunks no lane needs given back;
//   isForeground  step 2's Bayes test;
//   blend         the reference background's blend.
// The probabilities are 16-bit integers under a per-table scale (fgd/tables.h); rates, sums and
// tests are single-precision steps in a fixed order, so every code level gives the same results
// to the bit.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "bgmodels/fgd/lanes.h"
#include "bgmodels/fgd/tables.h"

namespace bgm {
namespace detail {
inline namespace BGR_SIMD_LEVEL {

// A learning rate per lane: the trained lanes' and the others'.
struct LaneRates {
    lanes::Floats a, unit, grow, keep;
};

BGR_ALWAYS_INLINE LaneRates laneRates(const lanes::Mask& trained, const Rate& rTrained,
                                      const Rate& rTraining) {
    using namespace lanes;
    auto pick = [&](float t, float u) { return select(trained, floats(t), floats(u)); };
    return {pick(rTrained.a, rTraining.a), pick(rTrained.unit, rTraining.unit),
            pick(rTrained.grow, rTraining.grow), pick(rTrained.keep, rTraining.keep)};
}

// round(v) to a 16-bit integer: halves away from zero, as std::lround, then clamped to
// [0, kMaxQ]. Exact for every finite v: the fraction v - trunc(v) is exact in single precision.
BGR_ALWAYS_INLINE lanes::Words roundToWord(const lanes::Floats& v) {
    using namespace lanes;
    // Clamping first changes nothing: rounding keeps the order.
    Floats x = select(lt(v, floats(-1.f)), floats(-1.f), v);
    x = select(gt(x, floats(65536.f)), floats(65536.f), x);
    const Dwords t = truncate(x);
    const Dwords r = select(ge(sub(x, toFloats(t)), floats(0.5f)), add(t, dwords(1)), t);
    return narrowWords(select(lt(x, floats(0.f)), dwords(0), r)); // 65536 saturates to kMaxQ
}

// The renormalisation of the lanes' tables whose scale would leave [1, kMaxInv]: every entry in
// use takes its scale, k = (1 - a) / inv, into its q and qb, rounded; entries that reach 0 are
// cleared (a tail, as the table is sorted), the scale becomes 1 and the sums are taken again.
template <int D>
inline void renormalise(GroupTables<D>& t, TableState& st, std::size_t g, const lanes::Mask& ls,
                        int n1, const lanes::Floats& k) {
    using namespace lanes;
    const std::size_t i0 = g * kLanes;
    const Bytes cnt = load(&st.count[i0]);
    const Floats half = floats(0.5f);
    const int rows = reduceMax(select(ls, cnt, bytes(0)));
    Bytes n = bytes(0); // the counts after
    t.forEntries(g, rows, [&](int j, std::size_t s) {
        std::uint16_t* p = t.probs(s);
        const Words q = load(p), qb = load(p + kLanes);
        const Mask in = ls & lt(bytes(static_cast<std::uint8_t>(j)), cnt);
        const Words qN = narrowWords(truncate(add(mul(toFloats(widen(q)), k), half)));
        const Words qbN = narrowWords(truncate(add(mul(toFloats(widen(qb)), k), half)));
        storeWhere(p, in, qN, q);
        storeWhere(p + kLanes, in, qbN, qb);
        n = select(in & nonZero(qN), bytes(static_cast<std::uint8_t>(j + 1)), n);
    });
    storeWhere(&st.count[i0], ls, n, cnt);
    storeWhere(&st.inv[i0], ls, floats(1.f), load(&st.inv[i0]));
    Dwords s1 = dwords(0), s2 = dwords(0);
    t.forEntries(g, std::min(rows, n1), [&](int j, std::size_t s) {
        const std::uint16_t* p = t.probs(s);
        const Mask in = ls & lt(bytes(static_cast<std::uint8_t>(j)), n);
        s1 = add(s1, select(in, widen(load(p)), dwords(0)));
        s2 = add(s2, select(in, widen(load(p + kLanes)), dwords(0)));
    });
    storeWhere(&st.s1[i0], ls, s1, load(&st.s1[i0]));
    storeWhere(&st.s2[i0], ls, s2, load(&st.s2[i0]));
}

// Step 5's decay of the tables of the lanes of act at their rates: inv / (1 - a), which stands
// for every entry's Pv and Pvb times (1 - a), or renormalise where that would leave kMaxInv.
template <int D>
BGR_ALWAYS_INLINE void decay(GroupTables<D>& t, TableState& st, std::size_t g,
                             const lanes::Mask& act, int n1, const LaneRates& r) {
    using namespace lanes;
    const std::size_t i0 = g * kLanes;
    const Floats inv = load(&st.inv[i0]);
    const Floats invN = mul(inv, r.grow);
    const Mask ok = le(invN, floats(kMaxInv));
    storeWhere(&st.inv[i0], act & ok, invN, inv);
    const Mask out = andNot(act, ok);
    if (any(out))
        renormalise(t, st, g, out, n1, div(r.keep, inv));
}

// A difference as a sum of differences of type S, and the key no match reaches: all ones in the
// key type of S (keyOf), whose low byte, 0xFF, stands for no entry.
template <class S> BGR_ALWAYS_INLINE S sadOf(const lanes::Bytes& d) {
    if constexpr (std::is_same_v<S, lanes::Bytes>)
        return d;
    else
        return lanes::widenWords(d);
}
template <class S> BGR_ALWAYS_INLINE auto noKey() {
    if constexpr (std::is_same_v<S, lanes::Bytes>)
        return lanes::words(0xFFFF);
    else
        return lanes::dwords(0xFFFFFFFF);
}

// bestMatch with sums of differences of type S: Bytes where D * tol < 255 keeps them exact,
// Words otherwise. Each lane keeps its best as one key, the sum above the entry's number: the
// least key is the least sum, the first of equals, and taking the least is a single step, so an
// entry's choice does not wait on a compare with the one before.
template <int D, class S>
BGR_ALWAYS_INLINE lanes::Bytes bestMatchIn(const GroupTables<D>& t, std::size_t g,
                                           const lanes::Bytes& cnt, const lanes::Bytes* feat,
                                           int tol) {
    using namespace lanes;
    const Bytes vtol = bytes(static_cast<std::uint8_t>(tol)), one = bytes(1);
    Bytes k = bytes(0);
    const auto none = noKey<S>();
    auto best = none;
    t.forEntries(g, reduceMax(cnt), [&](int, std::size_t s) {
        const std::uint8_t* f = t.feats(s);
        Bytes d = absDiff(load(f), feat[0]);
        Bytes worst = d;
        S sad = sadOf<S>(d);
        for (int c = 1; c < D; ++c) {
            d = absDiff(load(f + c * kLanes), feat[c]);
            sad =
                addSat(sad, sadOf<S>(d)); // exact where it matters: a match's sum is at most D tol
            worst = max(worst, d);
        }
        // A match of an entry in use (k < cnt <= 255: its number is never 0xFF).
        const Mask match = lt(k, cnt) & le(worst, vtol);
        best = min(best, select(match, keyOf(sad, k), none));
        k = add(k, one);
    });
    return lowBytes(best);
}

// Per lane, the entry among its first cnt that matches feat (every component within tol) with the
// least summed absolute difference, the first of equals; 0xFF where none does (cnt 0: a lane that
// takes no part).
template <int D>
BGR_FLATTEN inline lanes::Bytes bestMatch(const GroupTables<D>& t, std::size_t g,
                                          const lanes::Bytes& cnt, const lanes::Bytes* feat,
                                          int tol) {
    if (D * tol < 255)
        return bestMatchIn<D, lanes::Bytes>(t, g, cnt, feat, tol);
    return bestMatchIn<D, lanes::Words>(t, g, cnt, feat, tol);
}

// The once-off change of the lanes of ls, whose new prior is pb, sum of qb s2 and entries in the
// sums inSums (min(count, n1)): the foreground appearance has become the background. Where
// 1 - Pb is not below kOnceOffEpsilon each of those entries takes Pvb = (Pv - Pb Pvb) / (1 - Pb);
// the prior becomes 1 - Pb in any case.
template <int D>
BGR_ALWAYS_INLINE void onceOffChange(GroupTables<D>& t, std::size_t g, const lanes::Mask& ls,
                                     const lanes::Bytes& inSums, lanes::Floats& pb,
                                     lanes::Dwords& s2) {
    using namespace lanes;
    const Floats notPb = sub(floats(1.f), pb);
    const Mask change = ls & ge(notPb, floats(kOnceOffEpsilon));
    if (any(change)) {
        Dwords sum = dwords(0);
        t.forEntries(g, reduceMax(select(change, inSums, bytes(0))), [&](int k, std::size_t s) {
            std::uint16_t* p = t.probs(s);
            const Words q = load(p), qb = load(p + kLanes);
            const Mask in = change & lt(bytes(static_cast<std::uint8_t>(k)), inSums);
            const Words qbN =
                roundToWord(div(sub(toFloats(widen(q)), mul(pb, toFloats(widen(qb)))), notPb));
            storeWhere(p + kLanes, in, qbN, qb);
            sum = add(sum, select(in, widen(qbN), dwords(0)));
        });
        s2 = select(change, sum, s2);
    }
    pb = select(ls, notPb, pb);
}

// Step 5 after the decay, for the lanes of act whose matches best holds (0xFF: none): the prior
// (isBg: the pixel is background), the matched entry raised, or a new entry made in the first
// unused place or, in a full table, in place of the last, and moved up past the entries of lower
// Pv, which move down one place each; the sums over the first n1 entries, the trained flag and
// the once-off change. A table that needs a new entry and is full grows by a chunk of its band's
// pool first where it can. r: the lanes' rates, as their trained flags chose them.
template <int D>
BGR_ALWAYS_INLINE void finish(GroupTables<D>& t, TableState& st, std::size_t g,
                              const TableParams& p, const lanes::Mask& act,
                              const lanes::Bytes& best, const lanes::Bytes* feat,
                              const lanes::Mask& isBg, const LaneRates& r) {
    using namespace lanes;
    const std::size_t i0 = g * kLanes;
    const Bytes cnt = load(&st.count[i0]);
    const Mask none = act & eq(best, bytes(0xFF)), found = andNot(act, none);
    int cap = t.capacity(g);
    if (any(none & le(bytes(static_cast<std::uint8_t>(cap)), cnt)) && t.grow(g))
        cap = t.capacity(g);
    const Mask full = none & le(bytes(static_cast<std::uint8_t>(cap)), cnt);
    const Mask fresh = andNot(none, full); // a new entry in the first unused place
    // The entry that changes, and whether it counted in the sums before.
    const Bytes src =
        select(found, best, select(full, bytes(static_cast<std::uint8_t>(cap - 1)), cnt));
    const Mask wasIn = act & lt(src, bytes(static_cast<std::uint8_t>(p.n1)));

    // What a match or a new entry adds.
    const Words inc =
        narrowWords(truncate(add(mul(r.unit, load(&st.inv[i0])), floats(0.5f)))); // <= kMaxQ

    // From the deepest changed entry up: at its own entry a lane takes the entry out (a match is
    // raised, a new entry made); above it, every entry it overtakes moves down into the place
    // below, and the raised entry goes where the moving stops. hole: the lanes whose place below
    // the entry looked at is open; that place's entry as it was is still in memory. new*: the
    // lanes' changed entries; dq, dqb: what they add to the sums where they count.
    const Words zeroW = words(0);
    Words newQ = zeroW, newQb = zeroW, dq = zeroW, dqb = zeroW;
    Bytes newF[D];
    for (int c = 0; c < D; ++c)
        newF[c] = bytes(0);
    Mask hole = noLanes();
    std::uint16_t* pBelow = nullptr;
    std::uint8_t* fBelow = nullptr;
    // The lanes of placed whose entry at row holds other features once placed there: it came from
    // further down, or it is new.
    const auto featuresChange = [&](const Mask& placed, int row) {
        return placed & (none | gt(src, bytes(static_cast<std::uint8_t>(row))));
    };
    // The sums of the lanes of ls, less the entries q, qb and plus the entries plusQ, plusQb.
    const auto changeSums = [&](const Mask& ls, const Words& q, const Words& qb, const Words& plusQ,
                                const Words& plusQb) {
        const Dwords s1 = load(&st.s1[i0]), s2 = load(&st.s2[i0]);
        storeWhere(&st.s1[i0], ls, add(sub(s1, widen(q)), widen(plusQ)), s1);
        storeWhere(&st.s2[i0], ls, add(sub(s2, widen(qb)), widen(plusQb)), s2);
    };
    const EntrySet entries(src, act);
    bool open = false; // some lane's place below the entry last looked at is open
    for (int k = entries.deepest(); k >= 0;) {
        const std::size_t s = t.slot(g, k);
        std::uint16_t* pk = t.probs(s);
        std::uint8_t* fk = t.feats(s);
        const Mask at = act & eq(src, bytes(static_cast<std::uint8_t>(k)));
        const Words cur = load(pk), curB = load(pk + kLanes);
        Mask move = noLanes(), featChange = noLanes();
        if (open) {
            move = hole & lt(cur, newQ);
            storeWhere(pBelow, hole, select(move, cur, newQ), load(pBelow));
            storeWhere(pBelow + kLanes, hole, select(move, curB, newQb), load(pBelow + kLanes));
            featChange = move | featuresChange(andNot(hole, move), k + 1);
            // Entries moving up into the first n1 push the one now at n1 - 1 out of the sums.
            if (k == p.n1 - 1) {
                const Mask entered = andNot(move, wasIn);
                if (any(entered))
                    changeSums(entered, cur, curB, newQ, newQb);
            }
        }
        // A new entry starts from nothing, in a full table in place of the last entry, which
        // leaves the sums.
        const Words q = select(none, zeroW, cur), qb = select(none, zeroW, curB);
        const Words qN = addSat(q, inc), qbN = select(isBg, addSat(qb, inc), qb);
        const Mask dropped = at & full & wasIn;
        if (any(dropped))
            changeSums(dropped, cur, curB, zeroW, zeroW);
        newQ = select(at, qN, newQ);
        newQb = select(at, qbN, newQb);
        dq = select(at, sub(qN, q), dq);
        dqb = select(at, sub(qbN, qb), dqb);
        const Mask taken = at & found, made = at & none;
        for (int c = 0; c < D; ++c) {
            const Bytes curF = load(fk + c * kLanes);
            if (open)
                storeWhere(fBelow + c * kLanes, featChange, select(move, curF, newF[c]),
                           load(fBelow + c * kLanes));
            newF[c] = select(taken, curF, select(made, feat[c], newF[c]));
        }
        pBelow = pk;
        fBelow = fk;
        hole = at | move;
        open = any(hole);
        // Where no place is open, the entries down to the next lane's own stay as they are.
        k = open ? k - 1 : entries.nextAbove(k);
    }
    if (open) {
        storeWhere(pBelow, hole, newQ, load(pBelow));
        storeWhere(pBelow + kLanes, hole, newQb, load(pBelow + kLanes));
        const Mask featChange = featuresChange(hole, 0);
        for (int c = 0; c < D; ++c)
            storeWhere(fBelow + c * kLanes, featChange, newF[c], load(fBelow + c * kLanes));
    }

    // The sums, with what the changed entries add where they count; the prior.
    const Dwords s1Old = load(&st.s1[i0]), s2Old = load(&st.s2[i0]);
    const Dwords s1 = add(s1Old, widen(select(wasIn, dq, zeroW)));
    Dwords s2 = add(s2Old, widen(select(wasIn, dqb, zeroW)));
    const Floats inv = load(&st.inv[i0]), pb = load(&st.pb[i0]);
    Floats pbN = add(mul(r.keep, pb), select(isBg, r.a, floats(0.f)));
    const Bytes cntN = select(fresh, add(cnt, bytes(1)), cnt);

    // Trained once the first n1 entries hold more than T; a once-off change once they hold more
    // than T beyond what the background explains.
    const Floats scaledT = mul(floats(p.T * kUnit), inv);
    const Floats s1F = toFloats(s1), s2F = toFloats(s2);
    const Mask trainedNow = act & gt(s1F, scaledT);
    const Mask onceOff = act & gt(sub(s1F, mul(pbN, s2F)), scaledT);
    if (any(onceOff))
        onceOffChange(t, g, onceOff, min(cntN, bytes(static_cast<std::uint8_t>(p.n1))), pbN, s2);
    storeWhere(&st.pb[i0], act, pbN, pb);
    storeWhere(&st.s1[i0], act, s1, s1Old);
    storeWhere(&st.s2[i0], act, s2, s2Old);
    const Bytes trn8 = load(&st.trained[i0]);
    storeWhere(&st.trained[i0], trainedNow, bytes(1), trn8);
    storeWhere(&st.count[i0], fresh, cntN, cnt);
}

// All of step 5 for the tables of kind D of group g: the lanes of act (isBg: background in the
// final mask), feat their features, D components of kLanes bytes.
template <int D>
BGR_ALWAYS_INLINE void learn(GroupTables<D>& t, TableState& st, const TableParams& p, std::size_t g,
                             const lanes::Mask& act, const lanes::Bytes* feat,
                             const lanes::Mask& isBg, const Rate& rTrained, const Rate& rTraining) {
    using namespace lanes;
    if (!any(act))
        return;
    const std::size_t i0 = g * kLanes;
    const Mask trained = nonZero(load(&st.trained[i0]));
    const LaneRates r = laneRates(trained, rTrained, rTraining);
    decay(t, st, g, act, p.n1, r);
    const Bytes best = bestMatch(t, g, select(act, load(&st.count[i0]), bytes(0)), feat, p.tol);
    finish(t, st, g, p, act, best, feat, isBg, r);
    if (t.hasChunks(g))
        t.fit(g, reduceMax(load(&st.count[i0])));
}

// Step 2's test for the lanes of ls against the first n1 entries in use of their tables whose Pv
// exceeds minPv: the lanes whose feature is foreground, 2 Pvb Pb <= Pv summed over the entries
// that match it.
template <int D>
BGR_ALWAYS_INLINE lanes::Mask isForeground(const GroupTables<D>& t, const TableState& st,
                                           std::size_t g, const lanes::Mask& ls,
                                           const lanes::Bytes* feat, int n1, int tol, float minPv) {
    using namespace lanes;
    const std::size_t i0 = g * kLanes;
    const Floats minQ = mul(floats(minPv * kUnit), load(&st.inv[i0]));
    const Bytes m = min(load(&st.count[i0]), bytes(static_cast<std::uint8_t>(n1)));
    const Bytes vtol = bytes(static_cast<std::uint8_t>(tol));
    Mask alive = ls; // sorted: past the first entry at most minPv no later one passes either
    Dwords sq = dwords(0), sqb = dwords(0);
    const int rows = reduceMax(select(ls, m, bytes(0)));
    for (int k = 0; k < rows && any(alive); ++k) {
        const std::size_t s = t.slot(g, k);
        const std::uint16_t* p = t.probs(s);
        const std::uint8_t* f = t.feats(s);
        const Dwords q = widen(load(p));
        alive = alive & lt(bytes(static_cast<std::uint8_t>(k)), m) & gt(toFloats(q), minQ);
        Bytes worst = absDiff(load(f), feat[0]);
        for (int c = 1; c < D; ++c)
            worst = max(worst, absDiff(load(f + c * kLanes), feat[c]));
        const Mask match = alive & le(worst, vtol);
        sq = add(sq, select(match, q, dwords(0)));
        sqb = add(sqb, select(match, widen(load(p + kLanes)), dwords(0)));
    }
    const Floats pb = load(&st.pb[i0]);
    return ls & le(mul(mul(floats(2.f), toFloats(sqb)), pb), toFloats(sq));
}

// The reference background's blend: round((1 - alpha1) b + alpha1 i), as truncating it plus one
// half, in single precision.
BGR_ALWAYS_INLINE lanes::Bytes blend(const lanes::Bytes& b, const lanes::Bytes& i, float alpha1) {
    using namespace lanes;
    const Floats v =
        add(mul(floats(1.f - alpha1), toFloats(widen(b))), mul(floats(alpha1), toFloats(widen(i))));
    return narrowBytes(truncate(add(v, floats(0.5f))));
}

} // namespace BGR_SIMD_LEVEL
} // namespace detail
} // namespace bgm
