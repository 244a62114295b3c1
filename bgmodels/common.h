// Pieces both models share: frame checks and the clean-up of a foreground mask.
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

namespace bgm {

// Throws cv::Exception naming the problem when frame is empty, not CV_8UC3, or (when
// expected is not empty) of another size. who names the model in the message.
void checkFrame(const cv::Mat& frame, cv::Size expected, const char* who);

// The memory the system could give this process now without swapping or failing, in bytes (on
// Linux the kernel's MemAvailable); 0 when unknown.
std::size_t availableMemoryBytes();

// In place on a CV_8UC1 mask (255 / 0): with morphIterations > 0, an opening then a closing
// with a 3 x 3 element, morphIterations each; then, with minArea > 0 or fillHoles, every
// region whose bounding box is smaller than minArea pixels is dropped, and holes are filled
// when fillHoles is set (kept otherwise).
void cleanupMask(cv::Mat& mask, int morphIterations, double minArea, bool fillHoles);

// A mask as one bit per pixel (set: nonzero), what the clean-up works on: rows of words, pixel
// x in bit x % 64 of word x / 64. Rows are packed independently, so the threads that make a
// mask can pack their rows as they go, while the bytes are at hand.
class MaskBits {
public:
    // Keeps the storage when the size is the same.
    void create(cv::Size size);
    // Row y from size().width bytes.
    void packRow(int y, const std::uint8_t* row);
    cv::Size size() const { return {width_, height_}; }

private:
    friend void cleanupMask(cv::Mat&, MaskBits&, int, double, bool);
    int width_ = 0, height_ = 0, words_ = 0;
    std::vector<std::uint64_t> bits_, spare_;
};

// cleanupMask as above, with packed holding mask's pixels, every row packed; takes packed's
// contents as working space. Rows it writes hold 255 where set; a row that was clear and ends
// up clear is not written, which with morphIterations r is every row more than r rows away from
// all set pixels.
void cleanupMask(cv::Mat& mask, MaskBits& packed, int morphIterations, double minArea,
                 bool fillHoles);

} // namespace bgm
