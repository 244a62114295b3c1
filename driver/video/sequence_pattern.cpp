#include "driver/video/sequence_pattern.h"

#include <utility>

namespace video {

bool splitPattern(const std::string& text, SequencePattern& out, bool& hasField, std::string& why) {
    SequencePattern result;
    hasField = false;
    std::string* literal = &result.prefix;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            literal->push_back(text[i]);
            continue;
        }
        if (i + 1 >= text.size()) {
            why = "'%' at the end (write %% for a literal percent sign)";
            return false;
        }
        if (text[i + 1] == '%') {
            literal->push_back('%');
            ++i;
            continue;
        }
        // An integer field: %d, or %0Nd with one digit N from 1 to 9.
        int width = 0;
        std::size_t j = i + 1;
        if (text[j] == '0' && j + 2 < text.size() && text[j + 1] >= '1' && text[j + 1] <= '9' &&
            text[j + 2] == 'd') {
            width = text[j + 1] - '0';
            j += 2;
        }
        if (text[j] != 'd') {
            why = "the conversion at position " + std::to_string(i) +
                  " is not %d or %0Nd (N from 1 to 9; %% for a literal percent sign)";
            return false;
        }
        if (hasField) {
            why = "more than one integer field";
            return false;
        }
        hasField = true;
        result.width = width;
        literal = &result.suffix;
        i = j;
    }
    out = std::move(result);
    return true;
}

std::string SequencePattern::fileName(long index) const {
    std::string number = std::to_string(index < 0 ? 0 : index);
    if (static_cast<int>(number.size()) < width)
        number.insert(0, static_cast<std::size_t>(width) - number.size(), '0');
    return prefix + number + suffix;
}

} // namespace video
