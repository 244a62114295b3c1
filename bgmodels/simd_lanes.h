// Sixteen lanes, one per pixel of a group, in the few operations the group updates (fgd_group.h)
// take: Bytes, Words and Dwords of sixteen unsigned lanes, Floats of sixteen single-precision
// lanes, and Mask, a set of lanes, which compares give and selects and masked stores take.
//
// Each code level fills them in its own way. Where AVX-512 (VL, BW, DQ) is there, a mask is a mask
// register, which byte, word and float lanes share, and a masked store writes only the lanes of its
// mask. Elsewhere they are OpenCV's 128-bit universal intrinsics: a mask is all ones or all zeros
// per lane, held in the byte, word and double-word forms at once, each computed from the one its
// compare gives; all of it is pure, so the compiler drops the forms nobody uses, and a masked store
// writes the whole row, the lanes outside the mask with what the caller knows they hold.
//
// Every operation takes the same steps in the same order in every fill, so the results are the same
// to the bit: float operations are single multiplies and adds, never fused.
#pragma once

#include <cstdint>

#include <opencv2/core/hal/intrin.hpp>

#include "bgmodels/always_inline.h"
#include "bgmodels/simd_ops.h"

#if defined(BGR_SIMD_AVX512)
#include <immintrin.h>
#endif

namespace bgm {
namespace detail {
inline namespace BGR_SIMD_LEVEL {

#if CV_SIMD128
// v_select for masks whose lanes are all ones or all zeros, which every mask here is. Where
// AVX-512VL is there this is one bitwise select (a ternary-logic instruction); v_select's
// variable blend takes two or three micro-ops on recent Intel cores.
#if defined(BGR_SIMD_AVX512)
BGR_ALWAYS_INLINE __m128i bitSelect(__m128i m, __m128i a, __m128i b) {
    return _mm_ternarylogic_epi32(m, a, b, 0xCA); // m ? a : b, bit by bit
}
BGR_ALWAYS_INLINE __m128 bitSelect(__m128 m, __m128 a, __m128 b) {
    return _mm_castsi128_ps(
        bitSelect(_mm_castps_si128(m), _mm_castps_si128(a), _mm_castps_si128(b)));
}
template <class V> BGR_ALWAYS_INLINE V pick(const V& mask, const V& a, const V& b) {
    return V(bitSelect(mask.val, a.val, b.val));
}
#else
template <class V> BGR_ALWAYS_INLINE V pick(const V& mask, const V& a, const V& b) {
    return cv::v_select(mask, a, b);
}
#endif
#endif

namespace lanes {

#if defined(BGR_SIMD_AVX512)

// Masked stores write only the lanes of their mask.
constexpr bool kMaskedStores = true;

struct Bytes {
    __m128i v;
};
struct Words {
    __m256i v;
};
struct Dwords {
    __m256i v[2]; // lanes 0 to 7, 8 to 15
};
struct Floats {
    __m256 v[2];
};
struct Mask {
    __mmask16 m;
};

BGR_ALWAYS_INLINE __mmask8 low8(Mask m) {
    return static_cast<__mmask8>(m.m);
}
BGR_ALWAYS_INLINE __mmask8 high8(Mask m) {
    return static_cast<__mmask8>(m.m >> 8);
}
BGR_ALWAYS_INLINE Mask joinMasks(__mmask8 lo, __mmask8 hi) {
    return {static_cast<__mmask16>(lo | unsigned(hi) << 8)};
}

BGR_ALWAYS_INLINE Mask operator&(Mask a, Mask b) {
    return {static_cast<__mmask16>(a.m & b.m)};
}
BGR_ALWAYS_INLINE Mask operator|(Mask a, Mask b) {
    return {static_cast<__mmask16>(a.m | b.m)};
}
// The lanes of a that are not in b.
BGR_ALWAYS_INLINE Mask andNot(Mask a, Mask b) {
    return {static_cast<__mmask16>(a.m & ~b.m)};
}
BGR_ALWAYS_INLINE bool any(Mask m) {
    return m.m != 0;
}
// Bit l for lane l.
BGR_ALWAYS_INLINE unsigned bits(Mask m) {
    return m.m;
}
BGR_ALWAYS_INLINE Mask noLanes() {
    return {0};
}

BGR_ALWAYS_INLINE Bytes bytesOf(const cv::v_uint8x16& x) {
    return {x.val};
}
BGR_ALWAYS_INLINE cv::v_uint8x16 vectorOf(Bytes x) {
    return cv::v_uint8x16(x.v);
}

BGR_ALWAYS_INLINE Bytes bytes(std::uint8_t x) {
    return {_mm_set1_epi8(static_cast<char>(x))};
}
BGR_ALWAYS_INLINE Words words(std::uint16_t x) {
    return {_mm256_set1_epi16(static_cast<short>(x))};
}
BGR_ALWAYS_INLINE Floats floats(float x) {
    return {{_mm256_set1_ps(x), _mm256_set1_ps(x)}};
}

BGR_ALWAYS_INLINE Bytes load(const std::uint8_t* p) {
    return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))};
}
BGR_ALWAYS_INLINE Words load(const std::uint16_t* p) {
    return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))};
}
BGR_ALWAYS_INLINE Dwords load(const std::uint32_t* p) {
    return {{_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
             _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 8))}};
}
BGR_ALWAYS_INLINE Floats load(const float* p) {
    return {{_mm256_loadu_ps(p), _mm256_loadu_ps(p + 8)}};
}

