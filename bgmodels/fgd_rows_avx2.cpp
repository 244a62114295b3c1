// The FGD model's per-pixel steps for processors with AVX2 (x86-64 processors since about 2013):
// the same code, which the compiler encodes with the wider instruction set. The build gives this
// file its instruction set and its level (BGR_SIMD_LEVEL, CV_CPU_DISPATCH_MODE) where the
// compiler can build it, and defines BGR_FGD_AVX2 then; fgd.cpp uses it only where the processor
// runs it.
#if defined(BGR_FGD_AVX2)
#if !defined(__AVX2__) || !defined(CV_CPU_DISPATCH_MODE)
#error "fgd_rows_avx2.cpp is built with -mavx2 and CV_CPU_DISPATCH_MODE=AVX2 (see CMakeLists.txt)"
#endif
#include "bgmodels/fgd/kernel.simd.hpp"
#endif
