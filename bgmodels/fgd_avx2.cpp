// The FGD model built for processors with AVX2 (x86-64 processors since about 2013): the same code,
// which the compiler may encode with the wider instruction set, and OpenCV's 128-bit intrinsics in
// their SSE4.1 forms. The build defines BGR_FGD_AVX2 where the compiler can do this; fgd.cpp uses
// it only where the processor runs it.
#if defined(BGR_FGD_AVX2)

// Everything included before the target pragma stays built for every processor: templates
// that other files instantiate too must not come out of this file in the wider form.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <immintrin.h>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>

#include "bgmodels/bgmodels.h"
#include "bgmodels/common.h"

#pragma GCC push_options
#pragma GCC target("avx2,sse4.2,popcnt")

// OpenCV's intrinsics in their own namespace for this level, in their SSE4.1 forms.
#undef CV_SSE3
#undef CV_SSSE3
#undef CV_SSE4_1
#undef CV_SSE4_2
#define CV_SSE3 1
#define CV_SSSE3 1
#define CV_SSE4_1 1
#define CV_SSE4_2 1
#define CV_CPU_DISPATCH_MODE AVX2
#include <opencv2/core/hal/intrin.hpp>

#define BGR_SIMD_LEVEL avx2
#include "bgmodels/fgd_model.h"

#pragma GCC pop_options

#endif
