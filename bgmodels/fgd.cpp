// FGD background model after Li, Huang, Gu & Tian (ACM Multimedia 2003): per pixel, a table of
// the colours seen while still and a table of the colour co-occurrences (previous, current)
// seen while moving, each entry with its probability Pv and its probability given background
// Pvb, and a background prior Pb per table; a pixel is background when 2 Pvb Pb > Pv.
//
// Features are kept at full 8-bit resolution. Lc and Lcc set the quantisation step 256 / L;
// a feature matches a table entry when every component lies within delta steps of it, that is
// within deltaC = round(delta * 256 / Lc) grey levels (deltaCC likewise with Lcc).
//
// learningRate of apply: negative uses alpha1, alpha2 and alpha3; 0 computes the mask and
// changes nothing of the model; 1 makes the model as if created from this frame (empty mask);
// a value in (0, 1) takes the place of all three rates for this update (the threshold alpha2
// of the classification stays as given). NaN and values above 1 are refused.
//
// Layout, chosen for memory and speed: probabilities are 16-bit fixed point (kOne = 1.0); the
// first entries of all pixels' tables are entry-major planes and the rest is allocated per
// pixel when first needed (TableStore); a per-pixel count says how many entries are in use, so
// a still pixel touches only the few entries it has. The per-pixel work runs over row stripes
// with cv::parallel_for_; only the change-detection histograms (summed from per-stripe parts)
// and the mask clean-up are global, so the mask does not depend on the number of threads.
#include "bgmodels/bgmodels.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core/utility.hpp>

#include "bgmodels/common.h"
#include "bgmodels/fgd_detail.h"

namespace bgm {
namespace {

using namespace detail;

constexpr const char* kWho = "FGD";

// Largest table size: the in-use count of a table is kept in one byte.
constexpr int kMaxTable = 255;

// Entries per pixel in the dense planes (the rest is allocated when a pixel needs it). Still
// pixels in real footage use a few colours and one or two co-occurrences; the colour planes go
// further because their first pass runs eight pixels at a time.
constexpr int kDenseColour = 16;
constexpr int kDenseCooc = 8;

// The first pass reads one cache line per entry of a group of eight pixels, each entry from
// its own plane. The lines of the group kAheadGroups further on are fetched early, as deep as
// the current group's tables go (neighbouring tables are mostly of similar size).
constexpr int kAheadGroups = 4;

inline void prefetchAhead(const TableStore<3>::Ref& group, const int* entries, int x0, int width) {
#if defined(__GNUC__)
    constexpr int ahead = 8 * kAheadGroups;
    if (x0 + ahead + 8 > width)
        return;
    const int deepest = *std::max_element(entries, entries + 8);
    for (int k = 0; k < deepest; ++k)
        __builtin_prefetch(group.base + k * group.stride + ahead, 1);
#else
    (void)group, (void)entries, (void)x0, (void)width;
#endif
}

void validate(const FGDStatModelParams& p) {
    auto fail = [](const std::string& what) {
        CV_Error(cv::Error::StsOutOfRange, std::string(kWho) + ": " + what);
    };
    auto checkLevels = [&](const char* name, int v) {
        if (v < 1 || v > 256)
            fail(cv::format("%s must be in 1..256, got %d", name, v));
    };
    auto checkTable = [&](const char* n1, int v1, const char* n2, int v2) {
        if (v1 < 1)
            fail(cv::format("%s must be positive, got %d", n1, v1));
        if (v2 < 1)
            fail(cv::format("%s must be positive, got %d", n2, v2));
        if (v2 > kMaxTable)
            fail(cv::format("%s must be at most %d, got %d", n2, kMaxTable, v2));
        if (v1 > v2)
            fail(cv::format("%s (%d) must not exceed %s (%d)", n1, v1, n2, v2));
    };
    auto checkRate = [&](const char* name, float v) {
        if (!(v > 0.f && v <= 1.f))
            fail(cv::format("%s must be in (0, 1], got %g", name, v));
    };
    checkLevels("Lc", p.Lc);
    checkLevels("Lcc", p.Lcc);
    checkTable("N1c", p.N1c, "N2c", p.N2c);
    checkTable("N1cc", p.N1cc, "N2cc", p.N2cc);
    checkRate("alpha1", p.alpha1);
    checkRate("alpha2", p.alpha2);
    checkRate("alpha3", p.alpha3);
    if (!(p.delta >= 0.f && std::isfinite(p.delta)))
        fail(cv::format("delta must be non-negative and finite, got %g", p.delta));
    if (!(p.T > 0.f && std::isfinite(p.T)))
        fail(cv::format("T must be positive and finite, got %g", p.T));
    if (!(p.minArea >= 0.f && std::isfinite(p.minArea)))
        fail(cv::format("minArea must be non-negative and finite, got %g", p.minArea));
}

struct PixelState {
    float pbc = 0.f;  // background prior of the colour table
    float pbcc = 0.f; // background prior of the co-occurrence table
    std::uint8_t nc = 0;
    std::uint8_t ncc = 0; // entries in use
    std::uint8_t trainedSt = 0;
    std::uint8_t trainedDyn = 0;
};

// Checks both before anything is allocated.
const FGDStatModelParams& checked(const cv::Mat& firstFrame, const FGDStatModelParams& params) {
    checkFrame(firstFrame, cv::Size(), kWho);
    validate(params);
    return params;
}

class FGDStatModel final : public BGStatModel {
public:
    FGDStatModel(const cv::Mat& firstFrame, const FGDStatModelParams& params)
        : p_(checked(firstFrame, params)), size_(firstFrame.size()),
          colour_(p_.N2c, size_.width, size_.height, kDenseColour),
          cooc_(p_.N2cc, size_.width, size_.height, kDenseCooc) {
        const std::size_t npix = static_cast<std::size_t>(size_.area());
        pixels_.resize(npix);
        tolC_ = detail::tolerance(p_.delta, p_.Lc);
        tolCC_ = detail::tolerance(p_.delta, p_.Lcc);
        reset(firstFrame);
    }