BGR_ALWAYS_INLINE void store(std::uint8_t* p, Bytes x) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x.v);
}
BGR_ALWAYS_INLINE void store(std::uint32_t* p, const Dwords& x) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), x.v[0]);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 8), x.v[1]);
}

// x into the lanes of m; the others keep what they hold, which is old.
BGR_ALWAYS_INLINE void storeWhere(std::uint8_t* p, Mask m, Bytes x, Bytes /*old*/) {
    _mm_mask_storeu_epi8(p, m.m, x.v);
}
BGR_ALWAYS_INLINE void storeWhere(std::uint16_t* p, Mask m, Words x, Words /*old*/) {
    _mm256_mask_storeu_epi16(p, m.m, x.v);
}
BGR_ALWAYS_INLINE void storeWhere(float* p, Mask m, const Floats& x, const Floats& /*old*/) {
    _mm256_mask_storeu_ps(p, low8(m), x.v[0]);
    _mm256_mask_storeu_ps(p + 8, high8(m), x.v[1]);
}

// a in the lanes of m, b in the others.
BGR_ALWAYS_INLINE Bytes select(Mask m, Bytes a, Bytes b) {
    return {_mm_mask_blend_epi8(m.m, b.v, a.v)};
}
BGR_ALWAYS_INLINE Words select(Mask m, Words a, Words b) {
    return {_mm256_mask_blend_epi16(m.m, b.v, a.v)};
}
BGR_ALWAYS_INLINE Floats select(Mask m, const Floats& a, const Floats& b) {
    return {{_mm256_mask_blend_ps(low8(m), b.v[0], a.v[0]),
             _mm256_mask_blend_ps(high8(m), b.v[1], a.v[1])}};
}

