// The lanes of a group of kLanes pixels (fgd/tables.h), one per pixel, in the few operations the
// FGD rule (fgd/rule.h) takes: Bytes, Words and Dwords of kLanes unsigned lanes, Floats of kLanes
// single-precision lanes, and Mask, a set of lanes, which compares give and selects and masked
// stores take.
//
// They are written once over OpenCV's universal intrinsics, each type as the 128-bit vectors its
// lanes take (vectorLanes<V>() each): a mask is all ones or all zeros per byte lane, widened to
// the word and double-word lanes where a select of those types takes it. Where the code is built
// with AVX-512 (BGR_SIMD_AVX512, simd_level.h) a mask is a mask register instead, which compares
// give and blends and masked stores take directly, and words and double words are held in 256-bit
// registers: the model measured 12 % faster on one thread so than with the universal forms at the
// same level (docs/performance.md).
//
// The contract is the same in both: storeWhere(p, m, x, old) leaves x in the lanes of m and old in
// the others, old being what they hold (AVX-512 does not write them, the universal form writes
// old back). Every operation takes the same steps in the same order in both, so the results are
// the same to the bit: float operations are single multiplies, adds and divides, never fused.
#pragma once

#include <cstdint>

#include <opencv2/core/hal/intrin.hpp>

#include "bgmodels/always_inline.h"
#include "bgmodels/fgd/tables.h"
#include "bgmodels/simd_ops.h"

#if defined(BGR_SIMD_AVX512)
#include <immintrin.h>
#endif

