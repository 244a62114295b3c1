// The IIDC camera's controls as the programs take them from their command line: exposure,
// gain, shutter, brightness and white balance, each "auto" or a value in the camera's own
// units (white balance: U,V, its blue and red channels). The take* functions are called before
// the camera is touched; each keeps the value, or returns false with the reason for one it can
// never take. What was kept is applied when the camera starts streaming (and again when a lost
// camera comes back); a feature the camera lacks, a mode it does not offer or a value outside
// its range is said on standard error and fails the start.
#pragma once

#include <cstdint>
#include <string>

namespace iidc {

enum class Control { Exposure, Gain, Shutter, Brightness, WhiteBalance, Count };

struct Setting {
    bool given = false;
    bool isAuto = false;
    std::uint32_t value = 0;  // white balance: U (blue)
    std::uint32_t value2 = 0; // white balance: V (red)
};

bool takeExposure(const char* value, std::string& reason);
bool takeGain(const char* value, std::string& reason);
bool takeShutter(const char* value, std::string& reason);
bool takeBrightness(const char* value, std::string& reason);
bool takeWhiteBalance(const char* value, std::string& reason);

const Setting& setting(Control control);
// The option's word for a control, as in messages ("exposure", "white balance").
const char* controlName(Control control);
void clearControls();

} // namespace iidc