BGR_ALWAYS_INLINE Mask nonZero(Bytes a) {
    return {_mm_test_epi8_mask(a.v, a.v)};
}
BGR_ALWAYS_INLINE Mask eq(Bytes a, Bytes b) {
    return {_mm_cmpeq_epi8_mask(a.v, b.v)};
}
BGR_ALWAYS_INLINE Mask lt(Bytes a, Bytes b) {
    return {_mm_cmplt_epu8_mask(a.v, b.v)};
}
BGR_ALWAYS_INLINE Mask le(Bytes a, Bytes b) {
    return {_mm_cmple_epu8_mask(a.v, b.v)};
}
BGR_ALWAYS_INLINE Mask gt(Bytes a, Bytes b) {
    return {_mm_cmpgt_epu8_mask(a.v, b.v)};
}
BGR_ALWAYS_INLINE Mask lt(Words a, Words b) {
    return {_mm256_cmplt_epu16_mask(a.v, b.v)};
}
BGR_ALWAYS_INLINE Mask gt(const Floats& a, const Floats& b) {
    return joinMasks(_mm256_cmp_ps_mask(a.v[0], b.v[0], _CMP_GT_OQ),
                     _mm256_cmp_ps_mask(a.v[1], b.v[1], _CMP_GT_OQ));
}
BGR_ALWAYS_INLINE Mask le(const Floats& a, const Floats& b) {
    return joinMasks(_mm256_cmp_ps_mask(a.v[0], b.v[0], _CMP_LE_OQ),
                     _mm256_cmp_ps_mask(a.v[1], b.v[1], _CMP_LE_OQ));
}

// Byte sums wrap; addSat saturates at 255.
BGR_ALWAYS_INLINE Bytes add(Bytes a, Bytes b) {
    return {_mm_add_epi8(a.v, b.v)};
}
BGR_ALWAYS_INLINE Bytes addSat(Bytes a, Bytes b) {
    return {_mm_adds_epu8(a.v, b.v)};
}
BGR_ALWAYS_INLINE Bytes absDiff(Bytes a, Bytes b) {
    return {_mm_sub_epi8(_mm_max_epu8(a.v, b.v), _mm_min_epu8(a.v, b.v))};
}
BGR_ALWAYS_INLINE Bytes max(Bytes a, Bytes b) {
    return {_mm_max_epu8(a.v, b.v)};
}
BGR_ALWAYS_INLINE int reduceMax(Bytes a) {
    return cv::v_reduce_max(cv::v_uint8x16(a.v));
}

// Word sums saturate at 65535; differences wrap.
BGR_ALWAYS_INLINE Words addSat(Words a, Words b) {
    return {_mm256_adds_epu16(a.v, b.v)};
}
BGR_ALWAYS_INLINE Words sub(Words a, Words b) {
    return {_mm256_sub_epi16(a.v, b.v)};
}

BGR_ALWAYS_INLINE Dwords add(const Dwords& a, const Dwords& b) {
    return {{_mm256_add_epi32(a.v[0], b.v[0]), _mm256_add_epi32(a.v[1], b.v[1])}};
}

BGR_ALWAYS_INLINE Floats add(const Floats& a, const Floats& b) {
    return {{_mm256_add_ps(a.v[0], b.v[0]), _mm256_add_ps(a.v[1], b.v[1])}};
}
BGR_ALWAYS_INLINE Floats sub(const Floats& a, const Floats& b) {
    return {{_mm256_sub_ps(a.v[0], b.v[0]), _mm256_sub_ps(a.v[1], b.v[1])}};
}
BGR_ALWAYS_INLINE Floats mul(const Floats& a, const Floats& b) {
    return {{_mm256_mul_ps(a.v[0], b.v[0]), _mm256_mul_ps(a.v[1], b.v[1])}};
}

