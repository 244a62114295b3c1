// Plain form of the Gaussian mixture update, written for clarity rather than speed: one record
// per component, a full sort after each update. It keeps the model's single precision and its
// order of operations, so that near-ties between components are broken the same way.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "bgmodels/bgmodels.h"

namespace gmmref {

class GaussianMixtureReference {
public:
    GaussianMixtureReference(const cv::Mat& firstFrame, const bgm::GaussBGStatModelParams& params);

    // One update with the learning-rate contract of the fast model; mask gets 255 / 0.
    void apply(const cv::Mat& frame, cv::Mat& mask, double learningRate = -1);

    // The mean of each pixel's first component, rounded.
    cv::Mat background() const;

private:
    struct Component {
        float weight = 0;
        float variance = 0;
        float matches = 0;
        float mean[3] = {0, 0, 0};
    };
    using Mixture = std::vector<Component>;

    void relearn(const cv::Mat& frame);

    bgm::GaussBGStatModelParams params_;
    cv::Size size_;
    std::vector<Mixture> pixels_;
    long long frames_ = 0;
};

} // namespace gmmref
