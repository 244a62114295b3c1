#include "tools/bgsegment/outputs.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace fs = std::filesystem;

namespace bgseg {

namespace {

// Tile of the mosaic: the image as B, G, R with its label in the top left corner and a grey
// frame, so that neighbouring black masks stay apart. The label grows with the picture.
cv::Mat tile(const cv::Mat& image, const std::string& label) {
    cv::Mat bgr;
    if (image.channels() == 1)
        cv::cvtColor(image, bgr, cv::COLOR_GRAY2BGR);
    else
        bgr = image.clone();
    cv::rectangle(bgr, cv::Rect(0, 0, bgr.cols, bgr.rows), cv::Scalar(128, 128, 128), 2);
    const double scale = std::max(0.5, bgr.rows / 480.0);
    const int thickness = std::max(1, static_cast<int>(2 * scale + 0.5));
    const cv::Point origin(static_cast<int>(10 * scale), static_cast<int>(34 * scale));
    cv::putText(bgr, label, origin, cv::FONT_HERSHEY_SIMPLEX, scale, cv::Scalar(0, 0, 0),
                thickness + 3, cv::LINE_AA);
    cv::putText(bgr, label, origin, cv::FONT_HERSHEY_SIMPLEX, scale, cv::Scalar(0, 255, 255),
                thickness, cv::LINE_AA);
    return bgr;
}

} // namespace

std::string frameName(long index) {
    std::string digits = std::to_string(index);
    if (digits.size() < 4)
        digits.insert(0, 4 - digits.size(), '0');
    return digits + ".png";
}

void makeDirectory(const std::string& dir, const std::string& option) {
    std::error_code ec;
    fs::create_directories(fs::path(dir), ec);
    if (ec || !fs::is_directory(fs::path(dir), ec))
        throw RunError{kStatusInputError, option + " '" + dir + "': cannot create the directory" +
                                              (ec ? " (" + ec.message() + ")" : std::string())};
}

void writePng(const std::string& path, const cv::Mat& image) {
    bool written = false;
    try {
        written = cv::imwrite(path, image);
    } catch (const cv::Exception&) {
        written = false;
    }
    if (!written)
        throw RunError{kStatusInputError, "cannot write '" + path + "'"};
}

cv::Mat mosaic(const std::vector<MosaicTile>& tiles) {
    std::vector<cv::Mat> images;
    for (const MosaicTile& t : tiles)
        images.push_back(tile(*t.image, t.label));
    cv::Mat joined;
    cv::hconcat(images, joined);
    return joined;
}

} // namespace bgseg
