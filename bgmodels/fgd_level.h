// The FGD model for a wider instruction set, included after the file's target pragma with
// CV_CPU_DISPATCH_MODE and BGR_SIMD_LEVEL naming the level (see fgd_avx2.cpp): OpenCV's 128-bit
// intrinsics in a namespace of their own for the level, in their SSE4.1 forms, and the model's
// code in the level's namespace.
#pragma once

#if !defined(CV_CPU_DISPATCH_MODE) || !defined(BGR_SIMD_LEVEL)
#error "define CV_CPU_DISPATCH_MODE and BGR_SIMD_LEVEL first"
#endif

#undef CV_SSE3
#undef CV_SSSE3
#undef CV_SSE4_1
#undef CV_SSE4_2
#define CV_SSE3 1
#define CV_SSSE3 1
#define CV_SSE4_1 1
#define CV_SSE4_2 1
#include <opencv2/core/hal/intrin.hpp>

#include "bgmodels/fgd_model.h"
