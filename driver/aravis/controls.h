// The GenICam camera's controls as the programs take them from their command line: exposure,
// gain and any feature by name. Each take* function is called before the camera is touched; it
// keeps the value, or returns false with the reason for one it can never take. What was kept
// is applied when the camera is brought up, right before it streams; a camera that lacks a
// feature, or refuses a value, is said on standard error and fails the bring-up.
//
// Unless a trigger feature (Trigger...) is given, the camera is put in free-running acquisition
// (every trigger off), so that one left in trigger mode by another program streams.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace genicam {

// "auto" (ExposureAuto=Continuous) or microseconds (ExposureTime, or the older
// ExposureTimeAbs, with ExposureAuto=Off where the camera has it).
bool takeExposure(const char* value, std::string& reason);
// "auto" (GainAuto=Continuous) or decibels (Gain, with GainAuto=Off where the camera has it).
bool takeGain(const char* value, std::string& reason);
// NAME=VALUE: any feature by its GenICam name, in the order given; a command runs (its value
// is ignored).
bool takeFeature(const char* value, std::string& reason);

// What was taken, and forgetting it (tests).
struct Controls {
    bool exposureGiven = false;
    bool exposureAuto = false;
    double exposureUs = 0.0;
    bool gainGiven = false;
    bool gainAuto = false;
    double gainDb = 0.0;
    std::vector<std::pair<std::string, std::string>> features;
    // A feature whose name starts with "Trigger" was given: the triggers are left as set.
    bool triggerGiven() const;
};
const Controls& controls();
void clearControls();

// The current value of a feature of the camera this process has open, as text; "" when none
// is open or it has no such feature (tests and tools).
std::string featureValue(const char* name);

} // namespace genicam