// Zero-extended.
BGR_ALWAYS_INLINE Dwords widen(Words a) {
    return {{_mm256_cvtepu16_epi32(_mm256_castsi256_si128(a.v)),
             _mm256_cvtepu16_epi32(_mm256_extracti128_si256(a.v, 1))}};
}
BGR_ALWAYS_INLINE Dwords widen(Bytes a) {
    return {{_mm256_cvtepu8_epi32(a.v), _mm256_cvtepu8_epi32(_mm_unpackhi_epi64(a.v, a.v))}};
}
// Saturated to 65535 and to 255; lanes must not be negative as 32-bit integers.
BGR_ALWAYS_INLINE Words narrowWords(const Dwords& a) {
    const __m128i lo = _mm256_maskz_cvtusepi32_epi16(0xFF, a.v[0]);
    const __m128i hi = _mm256_maskz_cvtusepi32_epi16(0xFF, a.v[1]);
    return {_mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1)};
}
BGR_ALWAYS_INLINE Bytes narrowBytes(const Dwords& a) {
    return {_mm_unpacklo_epi64(_mm256_maskz_cvtusepi32_epi8(0xFF, a.v[0]),
                               _mm256_maskz_cvtusepi32_epi8(0xFF, a.v[1]))};
}
// Lanes read as signed 32-bit integers.
BGR_ALWAYS_INLINE Floats toFloats(const Dwords& a) {
    return {{_mm256_cvtepi32_ps(a.v[0]), _mm256_cvtepi32_ps(a.v[1])}};
}
// Towards zero, as signed 32-bit integers.
BGR_ALWAYS_INLINE Dwords truncate(const Floats& a) {
    return {{_mm256_cvttps_epi32(a.v[0]), _mm256_cvttps_epi32(a.v[1])}};
}

// The entries that some lane of a set changes, each lane at most one, all below 16; from the
// deepest up.
class EntrySet {
public:
    BGR_ALWAYS_INLINE EntrySet(Bytes entry, Mask lanes) {
        const __m256i bit =
            _mm256_maskz_sllv_epi16(lanes.m, _mm256_set1_epi16(1), _mm256_cvtepu8_epi16(entry.v));
        __m128i r = _mm_or_si128(_mm256_castsi256_si128(bit), _mm256_extracti128_si256(bit, 1));
        r = _mm_or_si128(r, _mm_srli_si128(r, 8));
        r = _mm_or_si128(r, _mm_srli_si128(r, 4));
        r = _mm_or_si128(r, _mm_srli_si128(r, 2));
        bits_ = static_cast<unsigned>(_mm_cvtsi128_si32(r)) & 0xFFFFu;
    }
    BGR_ALWAYS_INLINE int deepest() const {
        return 31 - __builtin_clz(bits_);
    } // the set is not empty
    // The deepest entry of the set above entry k; -1 when there is none.
    BGR_ALWAYS_INLINE int nextAbove(int k) const {
        const unsigned above = bits_ & ((1u << k) - 1u);
        return above ? 31 - __builtin_clz(above) : -1;
    }

private:
    unsigned bits_;
};

#elif CV_SIMD128

// Masked stores write every lane, those outside the mask with what they held.
constexpr bool kMaskedStores = false;

struct Bytes {
    cv::v_uint8x16 v;
};
struct Words {
    cv::v_uint16x8 v[2]; // lanes 0 to 7, 8 to 15
};
struct Dwords {
    cv::v_uint32x4 v[4]; // lanes 0 to 3, 4 to 7, ...
};
struct Floats {
    cv::v_float32x4 v[4];
};
// Per lane all ones or all zeros, as bytes, words and double words.
struct Mask {
    cv::v_uint8x16 b;
    cv::v_uint16x8 w[2];
    cv::v_uint32x4 d[4];
};

