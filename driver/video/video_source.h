// The source of the video camera driver: a V4L2 device, a video file or an image sequence,
// opened through cv::VideoCapture. The programs on this driver take it as their one argument.
#pragma once

#include <string>

namespace video {

// Names the source; takes effect at the next CheckLink, InitCamera or mode query. A number
// ("0") or a path under /dev/ is a V4L2 device; a name with '%' is an image sequence
// (frames/%04d.png, numbered from 0 or 1); anything else is a video file.
void setSource(const std::string& source);

// Pacing of a file or a sequence at the configured rate (on by default; tests may turn it off).
void setPacing(bool on);

} // namespace video
