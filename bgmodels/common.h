// Pieces both models share: frame checks and the clean-up of a foreground mask.
#pragma once

#include <opencv2/core.hpp>

namespace bgm {

// Throws cv::Exception naming the problem when frame is empty, not CV_8UC3, or (when
// expected is not empty) of another size. who names the model in the message.
void checkFrame(const cv::Mat& frame, cv::Size expected, const char* who);

// In place on a CV_8UC1 mask (255 / 0): with morphIterations > 0, an opening then a closing
// with a 3 x 3 element, morphIterations each; then, with minArea > 0 or fillHoles, every
// region whose bounding box is smaller than minArea pixels is dropped, and holes are filled
// when fillHoles is set (kept otherwise).
void cleanupMask(cv::Mat& mask, int morphIterations, double minArea, bool fillHoles);

} // namespace bgm
