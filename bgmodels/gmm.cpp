// Adaptive Gaussian mixture background model after KaewTraKulPong & Bowden (AVBS 2001):
// expected sufficient statistics during the first frames, then an L-recent window.
#include "bgmodels/bgmodels.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <opencv2/core/utility.hpp>

#include "bgmodels/common.h"
#include "bgmodels/model_params.h"
#include "bgmodels/params_io.h"

namespace bgm {
namespace {

constexpr const char* kWho = "Gaussian mixture";

// Floor of a component's variance: the quantisation noise of three 8-bit channels (3 x 1/12).
// Without it the variance of a pixel that never changes (a saturated one, say) shrinks to 0 (at
// once with a one-frame window, else through denormals) and the pixel stops matching its own
// colour.
constexpr float kMinVariance = 0.25f;

// A weight that decays below this counts as unused (0); keeps weights out of denormal range.
constexpr float kMinWeight = 1e-30f;

// One component's fields in the flat state buffer; kInvSd = 1 / sqrt(variance), kept so that
// the sort key weight / sd costs a multiplication.
enum Field { kWeight, kVariance, kInvSd, kMatches, kMeanB, kMeanG, kMeanR, kFields };

float invSd(float variance) {
    return 1.f / std::sqrt(variance);
}

// Rates of one update, common to all pixels.
struct Rates {
    bool learn;  // false: frozen, classify only
    bool ess;    // expected sufficient statistics phase: mean rate 1 / matches
    float alpha; // weight rate (1 / N or the window rate)
};

class GaussianBGModel final : public BGStatModel {
public:
    GaussianBGModel(const cv::Mat& firstFrame, const GaussBGStatModelParams& params)
        : params_(params) {
        checkFrame(firstFrame, cv::Size(), kWho);
        validateParams(params);
        size_ = firstFrame.size();
        stride_ = params.n_gauss * kFields;
        state_.assign(static_cast<std::size_t>(size_.area()) * stride_, 0.f);
        used_.assign(static_cast<std::size_t>(size_.area()), 1);
        background_.create(size_, CV_8UC3);
        foreground_ = cv::Mat::zeros(size_, CV_8UC1);
        relearn(firstFrame);
    }

    void apply(cv::InputArray image, cv::OutputArray fgmask, double learningRate) override {
        const cv::Mat frame = image.getMat();
        checkFrame(frame, size_, kWho);
        if (std::isnan(learningRate) || learningRate > 1)
            CV_Error(cv::Error::StsOutOfRange,
                     cv::format("%s: learningRate must be negative, 0 or in (0, 1], got %g", kWho,
                                learningRate));
        if (restart_) {
            stride_ = params_.n_gauss * kFields;
            state_.assign(static_cast<std::size_t>(size_.area()) * stride_, 0.f);
            restart_ = false;
            learningRate = 1;
        }
        if (learningRate == 1) {
            relearn(frame);
            foreground_.setTo(0);
        } else {
            Rates rates{learningRate != 0, false, 0.f};
            if (rates.learn) {
                const long long n = frames_ + 1;
                // The window rate: 1 / L, or the caller's rate as if L were 1 / rate.
                const double window = learningRate > 0 ? learningRate : 1.0 / params_.win_size;
                rates.ess = learningRate > 0 ? n * learningRate <= 1.0 : n <= params_.win_size;
                rates.alpha = static_cast<float>(rates.ess ? 1.0 / static_cast<double>(n) : window);
                frames_ = n;
            }
            update(frame, rates);
            cleanupMask(foreground_, 0, params_.minArea, false);
        }
        if (fgmask.needed()) // the display may read foreground() instead
            foreground_.copyTo(fgmask);
    }

    void getBackgroundImage(cv::OutputArray backgroundImage) const override {
        background_.copyTo(backgroundImage);
    }

    const cv::Mat& background() const override { return background_; }
    const cv::Mat& foreground() const override { return foreground_; }

    bool stateIsFinite() const override {
        for (float v : state_)
            if (!std::isfinite(v))
                return false;
        return true;
    }

