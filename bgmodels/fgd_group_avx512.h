// The group updates (finishGroup, bestMatchGroup, decayGroup and blend16 of fgd_detail.h) in
// AVX-512's own terms, for the AVX-512 level: lane masks are mask registers, which byte, word and
// float lanes share, the sixteen lanes' words fill one 256-bit register and their floats two. They
// take the same steps in the same order as the 128-bit forms, so their results are the same to the
// bit.
#pragma once

#include "bgmodels/fgd_detail.h"

#if defined(BGR_SIMD_AVX512VL)

namespace bgm {
namespace detail {
inline namespace BGR_SIMD_LEVEL {

// Words of one entry's sixteen lanes, zero-extended to double words, eight at a time (half 0:
// lanes 0 to 7, half 1: lanes 8 to 15).
inline __m256i widenHalf(__m256i words, int half) {
    return _mm256_cvtepu16_epi32(half ? _mm256_extracti128_si256(words, 1)
                                      : _mm256_castsi256_si128(words));
}

// Loads and stores of sixteen lanes' words or bytes (plain functions: for a lambda that returns a
// 256-bit vector GCC warns of an ABI change here).
inline __m256i load16(const std::uint16_t* a) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a));
}
inline __m128i load8(const std::uint8_t* a) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
}
inline void store8(std::uint8_t* a, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(a), v);
}

// blend16: eight at a time in registers of eight floats (a register of sixteen is slower here).
inline cv::v_uint8x16 blend16(const cv::v_uint8x16& b, const cv::v_uint8x16& i, float alpha1) {
    const __m256 keep = _mm256_set1_ps(1.f - alpha1), alpha = _mm256_set1_ps(alpha1);
    const __m256 half = _mm256_set1_ps(0.5f);
    __m128i out[2];
    for (int h = 0; h < 2; ++h) {
        const __m128i bh = h ? _mm_unpackhi_epi64(b.val, b.val) : b.val;
        const __m128i ih = h ? _mm_unpackhi_epi64(i.val, i.val) : i.val;
        const __m256 v =
            _mm256_add_ps(_mm256_mul_ps(keep, _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bh))),
                          _mm256_mul_ps(alpha, _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(ih))));
        out[h] = _mm256_maskz_cvtusepi32_epi8(0xFF, _mm256_cvttps_epi32(_mm256_add_ps(v, half)));
    }
    return cv::v_uint8x16(_mm_unpacklo_epi64(out[0], out[1]));
}

// decayGroup: eight lanes at a time, the scales stored where the lanes are active and in range.
template <int D>
inline void decayGroup(GroupTables<D>& t, TableState& st, std::size_t g, std::size_t i0,
                       const std::uint8_t* active, int n1, const Rate& rTrained,
                       const Rate& rTraining) {
    const __m128i act8 = load8(active), trn8 = load8(&st.trained[i0]);
    const __mmask16 act = _mm_test_epi8_mask(act8, act8), trn = _mm_test_epi8_mask(trn8, trn8);
    const __m256 growT = _mm256_set1_ps(rTrained.grow), growU = _mm256_set1_ps(rTraining.grow);
    const __m256 maxInv = _mm256_set1_ps(kMaxInv);
    unsigned renorm = 0; // lanes whose scale leaves its range, one bit each
    for (int h = 0; h < 2; ++h) {
        float* inv = &st.inv[i0 + 8 * static_cast<std::size_t>(h)];
        const __mmask8 ah = static_cast<__mmask8>(act >> (8 * h));
        const __m256 invN = _mm256_mul_ps(
            _mm256_loadu_ps(inv),
            _mm256_mask_blend_ps(static_cast<__mmask8>(trn >> (8 * h)), growU, growT));
        const __mmask8 ok = _mm256_cmp_ps_mask(invN, maxInv, _CMP_LE_OQ);
        _mm256_mask_storeu_ps(inv, static_cast<__mmask8>(ah & ok), invN);
        renorm |= unsigned(ah & ~ok & 0xFF) << (8 * h);
    }
    for (; renorm; renorm &= renorm - 1) {
        const int l = lowestLane(static_cast<int>(renorm));
        decay<D>({t, g, l}, st, i0 + l, n1, st.trained[i0 + l] ? rTrained : rTraining);
    }
}

