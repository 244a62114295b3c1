// The code level a file of the models' per-pixel code is built for. The FGD model's per-pixel
// steps (fgd_rows.h) are built once for every processor and again for newer ones with wider
// instruction sets (fgd_rows_avx2.cpp, fgd_rows_avx512.cpp, whose BGR_SIMD_LEVEL the build
// defines); the headers' inline code goes into a namespace named after the level, so that copies
// built for different processors never stand in for one another at link time.
#pragma once

#ifndef BGR_SIMD_LEVEL
#define BGR_SIMD_LEVEL baseline
#endif

#include "bgmodels/always_inline.h"