// Masks from the form a compare gives: signed widening and saturating narrowing keep all ones
// and all zeros.
BGR_ALWAYS_INLINE Mask maskOfBytes(const cv::v_uint8x16& b) {
    using namespace cv;
    v_int16x8 w[2];
    v_expand(v_reinterpret_as_s8(b), w[0], w[1]);
    v_int32x4 d[4];
    v_expand(w[0], d[0], d[1]);
    v_expand(w[1], d[2], d[3]);
    return {b,
            {v_reinterpret_as_u16(w[0]), v_reinterpret_as_u16(w[1])},
            {v_reinterpret_as_u32(d[0]), v_reinterpret_as_u32(d[1]), v_reinterpret_as_u32(d[2]),
             v_reinterpret_as_u32(d[3])}};
}
BGR_ALWAYS_INLINE Mask maskOfWords(const cv::v_uint16x8& lo, const cv::v_uint16x8& hi) {
    using namespace cv;
    v_int32x4 d[4];
    v_expand(v_reinterpret_as_s16(lo), d[0], d[1]);
    v_expand(v_reinterpret_as_s16(hi), d[2], d[3]);
    return {v_reinterpret_as_u8(v_pack(v_reinterpret_as_s16(lo), v_reinterpret_as_s16(hi))),
            {lo, hi},
            {v_reinterpret_as_u32(d[0]), v_reinterpret_as_u32(d[1]), v_reinterpret_as_u32(d[2]),
             v_reinterpret_as_u32(d[3])}};
}
BGR_ALWAYS_INLINE Mask maskOfDwords(const cv::v_uint32x4 (&d)[4]) {
    using namespace cv;
    const v_int16x8 lo = v_pack(v_reinterpret_as_s32(d[0]), v_reinterpret_as_s32(d[1]));
    const v_int16x8 hi = v_pack(v_reinterpret_as_s32(d[2]), v_reinterpret_as_s32(d[3]));
    return {v_reinterpret_as_u8(v_pack(lo, hi)),
            {v_reinterpret_as_u16(lo), v_reinterpret_as_u16(hi)},
            {d[0], d[1], d[2], d[3]}};
}

// One operation on each form of two masks.
template <class Op> BGR_ALWAYS_INLINE Mask eachForm(const Mask& a, const Mask& b, Op op) {
    return {op(a.b, b.b),
            {op(a.w[0], b.w[0]), op(a.w[1], b.w[1])},
            {op(a.d[0], b.d[0]), op(a.d[1], b.d[1]), op(a.d[2], b.d[2]), op(a.d[3], b.d[3])}};
}
struct AndOp {
    template <class V> BGR_ALWAYS_INLINE V operator()(const V& x, const V& y) const {
        return v_and(x, y);
    }
};
struct OrOp {
    template <class V> BGR_ALWAYS_INLINE V operator()(const V& x, const V& y) const {
        return v_or(x, y);
    }
};
struct AndNotOp {
    template <class V> BGR_ALWAYS_INLINE V operator()(const V& x, const V& y) const {
        return v_and(x, v_not(y));
    }
};
BGR_ALWAYS_INLINE Mask operator&(const Mask& a, const Mask& b) {
    return eachForm(a, b, AndOp());
}
BGR_ALWAYS_INLINE Mask operator|(const Mask& a, const Mask& b) {
    return eachForm(a, b, OrOp());
}
// The lanes of a that are not in b.
BGR_ALWAYS_INLINE Mask andNot(const Mask& a, const Mask& b) {
    return eachForm(a, b, AndNotOp());
}
BGR_ALWAYS_INLINE bool any(const Mask& m) {
    return cv::v_check_any(m.b);
}
// Bit l for lane l.
BGR_ALWAYS_INLINE unsigned bits(const Mask& m) {
    return static_cast<unsigned>(cv::v_signmask(m.b));
}
BGR_ALWAYS_INLINE Mask noLanes() {
    return maskOfBytes(cv::v_setzero_u8());
}

BGR_ALWAYS_INLINE Bytes bytesOf(const cv::v_uint8x16& x) {
    return {x};
}
BGR_ALWAYS_INLINE cv::v_uint8x16 vectorOf(const Bytes& x) {
    return x.v;
}

BGR_ALWAYS_INLINE Bytes bytes(std::uint8_t x) {
    return {cv::v_setall_u8(x)};
}
BGR_ALWAYS_INLINE Words words(std::uint16_t x) {
    return {{cv::v_setall_u16(x), cv::v_setall_u16(x)}};
}
BGR_ALWAYS_INLINE Floats floats(float x) {
    const cv::v_float32x4 v = cv::v_setall_f32(x);
    return {{v, v, v, v}};
}

