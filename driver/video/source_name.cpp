/*
 * Sorts a source name into a kind by trying rules in a fixed order, where the first that fits
 * decides. What no rule claims keeps SourceName's default kind, File. The disk is consulted
 * through stat only where a regular file would change the answer.
 */
#include "driver/video/source_name.h"

#include <cctype>

#include <sys/stat.h>

namespace video {

namespace {

bool allDigits(const std::string& s) {
    // Four digits at most keeps std::stoi below from overflowing; "12345" is therefore taken as a
    // file name.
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

} // namespace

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
    // Sees the path with "%%" undone; deviceIndex stays -1, which makes openSource open the device
    // by path.
    if (s.path.rfind("/dev/", 0) == 0 && !isRegularFile(s.path))
        s.kind = Kind::Device;
    return s;
}

} // namespace video
