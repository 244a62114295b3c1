// bgsegment's image-sequence inputs: the video driver's patterns (driver/video/sequence_pattern.h),
// with exactly one integer field.
#pragma once

#include <string>

#include "driver/video/sequence_pattern.h"

namespace bgseg {

using video::SequencePattern;

// True when the text is meant as a pattern, i.e. contains '%'.
bool isPattern(const std::string& text);
// Returns false with a message naming the problem for anything but one integer field.
bool parsePattern(const std::string& text, SequencePattern& out, std::string& error);

} // namespace bgseg
