#include "tools/bgsegment/pattern.h"

#include <utility>

namespace bgseg {

bool isPattern(const std::string& text) {
    return text.find('%') != std::string::npos;
}

bool parsePattern(const std::string& text, SequencePattern& out, std::string& error) {
    SequencePattern result;
    bool hasField = false;
    if (!video::splitPattern(text, result, hasField, error))
        return false;
    if (!hasField) {
        error = "no integer field (%d or %0Nd)";
        return false;
    }
    out = std::move(result);
    return true;
}

} // namespace bgseg
