// The FGD update's rule: match tolerance, the reference background's blend, and the tables'
// updates, lane by lane and for a group of sixteen lanes at once.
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

#include <opencv2/core/hal/intrin.hpp>

#include "bgmodels/fgd_change.h"
#include "bgmodels/fgd_tables.h"
#include "bgmodels/simd_ops.h"

namespace bgm {
namespace detail {
inline namespace BGR_SIMD_LEVEL {

// delta quantisation steps of 256 / levels, in grey levels, capped at 255.
inline int tolerance(float delta, int levels) {
    const double t = std::round(static_cast<double>(delta) * 256.0 / levels);
    return static_cast<int>(std::min(t, 255.0));
}

// The reference background's blend of one value: round((1 - alpha1) * b + alpha1 * i).
inline std::uint8_t blend(int b, int i, float alpha1) {
    const float v = (1.f - alpha1) * static_cast<float>(b) + alpha1 * static_cast<float>(i);
    return static_cast<std::uint8_t>(std::clamp(static_cast<int>(std::lround(v)), 0, 255));
}

#if CV_SIMD128
// v_select for masks whose lanes are all ones or all zeros, which every mask here is. Where
// AVX-512VL is there this is one bitwise select (a ternary-logic instruction); v_select's
// variable blend takes two or three micro-ops on recent Intel cores.
#if defined(BGR_SIMD_AVX512VL) || defined(__AVX512VL__)
inline __m128i bitSelect(__m128i m, __m128i a, __m128i b) {
    return _mm_ternarylogic_epi32(m, a, b, 0xCA); // m ? a : b, bit by bit
}
inline __m128 bitSelect(__m128 m, __m128 a, __m128 b) {
    return _mm_castsi128_ps(
        bitSelect(_mm_castps_si128(m), _mm_castps_si128(a), _mm_castps_si128(b)));
}
template <class V> inline V pick(const V& mask, const V& a, const V& b) {
    return V(bitSelect(mask.val, a.val, b.val));
}
#else
template <class V> inline V pick(const V& mask, const V& a, const V& b) {
    return cv::v_select(mask, a, b);
}
#endif
#endif

#if CV_SIMD128 && !defined(BGR_SIMD_AVX512VL) // fgd_group_avx512.h has the AVX-512 form
// blend for sixteen pairs at once, in the same single-precision steps; the rounding
// of lround for a value in [0, 256) is that of truncating it plus one half.
inline cv::v_uint8x16 blend16(const cv::v_uint8x16& b, const cv::v_uint8x16& i, float alpha1) {
    using namespace cv;
    const v_float32x4 keep = v_setall_f32(1.f - alpha1), alpha = v_setall_f32(alpha1);
    const v_float32x4 half = v_setall_f32(0.5f);
    v_uint16x8 b16[2], i16[2];
    v_expand(b, b16[0], b16[1]);
    v_expand(i, i16[0], i16[1]);
    v_int16x8 out16[2];
    for (int h = 0; h < 2; ++h) {
        v_uint32x4 b32[2], i32[2];
        v_expand(b16[h], b32[0], b32[1]);
        v_expand(i16[h], i32[0], i32[1]);
        v_int32x4 r[2];
        for (int q = 0; q < 2; ++q) {
            const v_float32x4 v = v_add(v_mul(keep, v_cvt_f32(v_reinterpret_as_s32(b32[q]))),
                                        v_mul(alpha, v_cvt_f32(v_reinterpret_as_s32(i32[q]))));
            r[q] = v_trunc(v_add(v, half));
        }
        out16[h] = v_pack(r[0], r[1]);
    }
    return v_pack_u(out16[0], out16[1]);
}
#endif

// The lowest set bit of a non-zero lane mask.
inline int lowestLane(int mask) {
    return static_cast<int>(trailingZeros32(static_cast<unsigned>(mask)));
}

// 1 - Pb below this skips the once-off change's division (the entries stay as they are).
constexpr float kOnceOffEpsilon = 1e-6f;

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

#if CV_SIMD128
// Four bytes widened to 32-bit lanes. The bytes may lie at any address (the per-pixel arrays of
// a picture of odd width), so they are copied out first.
inline cv::v_uint32x4 loadFour(const std::uint8_t* p) {
    alignas(4) std::uint8_t b[4];
    std::memcpy(b, p, 4);
    return cv::v_load_expand_q(b);
}

// All-ones-or-zero bytes widened to words, and words to double words.
inline void maskWords(const cv::v_uint8x16& m, cv::v_uint16x8& lo, cv::v_uint16x8& hi) {
    cv::v_int16x8 l, h;
    cv::v_expand(cv::v_reinterpret_as_s8(m), l, h);
    lo = cv::v_reinterpret_as_u16(l);
    hi = cv::v_reinterpret_as_u16(h);
}
inline void maskDwords(const cv::v_uint16x8& m, cv::v_uint32x4& lo, cv::v_uint32x4& hi) {
    cv::v_int32x4 l, h;
    cv::v_expand(cv::v_reinterpret_as_s16(m), l, h);
    lo = cv::v_reinterpret_as_u32(l);
    hi = cv::v_reinterpret_as_u32(h);
}

#if !defined(BGR_SIMD_AVX512VL) // fgd_group_avx512.h has the form for AVX-512
// decay for the lanes of a whole group g whose active byte is set, four at a time; lanes whose
// scale leaves its range go through decay one by one.
template <int D>
inline void decayGroup(GroupTables<D>& t, TableState& st, std::size_t g, std::size_t i0,
                       const std::uint8_t* active, int n1, const Rate& rTrained,
                       const Rate& rTraining) {
    using namespace cv;
    const v_float32x4 growT = v_setall_f32(rTrained.grow), growU = v_setall_f32(rTraining.grow);
    const v_float32x4 maxInv = v_setall_f32(kMaxInv);
    const v_uint32x4 zero = v_setzero_u32();
    int renorm = 0; // lanes whose scale leaves its range, one bit each
    for (int h = 0; h < kLanes; h += 4) {
        const v_uint32x4 act = v_ne(loadFour(active + h), zero);
        const v_uint32x4 trn = v_ne(loadFour(&st.trained[i0 + h]), zero);
        const v_float32x4 inv = v_load(&st.inv[i0 + h]);
        const v_float32x4 invN = v_mul(inv, pick(v_reinterpret_as_f32(trn), growT, growU));
        const v_uint32x4 ok = v_reinterpret_as_u32(v_le(invN, maxInv));
        v_store(&st.inv[i0 + h], pick(v_reinterpret_as_f32(v_and(act, ok)), invN, inv));
        renorm |= v_signmask(v_and(act, v_not(ok))) << h;
    }
    for (; renorm; renorm &= renorm - 1) {
        const int l = lowestLane(renorm);
        decay<D>({t, g, l}, st, i0 + l, n1, st.trained[i0 + l] ? rTrained : rTraining);
    }
}
#endif

// Entries from the top that the group finish reaches: a lane whose changed entry lies deeper is
// left to finish.
constexpr int kGroupFinishEntries = 16;

#if !defined(BGR_SIMD_AVX512VL) // fgd_group_avx512.h has the form for AVX-512
// finish for the lanes of group g whose changed entry (the match, or the new entry of a table that
// is not full) lies in the reserved entries, in the sums and among the first kGroupFinishEntries:
// nearly all of them. One pass from the deepest such entry up to entry 0 takes each lane's entry
// out and moves the entries it overtakes down one place, as finish does; the probabilities go eight
// lanes at a time in 16-bit words (a saturating add is the clamp to kMaxQ), the rates, sums and
// tests four at a time in the same single-precision steps as finish, and a once-off change lane by
// lane after. Returns the lanes it finished, bit l for lane l; the others are left as they were,
// for finish. active, best (0xFF: none) and bg hold one byte per lane, feat the D components of the
// lanes' features.
template <int D>
BGR_ALWAYS_INLINE int finishGroup(GroupTables<D>& t, TableState& st, std::size_t g, std::size_t i0,
                                  const TableParams& p, const std::uint8_t* active,
                                  const std::uint8_t* best, const std::uint8_t* feat,
                                  const std::uint8_t* bg, const Rate& rT, const Rate& rU) {
    using namespace cv;
    const int reach = std::min({t.reserved(), p.n1, kGroupFinishEntries});
    const v_uint8x16 zero8 = v_setzero_u8();
    const v_uint8x16 b8 = v_load(best), none8 = v_eq(b8, v_setall_u8(0xFF));
    const v_uint8x16 cnt8 = v_load(&st.count[i0]);
    const v_uint8x16 src8 = pick(none8, cnt8, b8); // the entry that changes
    const v_uint8x16 cand8 = v_and(v_ne(v_load(active), zero8),
                                   v_lt(src8, v_setall_u8(static_cast<std::uint8_t>(reach))));
    if (!v_check_any(cand8))
        return 0;
    const int deepest = v_reduce_max(v_and(src8, cand8));
    const v_uint8x16 trn8 = v_load(&st.trained[i0]);
    const v_uint8x16 bg8 = v_ne(v_load(bg), zero8);

    const v_float32x4 aT = v_setall_f32(rT.a), aU = v_setall_f32(rU.a);
    const v_float32x4 keepT = v_setall_f32(rT.keep), keepU = v_setall_f32(rU.keep);
    const v_float32x4 unitT = v_setall_f32(rT.unit), unitU = v_setall_f32(rU.unit);
    const v_float32x4 half = v_setall_f32(0.5f), fzero = v_setzero_f32();

    v_uint16x8 bgW[2], trnW[2], noneW[2], incW[2];
    maskWords(bg8, bgW[0], bgW[1]);
    maskWords(v_ne(trn8, zero8), trnW[0], trnW[1]);
    maskWords(none8, noneW[0], noneW[1]);
    v_float32x4 inv[4], pbN[4];
    for (int hh = 0; hh < 2; ++hh) {
        v_uint32x4 trnD[2], bgD[2];
        maskDwords(trnW[hh], trnD[0], trnD[1]);
        maskDwords(bgW[hh], bgD[0], bgD[1]);
        v_uint32x4 inc[2];
        for (int q4 = 0; q4 < 2; ++q4) {
            const int h = 2 * hh + q4;
            const std::size_t i = i0 + 4 * h;
            const v_float32x4 trnF = v_reinterpret_as_f32(trnD[q4]);
            inv[h] = v_load(&st.inv[i]);
            const v_float32x4 a = pick(trnF, aT, aU);
            pbN[h] = v_add(v_mul(pick(trnF, keepT, keepU), v_load(&st.pb[i])),
                           pick(v_reinterpret_as_f32(bgD[q4]), a, fzero));
            inc[q4] =
                v_reinterpret_as_u32(v_trunc(v_add(v_mul(pick(trnF, unitT, unitU), inv[h]), half)));
        }
        incW[hh] = v_pack(inc[0], inc[1]); // saturating: at most kMaxQ
    }

    // From the deepest entry up: at its own entry a lane takes the entry out (a match is raised, a
    // new entry made); above it, every entry it overtakes moves down into the place below, and
    // the raised entry goes where the moving stops. hole: the lane's place below this entry is
    // open; pend*: the entry below as it was.
    // Entry k + 1 of the reserved ones lies in the slot after entry k's.
    const std::ptrdiff_t ps = GroupTables<D>::kProbWords;
    const std::ptrdiff_t fs = GroupTables<D>::kFeatBytes;
    std::uint16_t* p0 = t.probs(t.slot(g, 0));
    std::uint8_t* f0 = t.feats(t.slot(g, 0));
    const v_uint16x8 zeroW = v_setzero_u16();
    v_uint16x8 newQ[2] = {zeroW, zeroW}, newQb[2] = {zeroW, zeroW};
    v_uint16x8 dq[2] = {zeroW, zeroW}, dqb[2] = {zeroW, zeroW};
    v_uint16x8 hole[2] = {zeroW, zeroW}, pendQ[2] = {zeroW, zeroW}, pendQb[2] = {zeroW, zeroW};
    v_uint8x16 newF[D], pendF[D], hole8 = zero8;
    for (int c = 0; c < D; ++c)
        newF[c] = pendF[c] = zero8;
    // open: some lane's place below the entry last looked at is open. Where none is, the entries
    // down to the next lane's own stay as they are and are skipped.
    const v_uint8x16 srcUp8 = v_and(v_add(src8, v_setall_u8(1)), cand8); // 0: takes no part
    bool open = false;
    for (int k = deepest; k >= 0;) {
        std::uint16_t* pk = p0 + k * ps;
        std::uint8_t* fk = f0 + k * fs;
        const v_uint8x16 at8 = v_and(cand8, v_eq(src8, v_setall_u8(static_cast<std::uint8_t>(k))));
        v_uint16x8 atW[2], moveW[2] = {zeroW, zeroW}, placeW[2] = {zeroW, zeroW};
        maskWords(at8, atW[0], atW[1]);
        for (int hh = 0; hh < 2; ++hh) {
            const int o = 8 * hh;
            const v_uint16x8 cur = v_load(pk + o), curB = v_load(pk + kLanes + o);
            if (open) {
                moveW[hh] = v_and(hole[hh], v_lt(cur, newQ[hh]));
                placeW[hh] = v_and(hole[hh], v_not(moveW[hh]));
                v_store(pk + ps + o, pick(moveW[hh], cur, pick(placeW[hh], newQ[hh], pendQ[hh])));
                v_store(pk + ps + kLanes + o,
                        pick(moveW[hh], curB, pick(placeW[hh], newQb[hh], pendQb[hh])));
            }
            // A new entry starts from nothing.
            const v_uint16x8 q = pick(noneW[hh], zeroW, cur);
            const v_uint16x8 qb = pick(noneW[hh], zeroW, curB);
            const v_uint16x8 qN = v_add(q, incW[hh]); // saturating
            const v_uint16x8 qbN = pick(bgW[hh], v_add(qb, incW[hh]), qb);
            newQ[hh] = pick(atW[hh], qN, newQ[hh]);
            newQb[hh] = pick(atW[hh], qbN, newQb[hh]);
            dq[hh] = pick(atW[hh], v_sub_wrap(qN, q), dq[hh]);
            dqb[hh] = pick(atW[hh], v_sub_wrap(qbN, qb), dqb[hh]);
            hole[hh] = v_or(atW[hh], moveW[hh]);
            pendQ[hh] = cur;
            pendQb[hh] = curB;
        }
        const v_uint8x16 moveB = v_reinterpret_as_u8(
            v_pack(v_reinterpret_as_s16(moveW[0]), v_reinterpret_as_s16(moveW[1])));
        const v_uint8x16 placeB = v_reinterpret_as_u8(
            v_pack(v_reinterpret_as_s16(placeW[0]), v_reinterpret_as_s16(placeW[1])));
        const v_uint8x16 taken = v_and(at8, v_not(none8));
        for (int c = 0; c < D; ++c) {
            const v_uint8x16 cur = v_load(fk + c * kLanes);
            if (open)
                v_store(fk + fs + c * kLanes, pick(moveB, cur, pick(placeB, newF[c], pendF[c])));
            newF[c] = pick(taken, cur, pick(v_and(at8, none8), v_load(feat + c * kLanes), newF[c]));
            pendF[c] = cur;
        }
        hole8 = v_or(at8, moveB);
        open = v_check_any(hole8);
        if (open)
            --k;
        else
            k = v_reduce_max(
                    pick(v_le(srcUp8, v_setall_u8(static_cast<std::uint8_t>(k))), srcUp8, zero8)) -
                1;
    }
    if (open) {
        for (int hh = 0; hh < 2; ++hh) {
            const int o = 8 * hh;
            v_store(p0 + o, pick(hole[hh], newQ[hh], pendQ[hh]));
            v_store(p0 + kLanes + o, pick(hole[hh], newQb[hh], pendQb[hh]));
        }
        for (int c = 0; c < D; ++c)
            v_store(f0 + c * kLanes, pick(hole8, newF[c], pendF[c]));
    }

    // The changed entries are all in the sums; other lanes add 0.
    const v_float32x4 tUnit = v_setall_f32(p.T * kUnit);
    v_uint16x8 candW[2], trainedW[2];
    maskWords(cand8, candW[0], candW[1]);
    int onceOff = 0;
    for (int hh = 0; hh < 2; ++hh) {
        v_uint32x4 dqD[2], dqbD[2], candD[2], trainedD[2];
        v_expand(dq[hh], dqD[0], dqD[1]);
        v_expand(dqb[hh], dqbD[0], dqbD[1]);
        maskDwords(candW[hh], candD[0], candD[1]);
        for (int q4 = 0; q4 < 2; ++q4) {
            const int h = 2 * hh + q4;
            const std::size_t i = i0 + 4 * h;
            const v_uint32x4 s1 = v_add(v_load(&st.s1[i]), dqD[q4]);
            const v_uint32x4 s2 = v_add(v_load(&st.s2[i]), dqbD[q4]);
            v_store(&st.s1[i], s1);
            v_store(&st.s2[i], s2);
            const v_uint32x4 cd = candD[q4];
            v_store(&st.pb[i], pick(v_reinterpret_as_f32(cd), pbN[h], v_load(&st.pb[i])));
            const v_float32x4 s1F = v_cvt_f32(v_reinterpret_as_s32(s1));
            const v_float32x4 s2F = v_cvt_f32(v_reinterpret_as_s32(s2));
            const v_float32x4 scaledT = v_mul(tUnit, inv[h]);
            trainedD[q4] = v_and(cd, v_reinterpret_as_u32(v_gt(s1F, scaledT)));
            onceOff |= v_signmask(v_and(
                           cd, v_reinterpret_as_u32(v_gt(v_sub(s1F, v_mul(pbN[h], s2F)), scaledT))))
                       << 4 * h;
        }
        trainedW[hh] = v_reinterpret_as_u16(
            v_pack(v_reinterpret_as_s32(trainedD[0]), v_reinterpret_as_s32(trainedD[1])));
    }
    // Trained flags and counts sixteen at once; a new entry adds one.
    const v_uint8x16 trainedNow = v_reinterpret_as_u8(
        v_pack(v_reinterpret_as_s16(trainedW[0]), v_reinterpret_as_s16(trainedW[1])));
    v_store(&st.trained[i0], v_or(trn8, v_and(trainedNow, v_setall_u8(1))));
    v_store(&st.count[i0], v_add(cnt8, v_and(v_and(cand8, none8), v_setall_u8(1))));
    for (; onceOff; onceOff &= onceOff - 1) {
        const int l = lowestLane(onceOff);
        const std::size_t i = i0 + l;
        onceOffChange<D>({t, g, l}, st.count[i], p.n1, st.pb[i], st.s2[i]);
    }
    return v_signmask(cand8);
}
#endif

// True when bestMatch's sums of differences fit a byte, which the group form needs.
inline bool groupScanFits(int dims, int tol) {
    return dims * tol < 255;
}

#if !defined(BGR_SIMD_AVX512VL) // fgd_group_avx512.h has the form for AVX-512
// bestMatch for the sixteen lanes of group g at once. counts: entries to look at per lane (0 for
// a lane that takes no part); feat: the D components of the lanes' features, sixteen bytes
// each; best: per lane, the match or 0xFF.
template <int D>
inline void bestMatchGroup(GroupTables<D>& t, std::size_t g, const std::uint8_t* counts,
                           const std::uint8_t* feat, int tol, std::uint8_t* best) {
    using namespace cv;
    const int kmax = v_reduce_max(v_load(counts));
    v_uint8x16 vf[D];
    for (int c = 0; c < D; ++c)
        vf[c] = v_load(feat + c * kLanes);
    const v_uint8x16 vtol = v_setall_u8(static_cast<std::uint8_t>(tol));
    const v_uint8x16 zero = v_setzero_u8(), one = v_setall_u8(1), all = v_setall_u8(0xFF);
    // left: entries still to look at per lane; a lane with none left takes no part.
    v_uint8x16 left = v_load(counts), vk = zero;
    v_uint8x16 vbest = all, vbestSad = all;
    t.forEntries(g, kmax, [&](int, std::size_t s) {
        const std::uint8_t* f = t.feats(s);
        v_uint8x16 d = v_absdiff(v_load(f), vf[0]);
        v_uint8x16 sad = d, worst = d;
        for (int c = 1; c < D; ++c) {
            d = v_absdiff(v_load(f + c * kLanes), vf[c]);
            sad = v_add(sad, d); // saturating; exact while D * tol < 255 (groupScanFits)
            worst = v_max(worst, d);
        }
        const v_uint8x16 match = v_and(v_eq(v_sub(worst, vtol), zero), v_ne(left, zero));
        const v_uint8x16 candidate = v_or(sad, v_xor(match, all)); // 0xFF: no match
        const v_uint8x16 notBetter = v_eq(v_sub(vbestSad, candidate), zero);
        vbestSad = v_min(vbestSad, candidate);
        vbest = pick(notBetter, vbest, vk);
        left = v_sub(left, one);
        vk = v_add(vk, one);
    });
    v_store(best, vbest);
}
#endif
#endif

} // namespace BGR_SIMD_LEVEL
} // namespace detail
} // namespace bgm