    std::size_t stateBytes() const override { return state_.size() * sizeof(float) + used_.size(); }

    cv::String getDefaultName() const override { return detail::kGaussianName; }
    void write(cv::FileStorage& fs) const override { detail::writeParams(fs, params_); }
    // Validated as at creation; the next frame starts the model over with them, since n_gauss
    // fixes the size of the state. Until then the model stays as it was.
    void read(const cv::FileNode& fn) override {
        GaussBGStatModelParams p = params_;
        detail::readParams(fn, p);
        validateParams(p);
        params_ = p;
        restart_ = true;
    }

private:
    // Every pixel starts over: component 0 at the frame's colour with weight 1, the rest unused.
    void relearn(const cv::Mat& frame) {
        const float var0 = static_cast<float>(params_.variance_init);
        std::fill(state_.begin(), state_.end(), 0.f);
        std::fill(used_.begin(), used_.end(), 1);
        for (int y = 0; y < size_.height; ++y) {
            const uchar* src = frame.ptr<uchar>(y);
            float* c = &state_[static_cast<std::size_t>(y) * size_.width * stride_];
            for (int x = 0; x < size_.width; ++x, c += stride_, src += 3) {
                for (int k = 0; k < params_.n_gauss; ++k) {
                    c[k * kFields + kVariance] = var0;
                    c[k * kFields + kInvSd] = invSd(var0);
                }
                c[kWeight] = 1.f;
                c[kMatches] = 1.f;
                c[kMeanB] = src[0];
                c[kMeanG] = src[1];
                c[kMeanR] = src[2];
            }
        }
        frame.copyTo(background_);
        frames_ = 1;
    }

    void update(const cv::Mat& frame, const Rates& rates) {
        // Row stripes: each writes only its own rows of the state, the mask and the background.
        cv::parallel_for_(
            cv::Range(0, size_.height),
            [&](const cv::Range& rows) {
                for (int y = rows.start; y < rows.end; ++y)
                    updateRow(frame.ptr<uchar>(y), y, rates);
            },
            std::max(1, size_.height / 8));
    }

