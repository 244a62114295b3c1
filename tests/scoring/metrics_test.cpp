// CDnet measures against hand-computed confusion tables.
#include <gtest/gtest.h>

#include "scoring/metrics.h"

namespace {

using bgseg::Confusion;
using bgseg::Scores;

// One row holding every label value, with detections chosen so that each count is distinct:
//   truth 255 x4: detected 255, 255, 255, missed 0          -> TP 3, FN 1
//   truth 0   x3: detected 255, missed 0 and 127 (shadow)   -> FP 1, TN 2
//   truth 50  x2: detected 255, missed 0                    -> FP 1, TN 1
//   truth 85, 170: detected or not, never counted
TEST(Metrics, HandComputedTableWithEveryLabel) {
    const cv::Mat truth =
        (cv::Mat_<uchar>(1, 13) << 255, 255, 255, 255, 0, 0, 0, 50, 50, 85, 85, 170, 170);
    const cv::Mat mask =
        (cv::Mat_<uchar>(1, 13) << 255, 255, 255, 0, 255, 0, 127, 255, 0, 255, 0, 255, 0);
    std::string error;
    ASSERT_TRUE(bgseg::checkTruthLabels(truth, error)) << error;

    Confusion c;
    bgseg::accumulateConfusion(mask, truth, c);
    EXPECT_EQ(c.tp, 3u);
    EXPECT_EQ(c.fn, 1u);
    EXPECT_EQ(c.fp, 2u);
    EXPECT_EQ(c.tn, 3u);

    const Scores s = bgseg::computeScores(c);
    ASSERT_TRUE(s.recall && s.specificity && s.fpr && s.fnr && s.pwc && s.precision && s.fMeasure);
    EXPECT_DOUBLE_EQ(*s.recall, 3.0 / 4.0);
    EXPECT_DOUBLE_EQ(*s.specificity, 3.0 / 5.0);
    EXPECT_DOUBLE_EQ(*s.fpr, 2.0 / 5.0);
    EXPECT_DOUBLE_EQ(*s.fnr, 1.0 / 4.0);
    EXPECT_DOUBLE_EQ(*s.pwc, 100.0 * 3.0 / 9.0);
    EXPECT_DOUBLE_EQ(*s.precision, 3.0 / 5.0);
    EXPECT_DOUBLE_EQ(*s.fMeasure, 2.0 * 0.6 * 0.75 / (0.6 + 0.75));

    // A second frame adds to the counts rather than replacing them.
    bgseg::accumulateConfusion(mask, truth, c);
    EXPECT_EQ(c.tp + c.fn + c.fp + c.tn, 18u);
}

// A ratio with a zero denominator has no value; F is 0 when precision and recall are both 0.
TEST(Metrics, ZeroDenominators) {
    struct Case {
        const char* what;
        Confusion c;
        bool recall, specificity, precision, pwc, f;
        double fValue;
    };
    const Case cases[] = {
        {"nothing counted", {0, 0, 0, 0}, false, false, false, false, false, 0},
        {"background only, nothing detected", {0, 0, 0, 5}, false, true, false, true, false, 0},
        {"motion only, all found", {4, 0, 0, 0}, true, false, true, true, true, 1.0},
        {"every answer wrong", {0, 2, 3, 0}, true, true, true, true, true, 0.0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const Scores s = bgseg::computeScores(k.c);
        EXPECT_EQ(s.recall.has_value(), k.recall);
        EXPECT_EQ(s.fnr.has_value(), k.recall);
        EXPECT_EQ(s.specificity.has_value(), k.specificity);
        EXPECT_EQ(s.fpr.has_value(), k.specificity);
        EXPECT_EQ(s.precision.has_value(), k.precision);
        EXPECT_EQ(s.pwc.has_value(), k.pwc);
        ASSERT_EQ(s.fMeasure.has_value(), k.f);
        if (k.f) {
            EXPECT_DOUBLE_EQ(*s.fMeasure, k.fValue);
        }
    }
}

TEST(Metrics, TruthWithAnotherValueIsRefusedWithItsPosition) {
    cv::Mat truth(3, 4, CV_8UC1, cv::Scalar(0));
    truth.at<uchar>(2, 1) = 254; // e.g. a lossy-compressed mask
    std::string error;
    EXPECT_FALSE(bgseg::checkTruthLabels(truth, error));
    EXPECT_NE(error.find("254 at (1, 2)"), std::string::npos) << error;
}

} // namespace
