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

void cleanupMask(cv::Mat& mask, int morphIterations, double minArea, bool fillHoles) {
    CV_Assert(mask.type() == CV_8UC1);
    if (morphIterations > 0) {
        const cv::Mat element = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
        cv::morphologyEx(mask, mask, cv::MORPH_OPEN, element, cv::Point(-1, -1), morphIterations);
        cv::morphologyEx(mask, mask, cv::MORPH_CLOSE, element, cv::Point(-1, -1), morphIterations);
    }
    if (minArea <= 0 && !fillHoles)
        return;

    // Two-level hierarchy: top-level contours are regions' outer borders, their children the
    // borders of the regions' holes. A region inside a hole is again a top-level contour.
    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hierarchy;
    cv::findContours(mask.clone(), contours, hierarchy, cv::RETR_CCOMP, cv::CHAIN_APPROX_SIMPLE);
    mask.setTo(0);
    // Drawing an outer border together with its holes (level 1) leaves the holes open;
    // drawing it alone fills them.
    const int maxLevel = fillHoles ? 0 : 1;
    for (int i = 0; i < static_cast<int>(contours.size()); ++i) {
        if (hierarchy[i][3] >= 0)
            continue; // a hole: drawn with its region, or filled over
        const cv::Rect box = cv::boundingRect(contours[i]);
        if (static_cast<double>(box.area()) < minArea)
            continue;
        cv::drawContours(mask, contours, i, cv::Scalar(255), cv::FILLED, cv::LINE_8, hierarchy,
                         maxLevel);
    }
}

} // namespace bgm