    void updateRow(const uchar* src, int y, const Rates& rates) {
        const int n = params_.n_gauss;
        const float t2 = static_cast<float>(params_.std_threshold * params_.std_threshold);
        const double bgT = params_.bg_threshold;
        const float wInit = static_cast<float>(params_.weight_init);
        const float varInit = static_cast<float>(params_.variance_init);
        const float invSdInit = invSd(varInit);
        const float keep = 1.f - rates.alpha;
        uchar* mask = foreground_.ptr<uchar>(y);
        uchar* bg = background_.ptr<uchar>(y);
        float* c = &state_[static_cast<std::size_t>(y) * size_.width * stride_];
        uchar* usedRow = &used_[static_cast<std::size_t>(y) * size_.width];

        for (int x = 0; x < size_.width; ++x, c += stride_, src += 3, bg += 3) {
            const float px[3] = {float(src[0]), float(src[1]), float(src[2])};
            int used = usedRow[x];
            float d2hit = 0.f;
            int hit = -1; // index of the matched component
            for (int k = 0; k < used; ++k) {
                const float* g = c + k * kFields;
                const float d0 = px[0] - g[kMeanB];
                const float d1 = px[1] - g[kMeanG];
                const float d2 = px[2] - g[kMeanR];
                const float dist = d0 * d0 + d1 * d1 + d2 * d2;
                if (dist < t2 * g[kVariance]) {
                    hit = k;
                    d2hit = dist;
                    break;
                }
            }

            const bool matched = hit >= 0;
            if (rates.learn) {
                for (int k = 0; k < used; ++k)
                    c[k * kFields + kWeight] *= keep;
                if (matched) {
                    float* g = c + hit * kFields;
                    g[kWeight] += rates.alpha;
                    g[kMatches] += 1.f;
                    const float rho =
                        rates.ess ? 1.f / g[kMatches] : std::min(1.f, rates.alpha / g[kWeight]);
                    g[kMeanB] += rho * (px[0] - g[kMeanB]);
                    g[kMeanG] += rho * (px[1] - g[kMeanG]);
                    g[kMeanR] += rho * (px[2] - g[kMeanR]);
                    g[kVariance] =
                        std::max(kMinVariance, g[kVariance] + rho * (d2hit - g[kVariance]));
                    g[kInvSd] = invSd(g[kVariance]);
                } else {
                    // Replace the last component by one at this colour, then renormalise. While
                    // slots are unused the first of them stands for the last: unused slots
                    // hold no weight, so which one is taken changes nothing else.
                    hit = used < n ? used++ : n - 1;
                    float* g = c + hit * kFields;
                    g[kWeight] = wInit;
                    g[kVariance] = varInit;
                    g[kInvSd] = invSdInit;
                    g[kMatches] = 1.f;
                    g[kMeanB] = px[0];
                    g[kMeanG] = px[1];
                    g[kMeanR] = px[2];
                    float sum = 0.f;
                    for (int k = 0; k < used; ++k)
                        sum += c[k * kFields + kWeight];
                    for (int k = 0; k < used; ++k)
                        c[k * kFields + kWeight] /= sum;
                }
                for (int k = 0; k < used; ++k)
                    if (c[k * kFields + kWeight] < kMinWeight)
                        c[k * kFields + kWeight] = 0.f;
                hit = sortComponents(c, used, hit);
                // Unused components sort last (key 0): count what is still in use.
                while (used > 1 && c[(used - 1) * kFields + kWeight] == 0.f)
                    --used;
                usedRow[x] = static_cast<uchar>(used);
            }

            // Background when the components ranked above the match hold at most bg_threshold.
            bool isBg = false;
            if (matched) {
                float before = 0.f;
                for (int k = 0; k < hit; ++k)
                    before += c[k * kFields + kWeight];
                isBg = before <= bgT;
            }
            mask[x] = isBg ? 0 : 255;
            bg[0] = cv::saturate_cast<uchar>(c[kMeanB]);
            bg[1] = cv::saturate_cast<uchar>(c[kMeanG]);
            bg[2] = cv::saturate_cast<uchar>(c[kMeanR]);
        }
    }

    // Stable insertion sort by weight / sd, largest first; returns the new index of component
    // `tracked`.
    static int sortComponents(float* c, int n, int tracked) {
        float key[kMaxGaussians];
        for (int k = 0; k < n; ++k) {
            key[k] = c[k * kFields + kWeight] * c[k * kFields + kInvSd];
        }
        for (int i = 1; i < n; ++i) {
            if (key[i] <= key[i - 1])
                continue;
            float rec[kFields];
            std::copy(c + i * kFields, c + (i + 1) * kFields, rec);
            const float ki = key[i];
            const bool movingTracked = tracked == i;
            int j = i;
            while (j > 0 && key[j - 1] < ki) {
                std::copy(c + (j - 1) * kFields, c + j * kFields, c + j * kFields);
                key[j] = key[j - 1];
                if (tracked == j - 1)
                    tracked = j;
                --j;
            }
            if (movingTracked)
                tracked = j;
            std::copy(rec, rec + kFields, c + j * kFields);
            key[j] = ki;
        }
        return tracked;
    }

    GaussBGStatModelParams params_;
    cv::Size size_;
    int stride_ = 0;
    // Per pixel, row by row: n_gauss components of kFields floats, sorted by weight / sd.
    std::vector<float> state_;
    // Per pixel: how many of its components are in use (weight > 0); they come first.
    std::vector<uchar> used_;
    long long frames_ = 0; // frames learnt since the model (re)started, the first included
    bool restart_ = false; // read() gave parameters that the next frame starts with
    cv::Mat background_;
    cv::Mat foreground_;
};

} // namespace

cv::Ptr<BGStatModel> createGaussianBGModel(const cv::Mat& firstFrame,
                                           const GaussBGStatModelParams& params) {
    return cv::makePtr<GaussianBGModel>(firstFrame, params);
}

} // namespace bgm
