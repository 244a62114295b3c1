// The FGD rule one lane (one pixel's table) at a time, over the model's own tables and integer
// probabilities: the tests' oracle of the group form (bgmodels/fgd/rule.h), which must change
// tables and states exactly as this does. Written to be read as the step list of the model's
// description, in the tables' arithmetic.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "bgmodels/fgd/tables.h"

namespace fgdlane {

using bgm::detail::GroupTables;
using bgm::detail::kLanes;
using bgm::detail::kMaxInv;
using bgm::detail::kMaxQ;
using bgm::detail::kOnceOffEpsilon;
using bgm::detail::kUnit;
using bgm::detail::Rate;
using bgm::detail::TableParams;
using bgm::detail::TableState;

// One pixel's table: lane `lane` of group g.
template <int D> struct LaneTable {
    GroupTables<D>& t;
    std::size_t g;
    int lane;

    std::uint16_t& q(int k) const { return t.probs(t.slot(g, k))[lane]; }
    std::uint16_t& qb(int k) const { return t.probs(t.slot(g, k))[kLanes + lane]; }
    std::uint8_t& f(int k, int c) const { return t.feats(t.slot(g, k))[c * kLanes + lane]; }
};

// The reference background's blend of one value: round((1 - alpha1) * b + alpha1 * i).
inline std::uint8_t blend(int b, int i, float alpha1) {
    const float v = (1.f - alpha1) * static_cast<float>(b) + alpha1 * static_cast<float>(i);
    return static_cast<std::uint8_t>(std::clamp(static_cast<int>(std::lround(v)), 0, 255));
}

// Sums of q and qb over the first n1 of the n entries in use.
template <int D>
inline void sums(const LaneTable<D>& e, int n, int n1, std::uint32_t& s1, std::uint32_t& s2) {
    s1 = s2 = 0;
    for (int k = 0, m = std::min(n, n1); k < m; ++k) {
        s1 += e.q(k);
        s2 += e.qb(k);
    }
}

// Step 5's decay of pixel i's table at rate r: the scale alone, or, when it would leave its
// range, into the entries, clearing those that reach 0 (a tail, as the table is sorted).
template <int D>
inline void decay(const LaneTable<D>& e, TableState& st, std::size_t i, int n1, const Rate& r) {
    const float inv = st.inv[i] * r.grow;
    if (inv <= kMaxInv) {
        st.inv[i] = inv;
        return;
    }
    const float k = r.keep / st.inv[i];
    int n = 0;
    for (int j = 0, m = st.count[i]; j < m; ++j) {
        const std::uint32_t q = static_cast<std::uint32_t>(static_cast<float>(e.q(j)) * k + 0.5f);
        e.q(j) = static_cast<std::uint16_t>(q);
        e.qb(j) = static_cast<std::uint16_t>(static_cast<float>(e.qb(j)) * k + 0.5f);
        if (q)
            n = j + 1;
    }
    st.count[i] = static_cast<std::uint8_t>(n);
    st.inv[i] = 1.f;
    sums(e, n, n1, st.s1[i], st.s2[i]);
}

// The entry among the first n that matches v (every component within tol) with the least summed
// absolute difference, the first of equals; -1 when none does.
template <int D>
inline int bestMatch(const LaneTable<D>& e, int n, const std::uint8_t* v, int tol) {
    int best = -1, bestSad = 1 << 30;
    for (int k = 0; k < n; ++k) {
        int sad = 0;
        bool ok = true;
        for (int c = 0; c < D; ++c) {
            const int d = std::abs(int(e.f(k, c)) - int(v[c]));
            ok &= d <= tol;
            sad += d;
        }
        if (ok && sad < bestSad) {
            bestSad = sad;
            best = k;
        }
    }
    return best;
}

// The once-off change of a table of n entries whose prior is pb and sum of qb s2: the foreground
// appearance has become the background.
template <int D>
inline void onceOffChange(const LaneTable<D>& e, int n, int n1, float& pb, std::uint32_t& s2) {
    const float notPb = 1.f - pb;
    if (notPb >= kOnceOffEpsilon) {
        s2 = 0;
        for (int k = 0, m = std::min(n, n1); k < m; ++k) {
            const float nv =
                (static_cast<float>(e.q(k)) - pb * static_cast<float>(e.qb(k))) / notPb;
            e.qb(k) = static_cast<std::uint16_t>(
                std::clamp(std::lround(nv), 0l, static_cast<long>(kMaxQ)));
            s2 += e.qb(k);
        }
    }
    pb = notPb;
}

// Step 5 for pixel i's table after its decay, best being its match (-1: none): the prior, the
// matched or new entry, the order, the trained flag and the once-off change.
template <int D>
inline void finish(const LaneTable<D>& e, TableState& st, std::size_t i, const TableParams& p,
                   const std::uint8_t* v, const Rate& r, bool bg, int best) {
    float pb = r.keep * st.pb[i] + (bg ? r.a : 0.f);
    const float inv = st.inv[i];
    const std::uint32_t inc = std::min(static_cast<std::uint32_t>(r.unit * inv + 0.5f), kMaxQ);
    const int n1 = p.n1;
    int n = st.count[i];
    std::uint32_t s1 = st.s1[i], s2 = st.s2[i];

    int j;
    bool wasIn; // the entry at j counted in the sums before it changed
    if (best >= 0) {
        j = best;
        wasIn = j < n1;
        std::uint16_t& q = e.q(j);
        std::uint16_t& qb = e.qb(j);
        const std::uint32_t dq = std::min(q + inc, kMaxQ) - q;
        const std::uint32_t dqb = bg ? std::min(qb + inc, kMaxQ) - qb : 0;
        q = static_cast<std::uint16_t>(q + dq);
        qb = static_cast<std::uint16_t>(qb + dqb);
        if (wasIn) {
            s1 += dq;
            s2 += dqb;
        }
    } else {
        // Replace the last entry; in a table that is not full that is the first unused one.
        int cap = e.t.capacity(e.g);
        if (n >= cap && e.t.grow(e.g))
            cap = e.t.capacity(e.g);
        const bool full = n >= cap;
        j = full ? cap - 1 : n++;
        wasIn = j < n1;
        if (full && wasIn) {
            s1 -= e.q(j);
            s2 -= e.qb(j);
        }
        e.q(j) = static_cast<std::uint16_t>(inc);
        e.qb(j) = static_cast<std::uint16_t>(bg ? inc : 0u);
        for (int c = 0; c < D; ++c)
            e.f(j, c) = v[c];
        if (wasIn) {
            s1 += inc;
            s2 += bg ? inc : 0u;
        }
    }
    // Should the entry move into the first n1, it pushes out the one now at n1 - 1.
    const std::uint32_t lastInQ = wasIn ? 0 : e.q(n1 - 1);
    const std::uint32_t lastInQb = wasIn ? 0 : e.qb(n1 - 1);
    // The entry moves up past the ones it overtakes, which move down one place each; each slot
    // is looked up once.
    if (j > 0) {
        std::size_t sj = e.t.slot(e.g, j), sa = e.t.slot(e.g, j - 1);
        std::uint16_t* pj = e.t.probs(sj) + e.lane;
        const std::uint16_t mq = pj[0];
        if (mq > e.t.probs(sa)[e.lane]) {
            const std::uint16_t mqb = pj[kLanes];
            std::uint8_t* fj = e.t.feats(sj) + e.lane;
            std::uint8_t mf[D];
            for (int c = 0; c < D; ++c)
                mf[c] = fj[c * kLanes];
            for (;;) {
                const std::uint16_t* pa = e.t.probs(sa) + e.lane;
                const std::uint8_t* fa = e.t.feats(sa) + e.lane;
                pj[0] = pa[0];
                pj[kLanes] = pa[kLanes];
                for (int c = 0; c < D; ++c)
                    fj[c * kLanes] = fa[c * kLanes];
                sj = sa;
                pj = e.t.probs(sj) + e.lane;
                fj = e.t.feats(sj) + e.lane;
                if (--j == 0)
                    break;
                sa = e.t.slot(e.g, j - 1);
                if (!(mq > e.t.probs(sa)[e.lane]))
                    break;
            }
            pj[0] = mq;
            pj[kLanes] = mqb;
            for (int c = 0; c < D; ++c)
                fj[c * kLanes] = mf[c];
        }
    }
    if (!wasIn && j < n1) {
        s1 = s1 - lastInQ + e.q(j);
        s2 = s2 - lastInQb + e.qb(j);
    }

    const float scaledT = p.T * kUnit * inv;
    if (static_cast<float>(s1) > scaledT)
        st.trained[i] = 1;
    if (static_cast<float>(s1) - pb * static_cast<float>(s2) > scaledT)
        onceOffChange(e, n, n1, pb, s2);
    st.pb[i] = pb;
    st.count[i] = static_cast<std::uint8_t>(n);
    st.s1[i] = s1;
    st.s2[i] = s2;
}

// The whole of step 5 for pixel i's table, one lane at a time.
template <int D>
inline void updateLane(const LaneTable<D>& e, TableState& st, std::size_t i, const TableParams& p,
                       const std::uint8_t* v, const Rate& r, bool bg) {
    decay(e, st, i, p.n1, r);
    finish(e, st, i, p, v, r, bg, bestMatch(e, st.count[i], v, p.tol));
}

// Step 2's test on the first n1 entries in use of pixel i: true when the feature is foreground.
// Entries count whose Pv exceeds minPv.
template <int D>
inline bool isForeground(const LaneTable<D>& e, const TableState& st, std::size_t i, int n1,
                         const std::uint8_t* v, int tol, float minPv) {
    const float minQ = minPv * kUnit * st.inv[i];
    const int m = std::min(int(st.count[i]), n1);
    std::uint32_t sq = 0, sqb = 0;
    for (int k = 0; k < m; ++k) {
        const std::uint32_t q = e.q(k);
        if (static_cast<float>(q) <= minQ)
            break; // sorted: no later entry passes either
        bool ok = true;
        for (int c = 0; c < D && ok; ++c)
            ok = std::abs(int(e.f(k, c)) - int(v[c])) <= tol;
        if (ok) {
            sq += q;
            sqb += e.qb(k);
        }
    }
    return 2.f * static_cast<float>(sqb) * st.pb[i] <= static_cast<float>(sq);
}

} // namespace fgdlane