namespace bgm {
namespace detail {
inline namespace BGR_SIMD_LEVEL {
namespace lanes {

#if !defined(BGR_SIMD_AVX512)

// Vectors of each kind per kLanes lanes.
constexpr int kByteVectors = kLanes / vectorLanes<cv::v_uint8x16>();
constexpr int kWordVectors = kLanes / vectorLanes<cv::v_uint16x8>();
constexpr int kDwordVectors = kLanes / vectorLanes<cv::v_uint32x4>();

struct Bytes {
    cv::v_uint8x16 v[kByteVectors];
};
struct Words {
    cv::v_uint16x8 v[kWordVectors];
};
struct Dwords {
    cv::v_uint32x4 v[kDwordVectors];
};
struct Floats {
    cv::v_float32x4 v[kDwordVectors];
};
// f applied to each vector of the operands, which are all of one type T.
template <class T, class F> BGR_ALWAYS_INLINE T each(const T& a, F f) {
    T r;
    for (int k = 0; k < static_cast<int>(sizeof(a.v) / sizeof(a.v[0])); ++k)
        r.v[k] = f(a.v[k]);
    return r;
}
template <class T, class F> BGR_ALWAYS_INLINE T each(const T& a, const T& b, F f) {
    T r;
    for (int k = 0; k < static_cast<int>(sizeof(a.v) / sizeof(a.v[0])); ++k)
        r.v[k] = f(a.v[k], b.v[k]);
    return r;
}
template <class T, class F> BGR_ALWAYS_INLINE T each(const T& a, const T& b, const T& c, F f) {
    T r;
    for (int k = 0; k < static_cast<int>(sizeof(a.v) / sizeof(a.v[0])); ++k)
        r.v[k] = f(a.v[k], b.v[k], c.v[k]);
    return r;
}

// Per lane all ones or all zeros, as bytes; the word and double-word forms that selects of those
// types take are made from it where they are used.
struct Mask {
    Bytes b;
};

// Masks from the form a compare gives, and the forms of a mask: signed widening and saturating
// narrowing keep all ones and all zeros.
BGR_ALWAYS_INLINE Mask maskOfBytes(const Bytes& b) {
    return {b};
}
BGR_ALWAYS_INLINE Mask maskOfWords(const Words& w) {
    using namespace cv;
    Mask m;
    for (int k = 0; k < kByteVectors; ++k)
        m.b.v[k] = v_reinterpret_as_u8(
            v_pack(v_reinterpret_as_s16(w.v[2 * k]), v_reinterpret_as_s16(w.v[2 * k + 1])));
    return m;
}
BGR_ALWAYS_INLINE Mask maskOfDwords(const Dwords& d) {
    using namespace cv;
    Words w;
    for (int k = 0; k < kWordVectors; ++k)
        w.v[k] = v_reinterpret_as_u16(
            v_pack(v_reinterpret_as_s32(d.v[2 * k]), v_reinterpret_as_s32(d.v[2 * k + 1])));
    return maskOfWords(w);
}
BGR_ALWAYS_INLINE Words wordsOf(const Mask& m) {
    using namespace cv;
    Words w;
    for (int k = 0; k < kByteVectors; ++k) {
        v_int16x8 w0, w1;
        v_expand(v_reinterpret_as_s8(m.b.v[k]), w0, w1);
        w.v[2 * k] = v_reinterpret_as_u16(w0);
        w.v[2 * k + 1] = v_reinterpret_as_u16(w1);
    }
    return w;
}
BGR_ALWAYS_INLINE Dwords dwordsOf(const Mask& m) {
    using namespace cv;
    const Words w = wordsOf(m);
    Dwords d;
    for (int k = 0; k < kWordVectors; ++k) {
        v_int32x4 d0, d1;
        v_expand(v_reinterpret_as_s16(w.v[k]), d0, d1);
        d.v[2 * k] = v_reinterpret_as_u32(d0);
        d.v[2 * k + 1] = v_reinterpret_as_u32(d1);
    }
    return d;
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
template <class Op> BGR_ALWAYS_INLINE Mask eachForm(const Mask& a, const Mask& b, Op op) {
    return {each(a.b, b.b, op)};
}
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
// Bit l for lane l.
BGR_ALWAYS_INLINE unsigned bits(const Mask& m) {
    unsigned r = 0;
    for (int k = 0; k < kByteVectors; ++k)
        r |= static_cast<unsigned>(cv::v_signmask(m.b.v[k])) << (16 * k);
    return r;
}
BGR_ALWAYS_INLINE bool any(const Mask& m) {
    cv::v_uint8x16 r = m.b.v[0];
    for (int k = 1; k < kByteVectors; ++k)
        r = v_or(r, m.b.v[k]);
    return cv::v_check_any(r);
}

BGR_ALWAYS_INLINE Bytes bytes(std::uint8_t x) {
    Bytes r;
    for (auto& v : r.v)
        v = cv::v_setall_u8(x);
    return r;
}
BGR_ALWAYS_INLINE Words words(std::uint16_t x) {
    Words r;
    for (auto& v : r.v)
        v = cv::v_setall_u16(x);
    return r;
}
BGR_ALWAYS_INLINE Dwords dwords(std::uint32_t x) {
    Dwords r;
    for (auto& v : r.v)
        v = cv::v_setall_u32(x);
    return r;
}
BGR_ALWAYS_INLINE Floats floats(float x) {
    Floats r;
    for (auto& v : r.v)
        v = cv::v_setall_f32(x);
    return r;
}
BGR_ALWAYS_INLINE Mask noLanes() {
    return maskOfBytes(bytes(0));
}

template <class T, class P> BGR_ALWAYS_INLINE T loadVectors(const P* p) {
    T r;
    constexpr int n = static_cast<int>(sizeof(r.v) / sizeof(r.v[0]));
    for (int k = 0; k < n; ++k)
        r.v[k] = cv::v_load(p + k * (kLanes / n));
    return r;
}
template <class T, class P> BGR_ALWAYS_INLINE void storeVectors(P* p, const T& x) {
    constexpr int n = static_cast<int>(sizeof(x.v) / sizeof(x.v[0]));
    for (int k = 0; k < n; ++k)
        cv::v_store(p + k * (kLanes / n), x.v[k]);
}
BGR_ALWAYS_INLINE Bytes load(const std::uint8_t* p) {
    return loadVectors<Bytes>(p);
}
BGR_ALWAYS_INLINE Words load(const std::uint16_t* p) {
    return loadVectors<Words>(p);
}
BGR_ALWAYS_INLINE Dwords load(const std::uint32_t* p) {
    return loadVectors<Dwords>(p);
}
BGR_ALWAYS_INLINE Floats load(const float* p) {
    return loadVectors<Floats>(p);
}
BGR_ALWAYS_INLINE void store(std::uint8_t* p, const Bytes& x) {
    storeVectors(p, x);
}
BGR_ALWAYS_INLINE void store(std::uint16_t* p, const Words& x) {
    storeVectors(p, x);
}
BGR_ALWAYS_INLINE void store(std::uint32_t* p, const Dwords& x) {
    storeVectors(p, x);
}
BGR_ALWAYS_INLINE void store(float* p, const Floats& x) {
    storeVectors(p, x);
}

// The B, G, R bytes of kLanes pixels, each channel's lanes in one Bytes, and back.
BGR_ALWAYS_INLINE void loadPixels(const std::uint8_t* p, Bytes (&c)[3]) {
    for (int k = 0; k < kByteVectors; ++k)
        cv::v_load_deinterleave(p + 48 * k, c[0].v[k], c[1].v[k], c[2].v[k]);
}
BGR_ALWAYS_INLINE void storePixels(std::uint8_t* p, const Bytes (&c)[3]) {
    for (int k = 0; k < kByteVectors; ++k)
        cv::v_store_interleave(p + 48 * k, c[0].v[k], c[1].v[k], c[2].v[k]);
}

// a in the lanes of m, b in the others (v_select, whose masks are all ones or all zeros).
struct SelectOp {
    template <class V> BGR_ALWAYS_INLINE V operator()(const V& m, const V& a, const V& b) const {
        return cv::v_select(m, a, b);
    }
};
BGR_ALWAYS_INLINE Bytes select(const Mask& m, const Bytes& a, const Bytes& b) {
    return each(m.b, a, b, SelectOp());
}
BGR_ALWAYS_INLINE Words select(const Mask& m, const Words& a, const Words& b) {
    return each(wordsOf(m), a, b, SelectOp());
}
BGR_ALWAYS_INLINE Dwords select(const Mask& m, const Dwords& a, const Dwords& b) {
    return each(dwordsOf(m), a, b, SelectOp());
}
BGR_ALWAYS_INLINE Floats select(const Mask& m, const Floats& a, const Floats& b) {
    const Dwords d = dwordsOf(m);
    Floats r;
    for (int k = 0; k < kDwordVectors; ++k)
        r.v[k] = cv::v_select(cv::v_reinterpret_as_f32(d.v[k]), a.v[k], b.v[k]);
    return r;
}

// x into the lanes of m; the others keep what they hold, which is old.
template <class P, class T>
BGR_ALWAYS_INLINE void storeWhere(P* p, const Mask& m, const T& x, const T& old) {
    store(p, select(m, x, old));
}

BGR_ALWAYS_INLINE Mask nonZero(const Bytes& a) {
    return maskOfBytes(
        each(a, [](const cv::v_uint8x16& x) { return v_ne(x, cv::v_setzero_u8()); }));
}
BGR_ALWAYS_INLINE Mask nonZero(const Words& a) {
    return maskOfWords(
        each(a, [](const cv::v_uint16x8& x) { return v_ne(x, cv::v_setzero_u16()); }));
}
BGR_ALWAYS_INLINE Mask eq(const Bytes& a, const Bytes& b) {
    return maskOfBytes(
        each(a, b, [](const cv::v_uint8x16& x, const cv::v_uint8x16& y) { return v_eq(x, y); }));
}
// Unsigned: a <= b where the smaller of the two is a.
BGR_ALWAYS_INLINE Mask le(const Bytes& a, const Bytes& b) {
    return maskOfBytes(each(a, b, [](const cv::v_uint8x16& x, const cv::v_uint8x16& y) {
        return v_eq(cv::v_min(x, y), x);
    }));
}
BGR_ALWAYS_INLINE Mask lt(const Bytes& a, const Bytes& b) {
    return maskOfBytes(each(a, b, [](const cv::v_uint8x16& x, const cv::v_uint8x16& y) {
        return v_not(v_eq(cv::v_min(y, x), y));
    }));
}
BGR_ALWAYS_INLINE Mask gt(const Bytes& a, const Bytes& b) {
    return lt(b, a);
}
BGR_ALWAYS_INLINE Mask lt(const Words& a, const Words& b) {
    return maskOfWords(
        each(a, b, [](const cv::v_uint16x8& x, const cv::v_uint16x8& y) { return v_lt(x, y); }));
}
template <class Cmp>
BGR_ALWAYS_INLINE Mask compareFloats(const Floats& a, const Floats& b, Cmp cmp) {
    Dwords d;
    for (int k = 0; k < kDwordVectors; ++k)
        d.v[k] = cv::v_reinterpret_as_u32(cmp(a.v[k], b.v[k]));
    return maskOfDwords(d);
}
BGR_ALWAYS_INLINE Mask gt(const Floats& a, const Floats& b) {
    return compareFloats(
        a, b, [](const cv::v_float32x4& x, const cv::v_float32x4& y) { return v_gt(x, y); });
}
BGR_ALWAYS_INLINE Mask le(const Floats& a, const Floats& b) {
    return compareFloats(
        a, b, [](const cv::v_float32x4& x, const cv::v_float32x4& y) { return v_le(x, y); });
}
BGR_ALWAYS_INLINE Mask ge(const Floats& a, const Floats& b) {
    return compareFloats(
        a, b, [](const cv::v_float32x4& x, const cv::v_float32x4& y) { return v_ge(x, y); });
}
BGR_ALWAYS_INLINE Mask lt(const Floats& a, const Floats& b) {
    return compareFloats(
        a, b, [](const cv::v_float32x4& x, const cv::v_float32x4& y) { return v_lt(x, y); });
}

// Byte sums wrap; addSat saturates at 255.
BGR_ALWAYS_INLINE Bytes add(const Bytes& a, const Bytes& b) {
    return each(a, b, [](const cv::v_uint8x16& x, const cv::v_uint8x16& y) {
        return cv::v_add_wrap(x, y);
    });
}
BGR_ALWAYS_INLINE Bytes addSat(const Bytes& a, const Bytes& b) {
    return each(a, b, [](const cv::v_uint8x16& x, const cv::v_uint8x16& y) { return v_add(x, y); });
}
BGR_ALWAYS_INLINE Bytes absDiff(const Bytes& a, const Bytes& b) {
    return each(
        a, b, [](const cv::v_uint8x16& x, const cv::v_uint8x16& y) { return cv::v_absdiff(x, y); });
}
BGR_ALWAYS_INLINE Bytes max(const Bytes& a, const Bytes& b) {
    return each(a, b,
                [](const cv::v_uint8x16& x, const cv::v_uint8x16& y) { return cv::v_max(x, y); });
}
BGR_ALWAYS_INLINE Bytes min(const Bytes& a, const Bytes& b) {
    return each(a, b,
                [](const cv::v_uint8x16& x, const cv::v_uint8x16& y) { return cv::v_min(x, y); });
}
// The largest lane.
BGR_ALWAYS_INLINE int reduceMax(const Bytes& a) {
    cv::v_uint8x16 r = a.v[0];
    for (int k = 1; k < kByteVectors; ++k)
        r = cv::v_max(r, a.v[k]);
    return cv::v_reduce_max(r);
}

// Word sums saturate at 65535; differences wrap.
BGR_ALWAYS_INLINE Words addSat(const Words& a, const Words& b) {
    return each(a, b, [](const cv::v_uint16x8& x, const cv::v_uint16x8& y) { return v_add(x, y); });
}
BGR_ALWAYS_INLINE Words sub(const Words& a, const Words& b) {
    return each(a, b, [](const cv::v_uint16x8& x, const cv::v_uint16x8& y) {
        return cv::v_sub_wrap(x, y);
    });
}

// Double-word sums and differences wrap.
BGR_ALWAYS_INLINE Dwords add(const Dwords& a, const Dwords& b) {
    return each(a, b, [](const cv::v_uint32x4& x, const cv::v_uint32x4& y) { return v_add(x, y); });
}
BGR_ALWAYS_INLINE Dwords sub(const Dwords& a, const Dwords& b) {
    return each(a, b, [](const cv::v_uint32x4& x, const cv::v_uint32x4& y) { return v_sub(x, y); });
}

BGR_ALWAYS_INLINE Floats add(const Floats& a, const Floats& b) {
    return each(a, b,
                [](const cv::v_float32x4& x, const cv::v_float32x4& y) { return v_add(x, y); });
}
BGR_ALWAYS_INLINE Floats sub(const Floats& a, const Floats& b) {
    return each(a, b,
                [](const cv::v_float32x4& x, const cv::v_float32x4& y) { return v_sub(x, y); });
}
BGR_ALWAYS_INLINE Floats mul(const Floats& a, const Floats& b) {
    return each(a, b,
                [](const cv::v_float32x4& x, const cv::v_float32x4& y) { return v_mul(x, y); });
}
BGR_ALWAYS_INLINE Floats div(const Floats& a, const Floats& b) {
    return each(a, b,
                [](const cv::v_float32x4& x, const cv::v_float32x4& y) { return v_div(x, y); });
}

// Zero-extended.
BGR_ALWAYS_INLINE Words widenWords(const Bytes& a) {
    Words w;
    for (int k = 0; k < kByteVectors; ++k)
        cv::v_expand(a.v[k], w.v[2 * k], w.v[2 * k + 1]);
    return w;
}
BGR_ALWAYS_INLINE Dwords widen(const Words& a) {
    Dwords r;
    for (int k = 0; k < kWordVectors; ++k)
        cv::v_expand(a.v[k], r.v[2 * k], r.v[2 * k + 1]);
    return r;
}
BGR_ALWAYS_INLINE Dwords widen(const Bytes& a) {
    return widen(widenWords(a));
}
// Saturated to 65535 and to 255; lanes must not be negative as 32-bit integers.
BGR_ALWAYS_INLINE Words narrowWords(const Dwords& a) {
    Words r;
    for (int k = 0; k < kWordVectors; ++k)
        r.v[k] = cv::v_pack(a.v[2 * k], a.v[2 * k + 1]);
    return r;
}
BGR_ALWAYS_INLINE Bytes narrowBytes(const Dwords& a) {
    using namespace cv;
    Bytes r;
    for (int k = 0; k < kByteVectors; ++k) {
        const v_int16x8 lo =
            v_pack(v_reinterpret_as_s32(a.v[4 * k]), v_reinterpret_as_s32(a.v[4 * k + 1]));
        const v_int16x8 hi =
            v_pack(v_reinterpret_as_s32(a.v[4 * k + 2]), v_reinterpret_as_s32(a.v[4 * k + 3]));
        r.v[k] = v_pack_u(lo, hi);
    }
    return r;
}
// Per lane hi << 8 | lo, as one word or double word.
BGR_ALWAYS_INLINE Words keyOf(const Bytes& hi, const Bytes& lo) {
    Words w;
    for (int k = 0; k < kByteVectors; ++k) {
        cv::v_uint8x16 a, b;
        cv::v_zip(lo.v[k], hi.v[k], a, b);
        w.v[2 * k] = cv::v_reinterpret_as_u16(a);
        w.v[2 * k + 1] = cv::v_reinterpret_as_u16(b);
    }
    return w;
}
BGR_ALWAYS_INLINE Dwords keyOf(const Words& hi, const Bytes& lo) {
    const Dwords h = widen(hi), l = widen(lo);
    Dwords r;
    for (int k = 0; k < kDwordVectors; ++k)
        r.v[k] = v_or(cv::v_shl<8>(h.v[k]), l.v[k]);
    return r;
}
BGR_ALWAYS_INLINE Words min(const Words& a, const Words& b) {
    return each(a, b,
                [](const cv::v_uint16x8& x, const cv::v_uint16x8& y) { return cv::v_min(x, y); });
}
BGR_ALWAYS_INLINE Dwords min(const Dwords& a, const Dwords& b) {
    return each(a, b,
                [](const cv::v_uint32x4& x, const cv::v_uint32x4& y) { return cv::v_min(x, y); });
}
// The low byte of every lane.
BGR_ALWAYS_INLINE Bytes lowBytes(const Words& a) {
    const cv::v_uint16x8 m = cv::v_setall_u16(0xFF);
    Bytes r;
    for (int k = 0; k < kByteVectors; ++k)
        r.v[k] = cv::v_pack(v_and(a.v[2 * k], m), v_and(a.v[2 * k + 1], m));
    return r;
}
BGR_ALWAYS_INLINE Bytes lowBytes(const Dwords& a) {
    const cv::v_uint32x4 m = cv::v_setall_u32(0xFF);
    Words w;
    for (int k = 0; k < kWordVectors; ++k)
        w.v[k] = cv::v_pack(v_and(a.v[2 * k], m), v_and(a.v[2 * k + 1], m));
    return lowBytes(w);
}
// Lanes read as signed 32-bit integers.
BGR_ALWAYS_INLINE Floats toFloats(const Dwords& a) {
    Floats r;
    for (int k = 0; k < kDwordVectors; ++k)
        r.v[k] = cv::v_cvt_f32(cv::v_reinterpret_as_s32(a.v[k]));
    return r;
}
// Towards zero, as signed 32-bit integers.
BGR_ALWAYS_INLINE Dwords truncate(const Floats& a) {
    Dwords r;
    for (int k = 0; k < kDwordVectors; ++k)
        r.v[k] = cv::v_reinterpret_as_u32(cv::v_trunc(a.v[k]));
    return r;
}

#else

// With AVX-512: sixteen lanes, a mask in a mask register.
static_assert(kLanes == 16, "the AVX-512 lanes hold sixteen");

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
BGR_ALWAYS_INLINE Mask andNot(Mask a, Mask b) {
    return {static_cast<__mmask16>(a.m & ~b.m)};
}
BGR_ALWAYS_INLINE unsigned bits(Mask m) {
    return m.m;
}
BGR_ALWAYS_INLINE bool any(Mask m) {
    return m.m != 0;
}

BGR_ALWAYS_INLINE Bytes bytes(std::uint8_t x) {
    return {_mm_set1_epi8(static_cast<char>(x))};
}
BGR_ALWAYS_INLINE Words words(std::uint16_t x) {
    return {_mm256_set1_epi16(static_cast<short>(x))};
}
BGR_ALWAYS_INLINE Dwords dwords(std::uint32_t x) {
    const __m256i v = _mm256_set1_epi32(static_cast<int>(x));
    return {{v, v}};
}
BGR_ALWAYS_INLINE Floats floats(float x) {
    return {{_mm256_set1_ps(x), _mm256_set1_ps(x)}};
}
BGR_ALWAYS_INLINE Mask noLanes() {
    return {0};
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
BGR_ALWAYS_INLINE void store(std::uint16_t* p, Words x) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), x.v);
}
BGR_ALWAYS_INLINE void store(std::uint32_t* p, const Dwords& x) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), x.v[0]);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 8), x.v[1]);
}
BGR_ALWAYS_INLINE void store(float* p, const Floats& x) {
    _mm256_storeu_ps(p, x.v[0]);
    _mm256_storeu_ps(p + 8, x.v[1]);
}