BGR_ALWAYS_INLINE Bytes load(const std::uint8_t* p) {
    return {cv::v_load(p)};
}
BGR_ALWAYS_INLINE Words load(const std::uint16_t* p) {
    return {{cv::v_load(p), cv::v_load(p + 8)}};
}
BGR_ALWAYS_INLINE Dwords load(const std::uint32_t* p) {
    return {{cv::v_load(p), cv::v_load(p + 4), cv::v_load(p + 8), cv::v_load(p + 12)}};
}
BGR_ALWAYS_INLINE Floats load(const float* p) {
    return {{cv::v_load(p), cv::v_load(p + 4), cv::v_load(p + 8), cv::v_load(p + 12)}};
}

BGR_ALWAYS_INLINE void store(std::uint8_t* p, const Bytes& x) {
    cv::v_store(p, x.v);
}
BGR_ALWAYS_INLINE void store(std::uint32_t* p, const Dwords& x) {
    cv::v_store(p, x.v[0]);
    cv::v_store(p + 4, x.v[1]);
    cv::v_store(p + 8, x.v[2]);
    cv::v_store(p + 12, x.v[3]);
}

// a in the lanes of m, b in the others.
BGR_ALWAYS_INLINE Bytes select(const Mask& m, const Bytes& a, const Bytes& b) {
    return {pick(m.b, a.v, b.v)};
}
BGR_ALWAYS_INLINE Words select(const Mask& m, const Words& a, const Words& b) {
    return {{pick(m.w[0], a.v[0], b.v[0]), pick(m.w[1], a.v[1], b.v[1])}};
}
BGR_ALWAYS_INLINE Floats select(const Mask& m, const Floats& a, const Floats& b) {
    using cv::v_reinterpret_as_f32;
    return {{pick(v_reinterpret_as_f32(m.d[0]), a.v[0], b.v[0]),
             pick(v_reinterpret_as_f32(m.d[1]), a.v[1], b.v[1]),
             pick(v_reinterpret_as_f32(m.d[2]), a.v[2], b.v[2]),
             pick(v_reinterpret_as_f32(m.d[3]), a.v[3], b.v[3])}};
}

// x into the lanes of m; the others keep what they hold, which is old.
BGR_ALWAYS_INLINE void storeWhere(std::uint8_t* p, const Mask& m, const Bytes& x,
                                  const Bytes& old) {
    cv::v_store(p, select(m, x, old).v);
}
BGR_ALWAYS_INLINE void storeWhere(std::uint16_t* p, const Mask& m, const Words& x,
                                  const Words& old) {
    const Words v = select(m, x, old);
    cv::v_store(p, v.v[0]);
    cv::v_store(p + 8, v.v[1]);
}
BGR_ALWAYS_INLINE void storeWhere(float* p, const Mask& m, const Floats& x, const Floats& old) {
    const Floats v = select(m, x, old);
    cv::v_store(p, v.v[0]);
    cv::v_store(p + 4, v.v[1]);
    cv::v_store(p + 8, v.v[2]);
    cv::v_store(p + 12, v.v[3]);
}

