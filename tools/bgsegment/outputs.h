// What a run writes besides its report: mask images, mosaics and the directories they go in.
// A failure throws RunError.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "tools/bgsegment/status.h"

namespace bgseg {

// "NNNN.png": the frame's number zero-padded to 4 digits.
std::string frameName(long index);

// Creates the directory and its parents; option names the option in the message.
void makeDirectory(const std::string& dir, const std::string& option);

void writePng(const std::string& path, const cv::Mat& image);

// One mosaic tile per image with its label in the top left corner, side by side in one image.
struct MosaicTile {
    const cv::Mat* image; // CV_8UC1 or CV_8UC3
    std::string label;
};
cv::Mat mosaic(const std::vector<MosaicTile>& tiles);

} // namespace bgseg
