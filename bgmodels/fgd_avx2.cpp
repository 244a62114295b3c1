// The FGD model built for processors with AVX2 (x86-64 processors since about 2013): the same code,
// which the compiler may encode with the wider instruction set. The build defines BGR_FGD_AVX2
// where the compiler can do this; fgd.cpp uses it only where the processor runs it.
#if defined(BGR_FGD_AVX2)

#include "bgmodels/fgd_level_pre.h"

#pragma GCC push_options
#pragma GCC target("avx2,sse4.2,popcnt")
#define CV_CPU_DISPATCH_MODE AVX2
#define BGR_SIMD_LEVEL avx2
#include "bgmodels/fgd_level.h"
#pragma GCC pop_options

#endif