    void apply(cv::InputArray image, cv::OutputArray fgmask, double learningRate) override {
        const cv::Mat frame = image.getMat();
        checkFrame(frame, size_, kWho);
        if (std::isnan(learningRate) || learningRate > 1.0)
            CV_Error(cv::Error::StsOutOfRange,
                     cv::format("%s: learningRate must be at most 1, got %g", kWho, learningRate));
        if (learningRate == 1.0) {
            reset(frame);
        } else {
            update(frame, learningRate);
        }
        if (fgmask.needed())
            foreground_.copyTo(fgmask);
    }

    void getBackgroundImage(cv::OutputArray backgroundImage) const override {
        background_.copyTo(backgroundImage);
    }

    const cv::Mat& background() const override { return background_; }
    const cv::Mat& foreground() const override { return foreground_; }

    bool stateIsFinite() const override {
        for (const PixelState& s : pixels_)
            if (!std::isfinite(s.pbc) || !std::isfinite(s.pbcc))
                return false;
        return true; // the fixed-point tables hold only finite values
    }

    std::size_t stateBytes() const override {
        const std::size_t images = background_.total() * background_.elemSize() +
                                   previous_.total() * previous_.elemSize() + ftd_.total() +
                                   fbd_.total() + foreground_.total();
        return colour_.bytes() + cooc_.bytes() + pixels_.size() * sizeof(PixelState) + images;
    }

private:
    // As if created from frame: empty tables, priors 0, untrained, background = frame.
    void reset(const cv::Mat& frame) {
        std::fill(pixels_.begin(), pixels_.end(), PixelState());
        colour_.clear();
        cooc_.clear();
        frame.copyTo(background_);
        frame.copyTo(previous_);
        ftd_.create(size_, CV_8UC1);
        fbd_.create(size_, CV_8UC1);
        foreground_.create(size_, CV_8UC1);
        ftd_.setTo(0);
        fbd_.setTo(0);
        foreground_.setTo(0);
    }

    // Stripes only split the work: every pixel's result is the same however they are cut.
    int stripes() const { return std::clamp(4 * cv::getNumThreads(), 1, size_.height); }
    cv::Range stripeRows(int s) const {
        const int n = stripes();
        return cv::Range(s * size_.height / n, (s + 1) * size_.height / n);
    }

