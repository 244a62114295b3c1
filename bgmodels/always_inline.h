// BGR_ALWAYS_INLINE: for the per-pixel code that the compiler would otherwise keep out of line:
// the group finish, whose inputs the caller has just computed, and the prefetches, which a call
// of their own would lose (a function that only prefetches has no effect the compiler must keep).
#pragma once

#if defined(__GNUC__)
#define BGR_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define BGR_ALWAYS_INLINE inline
#endif

// BGR_FLATTEN: everything a function calls inlined into it, for a scan whose per-entry body is a
// lambda that a table's forEntries calls.
#if defined(__GNUC__)
#define BGR_FLATTEN __attribute__((flatten))
#else
#define BGR_FLATTEN
#endif
