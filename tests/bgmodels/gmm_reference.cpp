#include "tests/bgmodels/gmm_reference.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "bgmodels/common.h"

namespace gmmref {

namespace {
const float kMinVariance = 0.25f; // quantisation noise of three 8-bit channels
const float kMinWeight = 1e-30f;  // a weight below this makes the component unused
} // namespace

GaussianMixtureReference::GaussianMixtureReference(const cv::Mat& firstFrame,
                                                   const bgm::GaussBGStatModelParams& params)
    : params_(params), size_(firstFrame.size()) {
    bgm::checkFrame(firstFrame, cv::Size(), "reference");
    relearn(firstFrame);
}

void GaussianMixtureReference::relearn(const cv::Mat& frame) {
    pixels_.assign(static_cast<std::size_t>(size_.area()), Mixture(params_.n_gauss));
    for (int y = 0; y < size_.height; ++y)
        for (int x = 0; x < size_.width; ++x) {
            Mixture& m = pixels_[static_cast<std::size_t>(y) * size_.width + x];
            for (Component& c : m)
                c.variance = static_cast<float>(params_.variance_init);
            const cv::Vec3b px = frame.at<cv::Vec3b>(y, x);
            m[0].weight = 1;
            m[0].matches = 1;
            for (int ch = 0; ch < 3; ++ch)
                m[0].mean[ch] = px[ch];
        }
    frames_ = 1;
}

void GaussianMixtureReference::apply(const cv::Mat& frame, cv::Mat& mask, double learningRate) {
    bgm::checkFrame(frame, size_, "reference");
    mask.create(size_, CV_8UC1);
    if (learningRate == 1) {
        relearn(frame);
        mask.setTo(0);
        return;
    }

    // Phase and weight rate: 1 / N during the first frames, then the window's rate.
    const bool learn = learningRate != 0;
    bool ess = false;
    float alpha = 0;
    if (learn) {
        const long long n = ++frames_;
        if (learningRate > 0) {
            ess = n * learningRate <= 1;
            alpha = static_cast<float>(ess ? 1.0 / static_cast<double>(n) : learningRate);
        } else {
            ess = n <= params_.win_size;
            alpha = static_cast<float>(ess ? 1.0 / static_cast<double>(n) : 1.0 / params_.win_size);
        }
    }
    const float t2 = static_cast<float>(params_.std_threshold * params_.std_threshold);

    for (int y = 0; y < size_.height; ++y)
        for (int x = 0; x < size_.width; ++x) {
            Mixture& m = pixels_[static_cast<std::size_t>(y) * size_.width + x];
            const cv::Vec3b px = frame.at<cv::Vec3b>(y, x);
            const float colour[3] = {float(px[0]), float(px[1]), float(px[2])};

            // Match: the first component in use within std_threshold standard deviations.
            int hit = -1;
            float hitDistance2 = 0;
            for (int k = 0; k < params_.n_gauss && hit < 0; ++k) {
                float distance2 = 0;
                for (int ch = 0; ch < 3; ++ch)
                    distance2 += (colour[ch] - m[k].mean[ch]) * (colour[ch] - m[k].mean[ch]);
                if (m[k].weight > 0 && distance2 < t2 * m[k].variance) {
                    hit = k;
                    hitDistance2 = distance2;
                }
            }
            const bool matched = hit >= 0;

            if (learn) {
                for (Component& c : m)
                    c.weight *= 1 - alpha;
                if (matched) {
                    Component& c = m[hit];
                    c.weight += alpha;
                    c.matches += 1;
                    const float rho = ess ? 1 / c.matches : std::min(1.f, alpha / c.weight);
                    for (int ch = 0; ch < 3; ++ch)
                        c.mean[ch] += rho * (colour[ch] - c.mean[ch]);
                    c.variance =
                        std::max(kMinVariance, c.variance + rho * (hitDistance2 - c.variance));
                } else {
                    hit = params_.n_gauss - 1;
                    Component& c = m[hit];
                    c.weight = static_cast<float>(params_.weight_init);
                    c.variance = static_cast<float>(params_.variance_init);
                    c.matches = 1;
                    for (int ch = 0; ch < 3; ++ch)
                        c.mean[ch] = colour[ch];
                    float sum = 0;
                    for (const Component& o : m)
                        sum += o.weight;
                    for (Component& o : m)
                        o.weight /= sum;
                }
                for (Component& c : m)
                    if (c.weight < kMinWeight)
                        c.weight = 0;

                // Sort by weight / standard deviation, largest first, ties in their order
                // (weight times 1 / sd, as the model rounds it).
                auto key = [&](int k) { return m[k].weight * (1.f / std::sqrt(m[k].variance)); };
                std::vector<int> order(m.size());
                std::iota(order.begin(), order.end(), 0);
                std::stable_sort(order.begin(), order.end(),
                                 [&](int a, int b) { return key(a) > key(b); });
                Mixture sorted;
                for (int i : order)
                    sorted.push_back(m[i]);
                hit = static_cast<int>(std::find(order.begin(), order.end(), hit) - order.begin());
                m = sorted;
            }

            // Background components: the first ones whose cumulative weight first exceeds
            // bg_threshold, so a match is background when those ranked above it hold at most that.
            bool background = false;
            if (matched) {
                float above = 0;
                for (int k = 0; k < hit; ++k)
                    above += m[k].weight;
                background = above <= params_.bg_threshold;
            }
            mask.at<uchar>(y, x) = background ? 0 : 255;
        }
    bgm::cleanupMask(mask, 0, params_.minArea, false);
}

cv::Mat GaussianMixtureReference::background() const {
    cv::Mat out(size_, CV_8UC3);
    for (int y = 0; y < size_.height; ++y)
        for (int x = 0; x < size_.width; ++x) {
            const float* mean = pixels_[static_cast<std::size_t>(y) * size_.width + x][0].mean;
            out.at<cv::Vec3b>(y, x) =
                cv::Vec3b(cv::saturate_cast<uchar>(mean[0]), cv::saturate_cast<uchar>(mean[1]),
                          cv::saturate_cast<uchar>(mean[2]));
        }
    return out;
}

} // namespace gmmref
