// The code level a file of the models' per-pixel code is built for. The FGD model is built once
// for every processor and again for newer ones with wider instruction sets (fgd_avx2.cpp,
// fgd_avx512.cpp); the headers' inline code goes into a namespace named after the level, so
// that copies built for different processors never stand in for one another at link time.
#pragma once

#ifndef BGR_SIMD_LEVEL
#define BGR_SIMD_LEVEL baseline
#endif

// For the per-pixel code that the compiler would otherwise keep out of line: the group finish,
// whose inputs the caller has just computed, and the prefetches, which a call of their own would
// lose (a function that only prefetches has no effect the compiler must keep).
#if defined(__GNUC__)
#define BGR_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define BGR_ALWAYS_INLINE inline
#endif
