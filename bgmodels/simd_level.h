// The code level a file of the models' per-pixel code is built for (see code_levels.cmake): the
// headers' inline code goes into a namespace named after the level, so that copies built for
// different processors never stand in for one another at link time.
//
// BGR_SIMD_AVX512: the file is built with AVX-512 (F, VL, BW, DQ), whose mask registers some of the
// per-pixel code uses directly where OpenCV's universal intrinsics have no form for them; the one
// name for "this is AVX-512" in the sources.
#pragma once

#ifndef BGR_SIMD_LEVEL
#define BGR_SIMD_LEVEL baseline
#endif

#if defined(__AVX512F__) && defined(__AVX512VL__) && defined(__AVX512BW__) && defined(__AVX512DQ__)
#define BGR_SIMD_AVX512 1
#endif

#include "bgmodels/always_inline.h"
