// The source of the video camera driver: a V4L2 device, a network stream, a video file or an
// image sequence, opened through cv::VideoCapture (a sequence is read file by file here). The
// programs on this driver take it as their one argument.
#pragma once

#include <string>

namespace video {

// Names the source; takes effect at the next CheckLink, InitCamera or mode query. See
// source_name.h for how the name is read.
void setSource(const std::string& source);

// Pacing of a file or a sequence on a steady clock (on by default; tests may turn it off).
void setPacing(bool on);

// Whether the user asked for a frame rate. A clip that states its own rate plays at that rate
// unless one was asked for; a sequence, which states none, plays at the requested rate.
void setRateGiven(bool given);

// A webcam's exposure and gain, taken from the command line before the camera is touched and
// set when it starts streaming: exposure "auto" or microseconds, gain the device's own units. A
// stream, a clip or a sequence has neither: it refuses them when started. Each returns false,
// with the reason, for a value it can never take.
bool takeExposure(const char* value, std::string& reason);
bool takeGain(const char* value, std::string& reason);
void clearControls();

// The period between attempts to open a network stream again after it broke (1 s by default;
// tests may shorten it).
void setReopenPeriodMs(int ms);

} // namespace video
