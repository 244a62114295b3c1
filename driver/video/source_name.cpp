#include "driver/video/source_name.h"

#include <cctype>

#include <sys/stat.h>

namespace video {

namespace {

bool allDigits(const std::string& s) {
    if (s.empty() || s.size() > 4)
        return false;
    for (const char c : s) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

bool isRegularFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isStreamUrl(const std::string& s) {
    for (const char* scheme : {"rtsp://", "http://", "https://"}) {
        const std::string prefix = scheme;
        if (s.size() <= prefix.size())
            continue;
        bool same = true;
        for (std::size_t i = 0; i < prefix.size() && same; ++i)
            same = std::tolower(static_cast<unsigned char>(s[i])) == prefix[i];
        if (same)
            return true;
    }
    return false;
}

// Splits text at its one integer field; false with the reason for anything else. A text whose
// only conversions are "%%" gives true with hasField false.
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

} // namespace

std::string SequencePattern::fileName(long index) const {
    std::string number = std::to_string(index < 0 ? 0 : index);
    if (static_cast<int>(number.size()) < width)
        number.insert(0, static_cast<std::size_t>(width) - number.size(), '0');
    return prefix + number + suffix;
}

SourceName parseSourceName(const std::string& name) {
    SourceName s;
    s.path = name;
    if (allDigits(name)) {
        s.kind = Kind::Device;
        s.deviceIndex = std::stoi(name);
        return s;
    }
    if (isStreamUrl(name)) {
        s.kind = Kind::Stream;
        return s;
    }
    if (name.find('%') != std::string::npos) {
        SequencePattern pattern;
        bool hasField = false;
        std::string why;
        if (!splitPattern(name, pattern, hasField, why)) {
            if (isRegularFile(name))
                return s; // a file whose name holds a '%', named as it is
            s.problem = "not an image sequence pattern: " + why;
            return s;
        }
        if (hasField) {
            s.kind = Kind::Sequence;
            s.pattern = std::move(pattern);
            return s;
        }
        s.path = pattern.prefix; // "%%" only: a file
    }
    if (s.path.rfind("/dev/", 0) == 0 && !isRegularFile(s.path))
        s.kind = Kind::Device;
    return s;
}

} // namespace video
