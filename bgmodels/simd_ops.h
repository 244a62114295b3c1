// The universal intrinsics' function forms (v_add, v_eq, v_and, v_div, ...), which the model's code
// uses instead of the operators that newer OpenCV releases no longer offer. OpenCV has them
// from 4.9 on, where argument-dependent lookup finds its own; for older releases they are defined
// here, over the operators, with the same results (v_add and v_sub saturate where the operators
// do).
#pragma once

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/core/version.hpp>

#include "bgmodels/simd_level.h"

namespace bgm {
namespace detail {
inline namespace BGR_SIMD_LEVEL {
// The lanes of a 128-bit universal vector type, as a constant (VTraits<V>::vlanes(), which newer
// releases have, is a function that is not constexpr).
template <class V> constexpr int vectorLanes() {
    return V::nlanes;
}
} // namespace BGR_SIMD_LEVEL
} // namespace detail
} // namespace bgm

#if CV_VERSION_MAJOR < 4 || (CV_VERSION_MAJOR == 4 && CV_VERSION_MINOR < 9)
namespace bgm {
namespace detail {
inline namespace BGR_SIMD_LEVEL {

#define BGR_SIMD_BINARY(name, op)                                                                  \
    template <class V> inline V name(const V& a, const V& b) {                                     \
        return a op b;                                                                             \
    }
BGR_SIMD_BINARY(v_add, +)
BGR_SIMD_BINARY(v_sub, -)
BGR_SIMD_BINARY(v_mul, *)
BGR_SIMD_BINARY(v_div, /)
BGR_SIMD_BINARY(v_and, &)
BGR_SIMD_BINARY(v_or, |)
BGR_SIMD_BINARY(v_xor, ^)
BGR_SIMD_BINARY(v_eq, ==)
BGR_SIMD_BINARY(v_ne, !=)
BGR_SIMD_BINARY(v_lt, <)
BGR_SIMD_BINARY(v_le, <=)
BGR_SIMD_BINARY(v_gt, >)
BGR_SIMD_BINARY(v_ge, >=)
#undef BGR_SIMD_BINARY

template <class V> inline V v_not(const V& a) {
    return ~a;
}

} // namespace BGR_SIMD_LEVEL
} // namespace detail
} // namespace bgm
#endif
