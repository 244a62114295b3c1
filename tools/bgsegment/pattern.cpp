#include "tools/bgsegment/pattern.h"

namespace bgseg {

bool isPattern(const std::string& text) {
    return text.find('%') != std::string::npos;
}

bool parsePattern(const std::string& text, SequencePattern& out, std::string& error) {
    SequencePattern result;
    bool haveField = false;
    std::string* literal = &result.prefix;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        if (ch != '%') {
            literal->push_back(ch);
            continue;
        }
        if (i + 1 >= text.size()) {
            error = "'%' at the end (write %% for a literal percent sign)";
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
            error = "conversion at position " + std::to_string(i) +
                    " is not %d or %0Nd (N from 1 to 9)";
            return false;
        }
        if (haveField) {
            error = "more than one integer field";
            return false;
        }
        haveField = true;
        result.width = width;
        literal = &result.suffix;
        i = j;
    }
    if (!haveField) {
        error = "no integer field (%d or %0Nd)";
        return false;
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

} // namespace bgseg