// bestMatchGroup: the tests give mask registers, which pick the new best directly.
template <int D>
inline void bestMatchGroup(GroupTables<D>& t, std::size_t g, const std::uint8_t* counts,
                           const std::uint8_t* feat, int tol, std::uint8_t* best) {
    const __m128i cnt = load8(counts);
    const int kmax = cv::v_reduce_max(cv::v_uint8x16(cnt));
    __m128i vf[D];
    for (int c = 0; c < D; ++c)
        vf[c] = load8(feat + c * kLanes);
    const __m128i vtol = _mm_set1_epi8(static_cast<char>(tol)), one = _mm_set1_epi8(1);
    __m128i vk = _mm_setzero_si128(), vbest = _mm_set1_epi8(-1), vbestSad = vbest;
    const auto absDiff = [](__m128i a, __m128i b) {
        return _mm_sub_epi8(_mm_max_epu8(a, b), _mm_min_epu8(a, b));
    };
    t.forEntries(g, kmax, [&](int, std::size_t s) {
        const std::uint8_t* f = t.feats(s);
        __m128i d = absDiff(load8(f), vf[0]);
        __m128i sad = d, worst = d;
        for (int c = 1; c < D; ++c) {
            d = absDiff(load8(f + c * kLanes), vf[c]);
            sad = _mm_adds_epu8(sad, d); // exact while D * tol < 255 (groupScanFits)
            worst = _mm_max_epu8(worst, d);
        }
        const __mmask16 match =
            _mm_mask_cmple_epu8_mask(_mm_cmplt_epu8_mask(vk, cnt), worst, vtol); // entry in use
        const __mmask16 better = _mm_mask_cmplt_epu8_mask(match, sad, vbestSad);
        vbestSad = _mm_mask_mov_epi8(vbestSad, better, sad);
        vbest = _mm_mask_mov_epi8(vbest, better, vk);
        vk = _mm_add_epi8(vk, one);
    });
    store8(best, vbest);
}