BGR_ALWAYS_INLINE void loadPixels(const std::uint8_t* p, Bytes (&c)[3]) {
    cv::v_uint8x16 b, g, r;
    cv::v_load_deinterleave(p, b, g, r);
    c[0] = {b.val};
    c[1] = {g.val};
    c[2] = {r.val};
}
BGR_ALWAYS_INLINE void storePixels(std::uint8_t* p, const Bytes (&c)[3]) {
    cv::v_store_interleave(p, cv::v_uint8x16(c[0].v), cv::v_uint8x16(c[1].v),
                           cv::v_uint8x16(c[2].v));
}

BGR_ALWAYS_INLINE Bytes select(Mask m, Bytes a, Bytes b) {
    return {_mm_mask_blend_epi8(m.m, b.v, a.v)};
}
BGR_ALWAYS_INLINE Words select(Mask m, Words a, Words b) {
    return {_mm256_mask_blend_epi16(m.m, b.v, a.v)};
}
BGR_ALWAYS_INLINE Dwords select(Mask m, const Dwords& a, const Dwords& b) {
    return {{_mm256_mask_blend_epi32(low8(m), b.v[0], a.v[0]),
             _mm256_mask_blend_epi32(high8(m), b.v[1], a.v[1])}};
}
BGR_ALWAYS_INLINE Floats select(Mask m, const Floats& a, const Floats& b) {
    return {{_mm256_mask_blend_ps(low8(m), b.v[0], a.v[0]),
             _mm256_mask_blend_ps(high8(m), b.v[1], a.v[1])}};
}

