// Reference forms of FGD's change detection and of the mask clean-up, written plainly rather
// than in one pass: two rows of absolute differences counted into four interleaved histograms,
// the change mask by channel deinterleaving, and the clean-up by OpenCV's morphology, contours
// and connected components. The tests compare the model's forms with these on every byte; the
// change benchmark times both.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

#include "bgmodels/fgd/change.h"

namespace reference {

using bgm::detail::Histograms;

class StripeCounter {
public:
    StripeCounter() { std::memset(counts_, 0, sizeof(counts_)); }
    void addRow(const std::uint8_t* diffTd, const std::uint8_t* diffBd, int width) {
        int x = 0;
        for (; x + 4 <= width; x += 4)
            for (int q = 0; q < 4; ++q)
                for (int c = 0; c < 3; ++c) {
                    ++counts_[q][c][diffTd[3 * (x + q) + c]];
                    ++counts_[q][3 + c][diffBd[3 * (x + q) + c]];
                }
        for (; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                ++counts_[0][c][diffTd[3 * x + c]];
                ++counts_[0][3 + c][diffBd[3 * x + c]];
            }
    }
    void addTo(Histograms& h) const {
        for (int q = 0; q < 4; ++q)
            for (int c = 0; c < 3; ++c)
                for (int i = 0; i < 256; ++i) {
                    h.td[c][i] += counts_[q][c][i];
                    h.bd[c][i] += counts_[q][3 + c][i];
                }
    }

private:
    std::uint32_t counts_[4][6][256];
};

inline void absDiffRow(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out, int n) {
    int i = 0;
#if CV_SIMD128
    for (; i + 16 <= n; i += 16)
        cv::v_store(out + i, cv::v_absdiff(cv::v_load(a + i), cv::v_load(b + i)));
#endif
    for (; i < n; ++i)
        out[i] = static_cast<std::uint8_t>(std::abs(int(a[i]) - int(b[i])));
}

// Histograms of rows [rows.start, rows.end) of |frame - previous| (td) and
// |frame - background| (bd), per channel, added to h.
inline void addChangeHistograms(const cv::Mat& frame, const cv::Mat& previous,
                                const cv::Mat& background, cv::Range rows, Histograms& h) {
    const int width = frame.cols;
    std::vector<std::uint8_t> dTd(3 * width), dBd(3 * width);
    auto counter = std::make_unique<StripeCounter>();
    for (int y = rows.start; y < rows.end; ++y) {
        const std::uint8_t* cur = frame.ptr<std::uint8_t>(y);
        absDiffRow(cur, previous.ptr<std::uint8_t>(y), dTd.data(), 3 * width);
        absDiffRow(cur, background.ptr<std::uint8_t>(y), dBd.data(), 3 * width);
        counter->addRow(dTd.data(), dBd.data(), width);
    }
    counter->addTo(h);
}

// 255 where any channel of |cur - other| exceeds its threshold (thresholds are below 256).
inline void changeMaskRow(const std::uint8_t* cur, const std::uint8_t* other,
                          const std::array<int, 3>& thr, std::uint8_t* mask, int width) {
    int x = 0;
#if CV_SIMD128
    const cv::v_uint8x16 t0 = cv::v_setall_u8(static_cast<std::uint8_t>(thr[0]));
    const cv::v_uint8x16 t1 = cv::v_setall_u8(static_cast<std::uint8_t>(thr[1]));
    const cv::v_uint8x16 t2 = cv::v_setall_u8(static_cast<std::uint8_t>(thr[2]));
    for (; x + 16 <= width; x += 16) {
        cv::v_uint8x16 c0, c1, c2, o0, o1, o2;
        cv::v_load_deinterleave(cur + 3 * x, c0, c1, c2);
        cv::v_load_deinterleave(other + 3 * x, o0, o1, o2);
        const cv::v_uint8x16 m = (cv::v_absdiff(c0, o0) > t0) | (cv::v_absdiff(c1, o1) > t1) |
                                 (cv::v_absdiff(c2, o2) > t2);
        cv::v_store(mask + x, m);
    }
#endif
    for (; x < width; ++x) {
        bool changed = false;
        for (int c = 0; c < 3; ++c)
            changed |= std::abs(int(cur[3 * x + c]) - int(other[3 * x + c])) > thr[c];
        mask[x] = changed ? 255 : 0;
    }
}

// Without hole filling: 8-connected components with their bounding boxes.
inline void dropSmallRegions(cv::Mat& mask, double minArea) {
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

// Opening then closing with a 3 x 3 rectangle, morphIterations each; then small regions
// dropped, and with fillHoles every kept region's outer contour drawn filled into a cleared
// mask.
inline void cleanupMask(cv::Mat& mask, int morphIterations, double minArea, bool fillHoles) {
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
    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hierarchy;
    cv::findContours(mask.clone(), contours, hierarchy, cv::RETR_CCOMP, cv::CHAIN_APPROX_SIMPLE);
    mask.setTo(0);
    for (int i = 0; i < static_cast<int>(contours.size()); ++i) {
        if (hierarchy[i][3] >= 0)
            continue; // a hole: filled over
        const cv::Rect box = cv::boundingRect(contours[i]);
        if (static_cast<double>(box.area()) < minArea)
            continue;
        cv::drawContours(mask, contours, i, cv::Scalar(255), cv::FILLED, cv::LINE_8);
    }
}

} // namespace reference