    void update(const cv::Mat& frame, double learningRate) {
        const bool learn = learningRate != 0.0;
        const bool own = learningRate < 0.0;
        const float lr = static_cast<float>(learningRate);
        const Rate rTrained = makeRate(own ? p_.alpha2 : lr);
        const Rate rTraining = makeRate(own ? p_.alpha3 : lr);
        const float alpha1 = own ? p_.alpha1 : lr;
        const std::uint32_t minPv = makeRate(p_.alpha2).inc;
        const int nStripes = stripes();

        // Step 1: change detection thresholds from the global histograms.
        std::vector<detail::Histograms> parts(nStripes);
        cv::parallel_for_(cv::Range(0, nStripes), [&](const cv::Range& r) {
            for (int s = r.start; s < r.end; ++s)
                detail::addChangeHistograms(frame, previous_, background_, stripeRows(s), parts[s]);
        });
        detail::Histograms total;
        for (const detail::Histograms& h : parts)
            total.add(h);
        std::array<int, 3> thrTd, thrBd;
        for (int c = 0; c < 3; ++c) {
            thrTd[c] = detail::changeThreshold(total.td[c]);
            thrBd[c] = detail::changeThreshold(total.bd[c]);
        }

        // Step 2: change masks and classification.
        std::vector<long> fgCounts(nStripes, 0);
        cv::parallel_for_(cv::Range(0, nStripes), [&](const cv::Range& r) {
            for (int s = r.start; s < r.end; ++s) {
                const cv::Range rows = stripeRows(s);
                long fg = 0;
                for (int y = rows.start; y < rows.end; ++y)
                    fg += classifyRow(frame, y, thrTd, thrBd, minPv);
                fgCounts[s] = fg;
            }
        });
        long fgCount = 0;
        for (long c : fgCounts)
            fgCount += c;

        // Step 3: clean-up.
        cleanupMask(foreground_, p_.perform_morphing, p_.minArea, p_.is_obj_without_holes != 0);
        if (!learn)
            return;

        // Step 4: a global change marks every pixel's tables as trained.
        const bool globalChange = fgCount > static_cast<long>(size_.area()) / 2;

        // Steps 5 and 6.
        if (!blend_ || blend_->alpha() != alpha1)
            blend_ = std::make_unique<detail::BlendTable>(alpha1);
        const detail::BlendTable& blend = *blend_;
        cv::parallel_for_(cv::Range(0, nStripes), [&](const cv::Range& r) {
            for (int s = r.start; s < r.end; ++s) {
                const cv::Range rows = stripeRows(s);
                for (int y = rows.start; y < rows.end; ++y)
                    learnRow(frame, y, globalChange, rTrained, rTraining, blend);
            }
        });
    }

    long classifyRow(const cv::Mat& frame, int y, const std::array<int, 3>& thrTd,
                     const std::array<int, 3>& thrBd, std::uint32_t minPv) {
        const std::uint8_t* cur = frame.ptr<std::uint8_t>(y);
        const std::uint8_t* prev = previous_.ptr<std::uint8_t>(y);
        std::uint8_t* td = ftd_.ptr<std::uint8_t>(y);
        std::uint8_t* bd = fbd_.ptr<std::uint8_t>(y);
        std::uint8_t* fg = foreground_.ptr<std::uint8_t>(y);
        const int width = size_.width;
        detail::changeMaskRow(cur, prev, thrTd, td, width);
        detail::changeMaskRow(cur, background_.ptr<std::uint8_t>(y), thrBd, bd, width);
        std::memset(fg, 0, width);
        const std::size_t base = static_cast<std::size_t>(y) * width;
        long count = 0;
        for (int x0 = 0; x0 < width; x0 += 16) {
            const int x1 = std::min(width, x0 + 16);
            if (!detail::anySet(td + x0, bd + x0, x1 - x0))
                continue; // most of a still picture: all background, no table read
            for (int x = x0; x < x1; ++x) {
                if (!(td[x] | bd[x]))
                    continue;
                const std::uint8_t* c = cur + 3 * x;
                const std::uint8_t* pr = prev + 3 * x;
                const std::size_t i = base + x;
                const PixelState& ps = pixels_[i];
                bool isFg = false;
                if (td[x]) {
                    if (!ps.trainedDyn) {
                        isFg = true;
                    } else {
                        const std::uint8_t v[6] = {pr[0], pr[1], pr[2], c[0], c[1], c[2]};
                        isFg = isForeground<6>(cooc_.at(i), ps.ncc, p_.N1cc, v, tolCC_, minPv,
                                               ps.pbcc);
                    }
                } else if (ps.trainedSt) {
                    isFg = isForeground<3>(colour_.at(i), ps.nc, p_.N1c, c, tolC_, minPv, ps.pbc);
                }
                fg[x] = isFg ? 255 : 0;
                count += isFg;
            }
        }
        return count;
    }

