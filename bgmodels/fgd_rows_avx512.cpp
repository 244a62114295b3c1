// The FGD model's per-pixel steps for processors with AVX-512 (with VL, BW and DQ): the same
// code, which the compiler encodes with the wider instruction set, with the lanes of the group
// updates in mask registers (fgd_lanes.h). The build gives this file its instruction set and its
// level (BGR_SIMD_LEVEL, CV_CPU_DISPATCH_MODE) where the compiler can build it, and defines
// BGR_FGD_AVX512 then; fgd.cpp uses it only where the processor runs it.
#if defined(BGR_FGD_AVX512)
#if !defined(__AVX512VL__) || !defined(__AVX512BW__) || !defined(__AVX512DQ__) ||                  \
    !defined(CV_CPU_DISPATCH_MODE)
#error                                                                                             \
    "fgd_rows_avx512.cpp is built with -mavx512vl etc. and CV_CPU_DISPATCH_MODE (see CMakeLists.txt)"
#endif
#include "bgmodels/fgd/kernel.simd.hpp"
#endif
