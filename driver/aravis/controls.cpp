#include "driver/aravis/controls.h"

#include <cmath>
#include <cstdlib>

#include "driver/driver_info.h"

namespace genicam {

namespace {

Controls& kept() {
    static Controls c;
    return c;
}

bool isFeatureName(const std::string& name) {
    if (name.empty())
        return false;
    for (const char c : name) {
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

bool Controls::triggerGiven() const {
    for (const auto& f : features)
        if (f.first.rfind("Trigger", 0) == 0)
            return true;
    return false;
}

bool takeExposure(const char* value, std::string& reason) {
    Controls& c = kept();
    const std::string v = value != nullptr ? value : "";
    double us = 0.0;
    if (v == "auto") {
        c.exposureAuto = true;
    } else if (parseOptionNumber(value, &us) && us > 0.0) {
        c.exposureAuto = false;
        c.exposureUs = us;
    } else {
        reason = "'" + v + "' is not a number of microseconds above 0, nor 'auto'";
        return false;
    }
    c.exposureGiven = true;
    return true;
}

bool takeGain(const char* value, std::string& reason) {
    Controls& c = kept();
    const std::string v = value != nullptr ? value : "";
    double db = 0.0;
    if (v == "auto") {
        c.gainAuto = true;
    } else if (parseOptionNumber(value, &db)) {
        c.gainAuto = false;
        c.gainDb = db;
    } else {
        reason = "'" + v + "' is not a number of decibels, nor 'auto'";
        return false;
    }
    c.gainGiven = true;
    return true;
}

bool takeFeature(const char* value, std::string& reason) {
    const std::string v = value != nullptr ? value : "";
    const std::size_t eq = v.find('=');
    if (eq == std::string::npos || !isFeatureName(v.substr(0, eq))) {
        reason = "'" + v + "' is not NAME=VALUE with a GenICam feature name (letters, digits, _)";
        return false;
    }
    kept().features.emplace_back(v.substr(0, eq), v.substr(eq + 1));
    return true;
}

const Controls& controls() {
    return kept();
}

void clearControls() {
    kept() = Controls{};
}

} // namespace genicam
