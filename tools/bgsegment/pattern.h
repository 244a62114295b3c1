// Image-sequence patterns: literal text with exactly one integer field, "%d" or "%0Nd" (N from 1
// to 9), and "%%" for a literal percent sign. File names are assembled from the parsed parts;
// the pattern text itself never reaches a printf-style function.
#pragma once

#include <string>

namespace bgseg {

struct SequencePattern {
    std::string prefix; // literal text before the field, "%%" already turned into "%"
    std::string suffix; // literal text after the field
    int width = 0;      // zero-padded width of the field; 0 for plain %d
    std::string fileName(long index) const;
};

// True when the text is meant as a pattern, i.e. contains '%'.
bool isPattern(const std::string& text);
// Returns false with a message naming the problem for anything but one integer field.
bool parsePattern(const std::string& text, SequencePattern& out, std::string& error);

} // namespace bgseg
