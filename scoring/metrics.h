// Scoring masks against ground truth: CDnet's labels, confusion counts and measures.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

namespace bgseg {

// Ground-truth labels, as in CDnet.
constexpr std::uint8_t kTruthMotion = 255;
constexpr std::uint8_t kTruthShadow = 50;     // background
constexpr std::uint8_t kTruthOutsideRoi = 85; // not scored
constexpr std::uint8_t kTruthUnknown = 170;   // not scored
constexpr std::uint8_t kTruthBackground = 0;

// True when every pixel of an 8-bit single-channel truth image holds one of the labels above;
// otherwise false with the first offending pixel and value in error.
bool checkTruthLabels(const cv::Mat& truth, std::string& error);

struct Confusion {
    std::uint64_t tp = 0, fp = 0, fn = 0, tn = 0;
};

// Adds one frame: a mask pixel above 127 is foreground (so the shadow value 127 of MOG2 and
// KNN counts as background, as CDnet's shadow label does); truth 255 is motion, 0 and 50
// background, every other value is skipped. Both CV_8UC1 of one size.
void accumulateConfusion(const cv::Mat& mask, const cv::Mat& truth, Confusion& c);

// CDnet's measures. A ratio whose denominator is 0 has no value (nullopt: "-" in the table,
// null in JSON). The F-measure is 2PR/(P+R); it has no value when P or R has none, and is 0
// when both are 0.
struct Scores {
    std::optional<double> recall;      // TP / (TP + FN)
    std::optional<double> specificity; // TN / (TN + FP)
    std::optional<double> fpr;         // FP / (FP + TN)
    std::optional<double> fnr;         // FN / (TP + FN)
    std::optional<double> pwc;         // 100 (FN + FP) / (TP + FN + FP + TN)
    std::optional<double> precision;   // TP / (TP + FP)
    std::optional<double> fMeasure;
};
Scores computeScores(const Confusion& c);

} // namespace bgseg
