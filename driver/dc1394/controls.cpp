#include "driver/dc1394/controls.h"

#include <cerrno>
#include <cstdlib>

namespace iidc {

namespace {

Setting (&settings())[static_cast<int>(Control::Count)] {
    static Setting s[static_cast<int>(Control::Count)];
    return s;
}

// Digits only: a feature value is 12 bits in IIDC's registers, well inside 32.
bool parseValue(const std::string& text, std::uint32_t* out) {
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *out = static_cast<std::uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
    return true;
}

bool take(Control c, const char* value, std::string& reason) {
    const std::string v = value != nullptr ? value : "";
    Setting s;
    s.given = true;
    if (v == "auto") {
        s.isAuto = true;
    } else if (!parseValue(v, &s.value)) {
        reason = "'" + v + "' is not a value of 0 or more in the camera's units, nor 'auto'";
        return false;
    }
    settings()[static_cast<int>(c)] = s;
    return true;
}

} // namespace

bool takeExposure(const char* value, std::string& reason) {
    return take(Control::Exposure, value, reason);
}

bool takeGain(const char* value, std::string& reason) {
    return take(Control::Gain, value, reason);
}

bool takeShutter(const char* value, std::string& reason) {
    return take(Control::Shutter, value, reason);
}

bool takeBrightness(const char* value, std::string& reason) {
    return take(Control::Brightness, value, reason);
}

bool takeWhiteBalance(const char* value, std::string& reason) {
    const std::string v = value != nullptr ? value : "";
    Setting s;
    s.given = true;
    const std::size_t comma = v.find(',');
    if (v == "auto") {
        s.isAuto = true;
    } else if (comma == std::string::npos || !parseValue(v.substr(0, comma), &s.value) ||
               !parseValue(v.substr(comma + 1), &s.value2)) {
        reason = "'" + v +
                 "' is not U,V (two values of 0 or more in the camera's units), nor "
                 "'auto'";
        return false;
    }
    settings()[static_cast<int>(Control::WhiteBalance)] = s;
    return true;
}

const Setting& setting(Control control) {
    return settings()[static_cast<int>(control)];
}

const char* controlName(Control control) {
    switch (control) {
    case Control::Exposure:
        return "exposure";
    case Control::Gain:
        return "gain";
    case Control::Shutter:
        return "shutter";
    case Control::Brightness:
        return "brightness";
    default:
        return "white balance";
    }
}

void clearControls() {
    for (Setting& s : settings())
        s = Setting{};
}

} // namespace iidc