    void learnRow(const cv::Mat& frame, int y, bool globalChange, const Rate& rTrained,
                  const Rate& rTraining, const detail::BlendTable& blend) {
        const std::uint8_t* cur = frame.ptr<std::uint8_t>(y);
        std::uint8_t* prev = previous_.ptr<std::uint8_t>(y);
        std::uint8_t* bgi = background_.ptr<std::uint8_t>(y);
        const std::uint8_t* td = ftd_.ptr<std::uint8_t>(y);
        const std::uint8_t* bd = fbd_.ptr<std::uint8_t>(y);
        const std::uint8_t* fg = foreground_.ptr<std::uint8_t>(y);
        const std::size_t base = static_cast<std::size_t>(y) * size_.width;
        const int width = size_.width;
        for (int x0 = 0; x0 < width; x0 += 8) {
            const int x1 = std::min(width, x0 + 8);
            if (globalChange)
                for (int x = x0; x < x1; ++x)
                    pixels_[base + x].trainedSt = pixels_[base + x].trainedDyn = 1;
            // The first pass over the colour tables' planes, eight pixels at a time.
            Scan scans[8];
            int scanned[8] = {0, 0, 0, 0, 0, 0, 0, 0}; // entries each lane has scanned
#if CV_SIMD128
            if (x1 - x0 == 8) {
                std::uint8_t counts[8];
                bool active[8];
                std::uint16_t keeps[8];
                for (int l = 0; l < 8; ++l) {
                    const PixelState& ps = pixels_[base + x0 + l];
                    counts[l] = ps.nc;
                    active[l] = td[x0 + l] == 0;
                    keeps[l] =
                        static_cast<std::uint16_t>(ps.trainedSt ? rTrained.keep : rTraining.keep);
                    scanned[l] = std::min(int(ps.nc), colour_.dense());
                }
                const TableStore<3>::Ref first = colour_.at(base + x0);
                prefetchAhead(first, scanned, x0, width);
                scanColourPlanes8(first.base, first.stride, first.dense, counts, active,
                                  cur + 3 * x0, p_.N1c, tolC_, keeps, scans);
            }
#endif
            for (int x = x0; x < x1; ++x) {
                const std::size_t i = base + x;
                PixelState& ps = pixels_[i];
                const bool bg = fg[x] == 0;
                const std::uint8_t* c = cur + 3 * x;
                const std::uint8_t* pr = prev + 3 * x;
                if (td[x] || !ps.trainedDyn) {
                    const Rate& r = ps.trainedDyn ? rTrained : rTraining;
                    std::uint8_t v[6] = {pr[0], pr[1], pr[2], c[0], c[1], c[2]};
                    if (ps.ncc < cooc_.dense()) {
                        ps.trainedDyn =
                            updateTable<6>(cooc_.inPlanes(i), ps.ncc, p_.N1cc, p_.N2cc, v, tolCC_,
                                           r, bg, ps.pbcc, p_.T, ps.trainedDyn);
                    } else {
                        cooc_.reserve(i, ps.ncc);
                        ps.trainedDyn = updateTable<6>(cooc_.at(i), ps.ncc, p_.N1cc, p_.N2cc, v,
                                                       tolCC_, r, bg, ps.pbcc, p_.T, ps.trainedDyn);
                        cooc_.release(i, ps.ncc);
                    }
                }
                if (!td[x]) {
                    const Rate& r = ps.trainedSt ? rTrained : rTraining;
                    // Most tables fit the planes: no block to look up, take or give back.
                    const bool inPlanes = ps.nc < colour_.dense();
                    if (!inPlanes)
                        colour_.reserve(i, ps.nc);
                    const TableStore<3>::Ref e = inPlanes ? colour_.inPlanes(i) : colour_.at(i);
                    Scan& sc = scans[x - x0];
                    scanEntries<3>(e, scanned[x - x0], ps.nc, p_.N1c, c, tolC_, r.keep, sc);
                    ps.trainedSt = finishUpdate<3>(e, ps.nc, p_.N1c, p_.N2c, c, r, bg, ps.pbc, p_.T,
                                                   ps.trainedSt, sc);
                    if (!inPlanes)
                        colour_.release(i, ps.nc);
                }
                std::uint8_t* b = bgi + 3 * x;
                if (bg) {
                    if (!td[x] && !bd[x]) {
                        for (int k = 0; k < 3; ++k)
                            b[k] = blend(b[k], c[k]);
                    } else {
                        b[0] = c[0];
                        b[1] = c[1];
                        b[2] = c[2];
                    }
                }
            }
        }
        std::memcpy(prev, cur, 3 * static_cast<std::size_t>(size_.width));
    }

    FGDStatModelParams p_;
    cv::Size size_;
    int tolC_ = 0, tolCC_ = 0;
    TableStore<3> colour_; // N2c entries per pixel, sorted by Pv, in use first
    TableStore<6> cooc_;   // N2cc entries per pixel, likewise
    std::vector<PixelState> pixels_;
    cv::Mat background_, previous_, ftd_, fbd_, foreground_;
    std::unique_ptr<detail::BlendTable> blend_; // for the last alpha1 used
};

} // namespace

cv::Ptr<BGStatModel> createFGDStatModel(const cv::Mat& firstFrame,
                                        const FGDStatModelParams& params) {
    return cv::makePtr<FGDStatModel>(firstFrame, params);
}

} // namespace bgm
