// Real footage for the model tests: the first frames of the vtest clip, resized to 640 x 480.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

namespace footage {

// Path of the clip (BGR_VTEST_PATH, set by the build).
const char* vtestPath();

// The first n frames of the clip, CV_8UC3, 640 x 480, B, G, R. Decoded once and cached for the
// whole test run; the Mats share the cached pixels, so callers must not write into them.
// Returns fewer frames when the clip is shorter, and none when it cannot be opened (callers skip).
std::vector<cv::Mat> vtestFrames(int n);

} // namespace footage