BGR_ALWAYS_INLINE Mask nonZero(const Bytes& a) {
    return maskOfBytes(v_ne(a.v, cv::v_setzero_u8()));
}
BGR_ALWAYS_INLINE Mask eq(const Bytes& a, const Bytes& b) {
    return maskOfBytes(v_eq(a.v, b.v));
}
// Unsigned: a <= b where the smaller of the two is a.
BGR_ALWAYS_INLINE Mask le(const Bytes& a, const Bytes& b) {
    return maskOfBytes(v_eq(cv::v_min(a.v, b.v), a.v));
}
BGR_ALWAYS_INLINE Mask lt(const Bytes& a, const Bytes& b) {
    return maskOfBytes(v_not(v_eq(cv::v_min(b.v, a.v), b.v)));
}
BGR_ALWAYS_INLINE Mask gt(const Bytes& a, const Bytes& b) {
    return lt(b, a);
}
BGR_ALWAYS_INLINE Mask lt(const Words& a, const Words& b) {
    return maskOfWords(v_lt(a.v[0], b.v[0]), v_lt(a.v[1], b.v[1]));
}
template <class Cmp>
BGR_ALWAYS_INLINE Mask compareFloats(const Floats& a, const Floats& b, Cmp cmp) {
    using cv::v_reinterpret_as_u32;
    const cv::v_uint32x4 d[4] = {
        v_reinterpret_as_u32(cmp(a.v[0], b.v[0])), v_reinterpret_as_u32(cmp(a.v[1], b.v[1])),
        v_reinterpret_as_u32(cmp(a.v[2], b.v[2])), v_reinterpret_as_u32(cmp(a.v[3], b.v[3]))};
    return maskOfDwords(d);
}
struct GtOp {
    template <class V> BGR_ALWAYS_INLINE V operator()(const V& x, const V& y) const {
        return v_gt(x, y);
    }
};
struct LeOp {
    template <class V> BGR_ALWAYS_INLINE V operator()(const V& x, const V& y) const {
        return v_le(x, y);
    }
};
BGR_ALWAYS_INLINE Mask gt(const Floats& a, const Floats& b) {
    return compareFloats(a, b, GtOp());
}
BGR_ALWAYS_INLINE Mask le(const Floats& a, const Floats& b) {
    return compareFloats(a, b, LeOp());
}

// Byte sums wrap; addSat saturates at 255.
BGR_ALWAYS_INLINE Bytes add(const Bytes& a, const Bytes& b) {
    return {cv::v_add_wrap(a.v, b.v)};
}
BGR_ALWAYS_INLINE Bytes addSat(const Bytes& a, const Bytes& b) {
    return {v_add(a.v, b.v)};
}
BGR_ALWAYS_INLINE Bytes absDiff(const Bytes& a, const Bytes& b) {
    return {cv::v_absdiff(a.v, b.v)};
}
BGR_ALWAYS_INLINE Bytes max(const Bytes& a, const Bytes& b) {
    return {cv::v_max(a.v, b.v)};
}
BGR_ALWAYS_INLINE int reduceMax(const Bytes& a) {
    return cv::v_reduce_max(a.v);
}

// Word sums saturate at 65535; differences wrap.
BGR_ALWAYS_INLINE Words addSat(const Words& a, const Words& b) {
    return {{v_add(a.v[0], b.v[0]), v_add(a.v[1], b.v[1])}};
}
BGR_ALWAYS_INLINE Words sub(const Words& a, const Words& b) {
    return {{cv::v_sub_wrap(a.v[0], b.v[0]), cv::v_sub_wrap(a.v[1], b.v[1])}};
}

BGR_ALWAYS_INLINE Dwords add(const Dwords& a, const Dwords& b) {
    return {{v_add(a.v[0], b.v[0]), v_add(a.v[1], b.v[1]), v_add(a.v[2], b.v[2]),
             v_add(a.v[3], b.v[3])}};
}

template <class Op> BGR_ALWAYS_INLINE Floats eachQuarter(const Floats& a, const Floats& b, Op op) {
    return {{op(a.v[0], b.v[0]), op(a.v[1], b.v[1]), op(a.v[2], b.v[2]), op(a.v[3], b.v[3])}};
}
struct AddOp {
    template <class V> BGR_ALWAYS_INLINE V operator()(const V& x, const V& y) const {
        return v_add(x, y);
    }
};
struct SubOp {
    template <class V> BGR_ALWAYS_INLINE V operator()(const V& x, const V& y) const {
        return v_sub(x, y);
    }
};
struct MulOp {
    template <class V> BGR_ALWAYS_INLINE V operator()(const V& x, const V& y) const {
        return v_mul(x, y);
    }
};
BGR_ALWAYS_INLINE Floats add(const Floats& a, const Floats& b) {
    return eachQuarter(a, b, AddOp());
}
BGR_ALWAYS_INLINE Floats sub(const Floats& a, const Floats& b) {
    return eachQuarter(a, b, SubOp());
}
BGR_ALWAYS_INLINE Floats mul(const Floats& a, const Floats& b) {
    return eachQuarter(a, b, MulOp());
}

