// The FGD model built for processors with AVX-512 (with VL, BW and DQ): the same code, which the
// compiler may encode with the wider instruction set. The build defines BGR_FGD_AVX512 where the
// compiler can do this; fgd.cpp uses it only where the processor runs it.
#if defined(BGR_FGD_AVX512)

#include "bgmodels/fgd_level_pre.h"

#pragma GCC push_options
#pragma GCC target("avx512f,avx512vl,avx512bw,avx512dq,avx2,sse4.2,popcnt")
#define CV_CPU_DISPATCH_MODE AVX512
#define BGR_SIMD_LEVEL avx512
#define BGR_SIMD_AVX512VL 1 // the target pragma does not define the compiler's own macros
#include "bgmodels/fgd_level.h"
#pragma GCC pop_options

#endif