template <int D>
BGR_ALWAYS_INLINE int finishGroup(GroupTables<D>& t, TableState& st, std::size_t g, std::size_t i0,
                                  const TableParams& p, const std::uint8_t* active,
                                  const std::uint8_t* best, const std::uint8_t* feat,
                                  const std::uint8_t* bg, const Rate& rT, const Rate& rU) {
    const int reach = std::min({t.reserved(), p.n1, kGroupFinishEntries});
    const __m128i b8 = load8(best);
    const __m128i cnt8 = load8(&st.count[i0]);
    const __m128i trn8 = load8(&st.trained[i0]);
    const __m128i act8 = load8(active);
    const __m128i bgv = load8(bg);
    const __mmask16 none = _mm_cmpeq_epi8_mask(b8, _mm_set1_epi8(-1));
    const __m128i src8 = _mm_mask_blend_epi8(none, b8, cnt8); // the entry that changes
    const __mmask16 cand = _mm_mask_cmplt_epu8_mask(_mm_test_epi8_mask(act8, act8), src8,
                                                    _mm_set1_epi8(static_cast<char>(reach)));
    if (!cand)
        return 0;
    const __mmask16 trn = _mm_test_epi8_mask(trn8, trn8);
    const __mmask16 isBg = _mm_test_epi8_mask(bgv, bgv);
    // Bit k: some lane's entry k changes (entries lie below 16).
    unsigned entries;
    {
        const __m256i bits =
            _mm256_maskz_sllv_epi16(cand, _mm256_set1_epi16(1), _mm256_cvtepu8_epi16(src8));
        __m128i r = _mm_or_si128(_mm256_castsi256_si128(bits), _mm256_extracti128_si256(bits, 1));
        r = _mm_or_si128(r, _mm_srli_si128(r, 8));
        r = _mm_or_si128(r, _mm_srli_si128(r, 4));
        r = _mm_or_si128(r, _mm_srli_si128(r, 2));
        entries = static_cast<unsigned>(_mm_cvtsi128_si32(r)) & 0xFFFFu;
    }
    const int deepest = 31 - __builtin_clz(entries);

    const __m256 aT = _mm256_set1_ps(rT.a), aU = _mm256_set1_ps(rU.a);
    const __m256 keepT = _mm256_set1_ps(rT.keep), keepU = _mm256_set1_ps(rU.keep);
    const __m256 unitT = _mm256_set1_ps(rT.unit), unitU = _mm256_set1_ps(rU.unit);
    const __m256 half = _mm256_set1_ps(0.5f);
    __m256 inv[2], pbN[2];
    __m128i inc16[2];
    for (int h = 0; h < 2; ++h) {
        const __mmask8 th = static_cast<__mmask8>(trn >> (8 * h));
        const __mmask8 bh = static_cast<__mmask8>(isBg >> (8 * h));
        const std::size_t i = i0 + 8 * static_cast<std::size_t>(h);
        inv[h] = _mm256_loadu_ps(&st.inv[i]);
        const __m256 a = _mm256_mask_blend_ps(th, aU, aT);
        pbN[h] = _mm256_add_ps(
            _mm256_mul_ps(_mm256_mask_blend_ps(th, keepU, keepT), _mm256_loadu_ps(&st.pb[i])),
            _mm256_maskz_mov_ps(bh, a));
        const __m256i inc32 = _mm256_cvttps_epi32(
            _mm256_add_ps(_mm256_mul_ps(_mm256_mask_blend_ps(th, unitU, unitT), inv[h]), half));
        inc16[h] = _mm256_maskz_cvtusepi32_epi16(0xFF, inc32); // at most kMaxQ
    }
    const __m256i inc = _mm256_inserti128_si256(_mm256_castsi128_si256(inc16[0]), inc16[1], 1);

    // From the deepest entry up, as in the 128-bit form: hole, the lanes whose place below this
    // entry is open.
    const std::ptrdiff_t ps = GroupTables<D>::kProbWords;
    const std::ptrdiff_t fs = GroupTables<D>::kFeatBytes;
    std::uint16_t* p0 = t.probs(t.slot(g, 0));
    std::uint8_t* f0 = t.feats(t.slot(g, 0));
    const __m256i zeroW = _mm256_setzero_si256();
    __m256i newQ = zeroW, newQb = zeroW, dq = zeroW, dqb = zeroW;
    __m128i newF[D], featIn[D];
    for (int c = 0; c < D; ++c) {
        newF[c] = _mm_setzero_si128();
        featIn[c] = load8(feat + c * kLanes);
    }
    // Lanes whose entry at a row holds other features once it is placed there: it came from
    // further down, or it is new. Only lanes that change are stored, so that lines nothing
    // changes in stay clean.
    const auto comesFromBelow = [&](int row) {
        return static_cast<__mmask16>(
            none | _mm_cmpgt_epu8_mask(src8, _mm_set1_epi8(static_cast<char>(row))));
    };
    __mmask16 hole = 0;
    bool open = false;
    for (int k = deepest; k >= 0;) {
        std::uint16_t* pk = p0 + k * ps;
        std::uint8_t* fk = f0 + k * fs;
        const __mmask16 at =
            _mm_mask_cmpeq_epi8_mask(cand, src8, _mm_set1_epi8(static_cast<char>(k)));
        const __m256i cur = load16(pk), curB = load16(pk + kLanes);
        __mmask16 move = 0, featChange = 0;
        if (open) {
            move = _mm256_mask_cmplt_epu16_mask(hole, cur, newQ);
            const __mmask16 place = static_cast<__mmask16>(hole & ~move);
            _mm256_mask_storeu_epi16(pk + ps, hole, _mm256_mask_blend_epi16(move, newQ, cur));
            _mm256_mask_storeu_epi16(pk + ps + kLanes, hole,
                                     _mm256_mask_blend_epi16(move, newQb, curB));
            featChange = static_cast<__mmask16>(move | (place & comesFromBelow(k + 1)));
        }
        // A new entry starts from nothing.
        const __m256i q = _mm256_maskz_mov_epi16(static_cast<__mmask16>(~none), cur);
        const __m256i qb = _mm256_maskz_mov_epi16(static_cast<__mmask16>(~none), curB);
        const __m256i qN = _mm256_adds_epu16(q, inc);
        const __m256i qbN = _mm256_mask_adds_epu16(qb, isBg, qb, inc);
        newQ = _mm256_mask_mov_epi16(newQ, at, qN);
        newQb = _mm256_mask_mov_epi16(newQb, at, qbN);
        dq = _mm256_mask_sub_epi16(dq, at, qN, q);
        dqb = _mm256_mask_sub_epi16(dqb, at, qbN, qb);
        const __mmask16 taken = static_cast<__mmask16>(at & ~none);
        const __mmask16 made = static_cast<__mmask16>(at & none);
        for (int c = 0; c < D; ++c) {
            const __m128i curF = load8(fk + c * kLanes);
            _mm_mask_storeu_epi8(fk + fs + c * kLanes, featChange,
                                 _mm_mask_blend_epi8(move, newF[c], curF));
            newF[c] = _mm_mask_mov_epi8(_mm_mask_mov_epi8(newF[c], taken, curF), made, featIn[c]);
        }
        hole = static_cast<__mmask16>(at | move);
        open = hole != 0;
        if (open) {
            --k;
        } else {
            // Where no place is open, on to the next lane's own entry.
            const unsigned above = entries & ((1u << k) - 1u);
            k = above ? 31 - __builtin_clz(above) : -1;
        }
    }
    if (open) {
        _mm256_mask_storeu_epi16(p0, hole, newQ);
        _mm256_mask_storeu_epi16(p0 + kLanes, hole, newQb);
        const __mmask16 featChange = static_cast<__mmask16>(hole & comesFromBelow(0));
        for (int c = 0; c < D; ++c)
            _mm_mask_storeu_epi8(f0 + c * kLanes, featChange, newF[c]);
    }

    // The changed entries are all in the sums; other lanes add 0.
    const __m256 tUnit = _mm256_set1_ps(p.T * kUnit);
    unsigned trainedNow = 0, onceOff = 0;
    for (int h = 0; h < 2; ++h) {
        const __mmask8 ch = static_cast<__mmask8>(cand >> (8 * h));
        const std::size_t i = i0 + 8 * static_cast<std::size_t>(h);
        __m256i* s1p = reinterpret_cast<__m256i*>(&st.s1[i]);
        __m256i* s2p = reinterpret_cast<__m256i*>(&st.s2[i]);
        const __m256i s1 = _mm256_add_epi32(_mm256_loadu_si256(s1p), widenHalf(dq, h));
        const __m256i s2 = _mm256_add_epi32(_mm256_loadu_si256(s2p), widenHalf(dqb, h));
        _mm256_storeu_si256(s1p, s1);
        _mm256_storeu_si256(s2p, s2);
        _mm256_mask_storeu_ps(&st.pb[i], ch, pbN[h]);
        const __m256 s1F = _mm256_cvtepi32_ps(s1), s2F = _mm256_cvtepi32_ps(s2);
        const __m256 scaledT = _mm256_mul_ps(tUnit, inv[h]);
        trainedNow |= unsigned(_mm256_mask_cmp_ps_mask(ch, s1F, scaledT, _CMP_GT_OQ)) << 8 * h;
        onceOff |= unsigned(_mm256_mask_cmp_ps_mask(
                       ch, _mm256_sub_ps(s1F, _mm256_mul_ps(pbN[h], s2F)), scaledT, _CMP_GT_OQ))
                   << 8 * h;
    }
    // Trained flags and counts sixteen at once; a new entry adds one.
    const __m128i one = _mm_set1_epi8(1);
    store8(&st.trained[i0], _mm_mask_mov_epi8(trn8, static_cast<__mmask16>(trainedNow), one));
    store8(&st.count[i0], _mm_mask_add_epi8(cnt8, static_cast<__mmask16>(cand & none), cnt8, one));
    for (; onceOff; onceOff &= onceOff - 1) {
        const int l = lowestLane(static_cast<int>(onceOff));
        const std::size_t i = i0 + l;
        onceOffChange<D>({t, g, l}, st.count[i], p.n1, st.pb[i], st.s2[i]);
    }
    return cand;
}

} // namespace BGR_SIMD_LEVEL
} // namespace detail
} // namespace bgm

#endif