// Zero-extended.
BGR_ALWAYS_INLINE Dwords widen(const Words& a) {
    Dwords r;
    cv::v_expand(a.v[0], r.v[0], r.v[1]);
    cv::v_expand(a.v[1], r.v[2], r.v[3]);
    return r;
}
BGR_ALWAYS_INLINE Dwords widen(const Bytes& a) {
    cv::v_uint16x8 w[2];
    cv::v_expand(a.v, w[0], w[1]);
    return widen(Words{{w[0], w[1]}});
}
// Saturated to 65535 and to 255; lanes must not be negative as 32-bit integers.
BGR_ALWAYS_INLINE Words narrowWords(const Dwords& a) {
    return {{cv::v_pack(a.v[0], a.v[1]), cv::v_pack(a.v[2], a.v[3])}};
}
BGR_ALWAYS_INLINE Bytes narrowBytes(const Dwords& a) {
    using namespace cv;
    const v_int16x8 lo = v_pack(v_reinterpret_as_s32(a.v[0]), v_reinterpret_as_s32(a.v[1]));
    const v_int16x8 hi = v_pack(v_reinterpret_as_s32(a.v[2]), v_reinterpret_as_s32(a.v[3]));
    return {v_pack_u(lo, hi)};
}
// Lanes read as signed 32-bit integers.
BGR_ALWAYS_INLINE Floats toFloats(const Dwords& a) {
    using cv::v_cvt_f32;
    using cv::v_reinterpret_as_s32;
    return {{v_cvt_f32(v_reinterpret_as_s32(a.v[0])), v_cvt_f32(v_reinterpret_as_s32(a.v[1])),
             v_cvt_f32(v_reinterpret_as_s32(a.v[2])), v_cvt_f32(v_reinterpret_as_s32(a.v[3]))}};
}
// Towards zero, as signed 32-bit integers.
BGR_ALWAYS_INLINE Dwords truncate(const Floats& a) {
    using cv::v_reinterpret_as_u32;
    using cv::v_trunc;
    return {{v_reinterpret_as_u32(v_trunc(a.v[0])), v_reinterpret_as_u32(v_trunc(a.v[1])),
             v_reinterpret_as_u32(v_trunc(a.v[2])), v_reinterpret_as_u32(v_trunc(a.v[3]))}};
}

// The entries that some lane of a set changes, each lane at most one, all below 255; from the
// deepest up.
class EntrySet {
public:
    BGR_ALWAYS_INLINE EntrySet(const Bytes& entry, const Mask& lanes)
        : up_(v_and(v_add(entry.v, cv::v_setall_u8(1)), lanes.b)) {} // 0: no entry
    BGR_ALWAYS_INLINE int deepest() const { return cv::v_reduce_max(up_) - 1; }
    // The deepest entry of the set above entry k; -1 when there is none.
    BGR_ALWAYS_INLINE int nextAbove(int k) const {
        const cv::v_uint8x16 kk = cv::v_setall_u8(static_cast<std::uint8_t>(k));
        return cv::v_reduce_max(pick(v_eq(cv::v_min(up_, kk), up_), up_, cv::v_setzero_u8())) - 1;
    }

private:
    cv::v_uint8x16 up_;
};

#endif

} // namespace lanes
} // namespace BGR_SIMD_LEVEL
} // namespace detail
} // namespace bgm
