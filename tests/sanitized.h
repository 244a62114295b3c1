// Whether the tests, and the programs they run (built alike), have AddressSanitizer: they then
// run several times slower and take longer to end (the sanitized tear-down and the leak check
// over the whole heap at exit), so rate and latency bounds meant for the ordinary build are
// loosened there. The sanitizer run looks for memory errors, not for speed.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif
