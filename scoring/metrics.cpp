// CDnet's confusion counts and measures.
#include "scoring/metrics.h"

namespace bgseg {

namespace {

bool isLabel(std::uint8_t v) {
    return v == kTruthBackground || v == kTruthShadow || v == kTruthOutsideRoi ||
           v == kTruthUnknown || v == kTruthMotion;
}

std::optional<double> ratio(std::uint64_t num, std::uint64_t den, double scale = 1.0) {
    if (den == 0)
        return std::nullopt;
    return scale * static_cast<double>(num) / static_cast<double>(den);
}

} // namespace

bool checkTruthLabels(const cv::Mat& truth, std::string& error) {
    CV_Assert(truth.type() == CV_8UC1);
    for (int y = 0; y < truth.rows; ++y) {
        const std::uint8_t* row = truth.ptr<std::uint8_t>(y);
        for (int x = 0; x < truth.cols; ++x)
            if (!isLabel(row[x])) {
                error = "value " + std::to_string(row[x]) + " at (" + std::to_string(x) + ", " +
                        std::to_string(y) + ") is not a label (0, 50, 85, 170 or 255)";
                return false;
            }
    }
    return true;
}

void accumulateConfusion(const cv::Mat& mask, const cv::Mat& truth, Confusion& c) {
    CV_Assert(mask.type() == CV_8UC1 && truth.type() == CV_8UC1 && mask.size() == truth.size());
    Confusion add;
    for (int y = 0; y < truth.rows; ++y) {
        const std::uint8_t* t = truth.ptr<std::uint8_t>(y);
        const std::uint8_t* m = mask.ptr<std::uint8_t>(y);
        for (int x = 0; x < truth.cols; ++x) {
            const bool detected = m[x] > 127;
            if (t[x] == kTruthMotion) {
                ++(detected ? add.tp : add.fn);
            } else if (t[x] == kTruthBackground || t[x] == kTruthShadow) {
                ++(detected ? add.fp : add.tn);
            }
        }
    }
    c.tp += add.tp;
    c.fp += add.fp;
    c.fn += add.fn;
    c.tn += add.tn;
}

Scores computeScores(const Confusion& c) {
    Scores s;
    s.recall = ratio(c.tp, c.tp + c.fn);
    s.specificity = ratio(c.tn, c.tn + c.fp);
    s.fpr = ratio(c.fp, c.fp + c.tn);
    s.fnr = ratio(c.fn, c.tp + c.fn);
    s.pwc = ratio(c.fn + c.fp, c.tp + c.fn + c.fp + c.tn, 100.0);
    s.precision = ratio(c.tp, c.tp + c.fp);
    if (s.precision && s.recall) {
        const double sum = *s.precision + *s.recall;
        s.fMeasure = sum > 0 ? 2.0 * *s.precision * *s.recall / sum : 0.0;
    }
    return s;
}

} // namespace bgseg
