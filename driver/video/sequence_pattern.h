// Image-sequence patterns, as the video driver and bgsegment read them: literal text around one
// integer field, "%d" or "%0Nd" (N from 1 to 9), and "%%" for a literal percent sign. File names
// are assembled from the parsed parts; the pattern text itself never reaches a printf-style
// function.
#pragma once

#include <string>

namespace video {

struct SequencePattern {
    std::string prefix; // literal text before the field, "%%" already turned into "%"
    std::string suffix; // literal text after the field
    int width = 0;      // zero-padded width of the field; 0 for plain %d
    std::string fileName(long index) const;
};

// Splits text at its integer field. False, with the reason in why, for a conversion that is not
// %d, %0Nd or %%, or for more than one field. A text whose only conversions are "%%" gives true
// with hasField false, its literal text in prefix.
bool splitPattern(const std::string& text, SequencePattern& out, bool& hasField, std::string& why);

} // namespace video