BGR_ALWAYS_INLINE void storeWhere(std::uint8_t* p, Mask m, Bytes x, Bytes /*old*/) {
    _mm_mask_storeu_epi8(p, m.m, x.v);
}
BGR_ALWAYS_INLINE void storeWhere(std::uint16_t* p, Mask m, Words x, Words /*old*/) {
    _mm256_mask_storeu_epi16(p, m.m, x.v);
}
BGR_ALWAYS_INLINE void storeWhere(std::uint32_t* p, Mask m, const Dwords& x,
                                  const Dwords& /*old*/) {
    _mm256_mask_storeu_epi32(p, low8(m), x.v[0]);
    _mm256_mask_storeu_epi32(p + 8, high8(m), x.v[1]);
}
BGR_ALWAYS_INLINE void storeWhere(float* p, Mask m, const Floats& x, const Floats& /*old*/) {
    _mm256_mask_storeu_ps(p, low8(m), x.v[0]);
    _mm256_mask_storeu_ps(p + 8, high8(m), x.v[1]);
}

BGR_ALWAYS_INLINE Mask nonZero(Bytes a) {
    return {_mm_test_epi8_mask(a.v, a.v)};
}
BGR_ALWAYS_INLINE Mask nonZero(Words a) {
    return {_mm256_test_epi16_mask(a.v, a.v)};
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
template <int kCmp> BGR_ALWAYS_INLINE Mask compareFloats(const Floats& a, const Floats& b) {
    return joinMasks(_mm256_cmp_ps_mask(a.v[0], b.v[0], kCmp),
                     _mm256_cmp_ps_mask(a.v[1], b.v[1], kCmp));
}
BGR_ALWAYS_INLINE Mask gt(const Floats& a, const Floats& b) {
    return compareFloats<_CMP_GT_OQ>(a, b);
}
BGR_ALWAYS_INLINE Mask le(const Floats& a, const Floats& b) {
    return compareFloats<_CMP_LE_OQ>(a, b);
}
BGR_ALWAYS_INLINE Mask ge(const Floats& a, const Floats& b) {
    return compareFloats<_CMP_GE_OQ>(a, b);
}
BGR_ALWAYS_INLINE Mask lt(const Floats& a, const Floats& b) {
    return compareFloats<_CMP_LT_OQ>(a, b);
}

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
BGR_ALWAYS_INLINE Bytes min(Bytes a, Bytes b) {
    return {_mm_min_epu8(a.v, b.v)};
}
BGR_ALWAYS_INLINE int reduceMax(Bytes a) {
    return cv::v_reduce_max(cv::v_uint8x16(a.v));
}

BGR_ALWAYS_INLINE Words addSat(Words a, Words b) {
    return {_mm256_adds_epu16(a.v, b.v)};
}
BGR_ALWAYS_INLINE Words sub(Words a, Words b) {
    return {_mm256_sub_epi16(a.v, b.v)};
}

BGR_ALWAYS_INLINE Dwords add(const Dwords& a, const Dwords& b) {
    return {{_mm256_add_epi32(a.v[0], b.v[0]), _mm256_add_epi32(a.v[1], b.v[1])}};
}
BGR_ALWAYS_INLINE Dwords sub(const Dwords& a, const Dwords& b) {
    return {{_mm256_sub_epi32(a.v[0], b.v[0]), _mm256_sub_epi32(a.v[1], b.v[1])}};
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
BGR_ALWAYS_INLINE Floats div(const Floats& a, const Floats& b) {
    return {{_mm256_div_ps(a.v[0], b.v[0]), _mm256_div_ps(a.v[1], b.v[1])}};
}

BGR_ALWAYS_INLINE Words widenWords(Bytes a) {
    return {_mm256_cvtepu8_epi16(a.v)};
}
BGR_ALWAYS_INLINE Dwords widen(Words a) {
    return {{_mm256_cvtepu16_epi32(_mm256_castsi256_si128(a.v)),
             _mm256_cvtepu16_epi32(_mm256_extracti128_si256(a.v, 1))}};
}
BGR_ALWAYS_INLINE Dwords widen(Bytes a) {
    return {{_mm256_cvtepu8_epi32(a.v), _mm256_cvtepu8_epi32(_mm_unpackhi_epi64(a.v, a.v))}};
}
BGR_ALWAYS_INLINE Words narrowWords(const Dwords& a) {
    const __m128i lo = _mm256_maskz_cvtusepi32_epi16(0xFF, a.v[0]);
    const __m128i hi = _mm256_maskz_cvtusepi32_epi16(0xFF, a.v[1]);
    return {_mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1)};
}
BGR_ALWAYS_INLINE Bytes narrowBytes(const Dwords& a) {
    return {_mm_unpacklo_epi64(_mm256_maskz_cvtusepi32_epi8(0xFF, a.v[0]),
                               _mm256_maskz_cvtusepi32_epi8(0xFF, a.v[1]))};
}
BGR_ALWAYS_INLINE Floats toFloats(const Dwords& a) {
    return {{_mm256_cvtepi32_ps(a.v[0]), _mm256_cvtepi32_ps(a.v[1])}};
}
BGR_ALWAYS_INLINE Words keyOf(Bytes hi, Bytes lo) {
    return {_mm256_or_si256(_mm256_slli_epi16(_mm256_cvtepu8_epi16(hi.v), 8),
                            _mm256_cvtepu8_epi16(lo.v))};
}
BGR_ALWAYS_INLINE Dwords keyOf(Words hi, Bytes lo) {
    const Dwords h = widen(hi), l = widen(lo);
    return {{_mm256_or_si256(_mm256_slli_epi32(h.v[0], 8), l.v[0]),
             _mm256_or_si256(_mm256_slli_epi32(h.v[1], 8), l.v[1])}};
}
BGR_ALWAYS_INLINE Words min(Words a, Words b) {
    return {_mm256_min_epu16(a.v, b.v)};
}
BGR_ALWAYS_INLINE Dwords min(const Dwords& a, const Dwords& b) {
    return {{_mm256_min_epu32(a.v[0], b.v[0]), _mm256_min_epu32(a.v[1], b.v[1])}};
}
BGR_ALWAYS_INLINE Bytes lowBytes(Words a) {
    return {_mm256_maskz_cvtepi16_epi8(0xFFFF, a.v)};
}
BGR_ALWAYS_INLINE Bytes lowBytes(const Dwords& a) {
    return {_mm_unpacklo_epi64(_mm256_maskz_cvtepi32_epi8(0xFF, a.v[0]),
                               _mm256_maskz_cvtepi32_epi8(0xFF, a.v[1]))};
}
BGR_ALWAYS_INLINE Dwords truncate(const Floats& a) {
    return {{_mm256_cvttps_epi32(a.v[0]), _mm256_cvttps_epi32(a.v[1])}};
}

#endif

// Written over the operations above, the same in both.

// How many lanes m holds.
BGR_ALWAYS_INLINE int laneCount(const Mask& m) {
#if defined(__GNUC__)
    return __builtin_popcount(bits(m));
#else
    int n = 0;
    for (unsigned b = bits(m); b; b &= b - 1)
        ++n;
    return n;
#endif
}

// The lanes below n (the pixels of a group that exist), 0 <= n <= kLanes.
BGR_ALWAYS_INLINE Mask firstLanes(int n) {
    alignas(64) std::uint8_t b[kLanes];
    for (int l = 0; l < kLanes; ++l)
        b[l] = l < n ? 1 : 0;
    return nonZero(load(b));
}

// The entries that some lane of a set changes, each lane at most one: from the deepest up.
class EntrySet {
public:
    BGR_ALWAYS_INLINE EntrySet(const Bytes& entry, const Mask& lanes)
        : up_(select(lanes, add(entry, bytes(1)), bytes(0))) {} // 0: no entry; entries < 255
    BGR_ALWAYS_INLINE int deepest() const { return reduceMax(up_) - 1; }
    // The deepest entry of the set above entry k; -1 when there is none.
    BGR_ALWAYS_INLINE int nextAbove(int k) const {
        const Bytes kk = bytes(static_cast<std::uint8_t>(k));
        return reduceMax(select(le(up_, kk), up_, bytes(0))) - 1;
    }

private:
    Bytes up_;
};

} // namespace lanes
} // namespace BGR_SIMD_LEVEL
} // namespace detail
} // namespace bgm
