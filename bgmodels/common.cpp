// Frame checks and mask clean-up shared by the background models.
#include "bgmodels/common.h"

#include <string>
#include <vector>

#include <opencv2/core/check.hpp>
#include <opencv2/imgproc.hpp>

namespace bgm {

void checkFrame(const cv::Mat& frame, cv::Size expected, const char* who) {
    const std::string name = who ? who : "model";
    if (frame.empty())
        CV_Error(cv::Error::StsBadArg, name + ": frame is empty");
    if (frame.type() != CV_8UC3)
        CV_Error(cv::Error::StsBadArg, name + ": frame must be 8-bit 3-channel (CV_8UC3), got " +
                                           cv::typeToString(frame.type()));
    if (!expected.empty() && frame.size() != expected)
        CV_Error(cv::Error::StsBadSize,
                 cv::format("%s: frame size %dx%d differs from the model's %dx%d", name.c_str(),
                            frame.cols, frame.rows, expected.width, expected.height));
}

namespace {

// Without hole filling a region is kept or dropped as a whole, so the 8-connected components
// (the regions the contours outline) with their bounding boxes give the same result as
// redrawing the kept contours, at a lower cost on masks with many specks.
void dropSmallRegions(cv::Mat& mask, double minArea) {
    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S);
    std::vector<uchar> value(static_cast<std::size_t>(n), 0);
    for (int i = 1; i < n; ++i) {
        const double box = static_cast<double>(stats.at<int>(i, cv::CC_STAT_WIDTH)) *
                           stats.at<int>(i, cv::CC_STAT_HEIGHT);
        value[i] = box >= minArea ? 255 : 0;
    }
    for (int y = 0; y < mask.rows; ++y) {
        const int* label = labels.ptr<int>(y);
        uchar* m = mask.ptr<uchar>(y);
        for (int x = 0; x < mask.cols; ++x)
            m[x] = value[label[x]];
    }
}

} // namespace

void cleanupMask(cv::Mat& mask, int morphIterations, double minArea, bool fillHoles) {
    CV_Assert(mask.type() == CV_8UC1);
    if (morphIterations > 0) {
        const cv::Mat element = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
        cv::morphologyEx(mask, mask, cv::MORPH_OPEN, element, cv::Point(-1, -1), morphIterations);
        cv::morphologyEx(mask, mask, cv::MORPH_CLOSE, element, cv::Point(-1, -1), morphIterations);
    }
    if (minArea <= 0 && !fillHoles)
        return;
    if (!fillHoles) {
        dropSmallRegions(mask, minArea);
        return;
    }

    // Two-level hierarchy: top-level contours are regions' outer borders, their children the
    // borders of the regions' holes. A region inside a hole is again a top-level contour.
    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hierarchy;
    cv::findContours(mask.clone(), contours, hierarchy, cv::RETR_CCOMP, cv::CHAIN_APPROX_SIMPLE);
    mask.setTo(0);
    // Each kept region's outer border is drawn filled, which fills its holes.
    for (int i = 0; i < static_cast<int>(contours.size()); ++i) {
        if (hierarchy[i][3] >= 0)
            continue; // a hole: filled over
        const cv::Rect box = cv::boundingRect(contours[i]);
        if (static_cast<double>(box.area()) < minArea)
            continue;
        cv::drawContours(mask, contours, i, cv::Scalar(255), cv::FILLED, cv::LINE_8);
    }
}

} // namespace bgm
