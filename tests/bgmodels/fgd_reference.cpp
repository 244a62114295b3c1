/*
 * Judges each pixel of a frame against two tables of that pixel's history, one of colours and one
 * of pairs of previous and current colour, then learns from the verdict. apply() thresholds the
 * differences from the previous frame and from the reference background, which decides the table
 * to ask, and cleans the resulting mask. Tables and background are updated from the cleaned mask,
 * and the previous frame is replaced last because the updates still read it.
 */
#include "tests/bgmodels/fgd_reference.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "bgmodels/common.h"

namespace fgdref {

// The largest standard deviation of the differences that are at least t, for t from 254 down to
// 0, each set summed afresh from the histogram, truncated, at least 10.
int changeThreshold(const std::array<long long, 256>& hist) {
    // Three differences of 0 and one of 40 give, at t = 0, sqrt(4 * 1600 - 40 * 40) / 4 = 17.3, so
    // 17. Starting at 254 loses nothing: equal values have deviation 0.
    double best = 0;
    for (int t = 254; t >= 0; --t) {
        long long n = 0, sum = 0, sumSq = 0;
        for (int d = t; d < 256; ++d) {
            n += hist[d];
            sum += d * hist[d];
            sumSq += (long long)d * d * hist[d];
        }
        if (n == 0)
            continue;
        // n squared times the variance, exact in integers and never negative. The products grow
        // with the square of the pixel count and can pass 64 bits on large frames.
        const unsigned __int128 num = (unsigned __int128)n * sumSq - (unsigned __int128)sum * sum;
        best = std::max(best, std::sqrt((double)num) / (double)n);
    }
    return std::max(10, (int)best);
}

namespace {

// Threshold of one channel's absolute differences: the histogram's, see below.
int changeThreshold(const cv::Mat& diff) {
    std::array<long long, 256> hist{};
    for (int y = 0; y < diff.rows; ++y)
        for (int x = 0; x < diff.cols; ++x)
            ++hist[diff.at<unsigned char>(y, x)];
    // The qualifier is needed: plain lookup stops at the overload in this unnamed namespace.
    return fgdref::changeThreshold(hist);
}

// 255 where any channel of |a - b| exceeds its channel's threshold.
cv::Mat changeMask(const cv::Mat& a, const cv::Mat& b) {
    cv::Mat diff;
    cv::absdiff(a, b, diff);
    std::vector<cv::Mat> channels;
    cv::split(diff, channels);
    cv::Mat mask = cv::Mat::zeros(a.size(), CV_8UC1);
    for (int c = 0; c < 3; ++c) {
        const int thr = changeThreshold(channels[c]);
        for (int y = 0; y < a.rows; ++y)
            for (int x = 0; x < a.cols; ++x)
                if (channels[c].at<unsigned char>(y, x) > thr)
                    mask.at<unsigned char>(y, x) = 255;
    }
    return mask;
}

bool matches(const unsigned char* a, const unsigned char* b, int dims, int tol) {
    for (int k = 0; k < dims; ++k)
        if (std::abs(a[k] - b[k]) > tol)
            return false;
    return true;
}

} // namespace

FGDReference::FGDReference(const cv::Mat& firstFrame, const bgm::FGDStatModelParams& params)
    : p_(params) {
    // Tolerance in byte values: delta 2 with Lc 128 gives 2 * 256 / 128 = 4. At the cap of 255 any
    // two bytes match.
    deltaC_ = std::min(255, (int)std::round(p_.delta * 256.0 / p_.Lc));
    deltaCC_ = std::min(255, (int)std::round(p_.delta * 256.0 / p_.Lcc));
    reset(firstFrame);
}

void FGDReference::reset(const cv::Mat& frame) {
    pixels_.assign(frame.total(), Pixel());
    for (Pixel& px : pixels_) {
        // updateTable() takes N2 from this size and indexes the first N1 entries, so N2 must be at
        // least 1 and no less than N1.
        px.colour.entries.resize(p_.N2c);
        px.cooc.entries.resize(p_.N2cc);
    }
    background_ = frame.clone();
    previous_ = frame.clone();
    Ftd_ = cv::Mat::zeros(frame.size(), CV_8UC1);
    Fbd_ = cv::Mat::zeros(frame.size(), CV_8UC1);
    foreground_ = cv::Mat::zeros(frame.size(), CV_8UC1);
}

bool FGDReference::foregroundByTable(const Table& t, int n1, const unsigned char* v, int dims,
                                     int tol) const {
    float Pv = 0, Pvb = 0;
    for (int i = 0; i < n1; ++i) {
        const Entry& e = t.entries[i];
        // An entry just made at rate alpha2 has Pv equal to alpha2 and does not count yet.
        if (e.Pv > p_.alpha2 && matches(e.v, v, dims, tol)) {
            Pv += e.Pv;
            Pvb += e.Pvb;
        }
    }
    return 2 * Pvb * t.Pb <= Pv;
}

void FGDReference::updateTable(Table& t, int n1, const unsigned char* v, int dims, int tol, float a,
                               bool bg) {
    std::vector<Entry>& e = t.entries;
    const int n2 = (int)e.size();
    t.Pb = (1 - a) * t.Pb + (bg ? a : 0.f);

    for (Entry& x : e) {
        if (x.Pv == 0)
            continue;
        // One common factor keeps the entries sorted, so those that fall below the cut-off lie at
        // the end and become unused there.
        x.Pv *= 1 - a;
        x.Pvb *= 1 - a;
        if (x.Pv < 1e-10f)
            x = Entry();
    }

    int best = -1, bestSad = 0;
    for (int i = 0; i < n2; ++i) {
        if (e[i].Pv == 0 || !matches(e[i].v, v, dims, tol))
            continue;
        int sad = 0;
        for (int k = 0; k < dims; ++k)
            sad += std::abs(e[i].v[k] - v[k]);
        if (best < 0 || sad < bestSad) {
            best = i;
            bestSad = sad;
        }
    }
    int j = best;
    if (j >= 0) {
        e[j].Pv += a;
        if (bg)
            e[j].Pvb += a;
    } else {
        // The last slot is unused or holds the least probable entry, so it is the one to
        // overwrite, full table or not.
        j = n2 - 1;
        e[j] = Entry();
        e[j].Pv = a;
        e[j].Pvb = bg ? a : 0.f;
        std::copy(v, v + dims, e[j].v);
    }
    // Only entry j can be out of place, so moving it up restores the order.
    while (j > 0 && e[j].Pv > e[j - 1].Pv) {
        std::swap(e[j], e[j - 1]);
        --j;
    }

    float S1 = 0, S2 = 0;
    for (int i = 0; i < n1; ++i) {
        if (e[i].Pv == 0)
            continue;
        S1 += e[i].Pv;
        S2 += e[i].Pvb;
    }
    if (S1 > p_.T)
        t.trained = true;
    // With T 0.9, Pb 0.05 and one entry of Pv 0.96 and Pvb 0.4, 0.96 - 0.05 * 0.4 = 0.94 passes.
    // Pvb becomes 0.94 / 0.95 = 0.99 and Pb 0.95, so what was foreground now counts as background.
    if (S1 - t.Pb * S2 > p_.T) {
        // Once-off change; the division is skipped when 1 - Pb is (nearly) 0.
        if (1 - t.Pb >= 1e-6f)
            for (int i = 0; i < n1; ++i)
                if (e[i].Pv != 0)
                    e[i].Pvb = (e[i].Pv - t.Pb * e[i].Pvb) / (1 - t.Pb);
        t.Pb = 1 - t.Pb;
    }
}

void FGDReference::apply(const cv::Mat& frame, cv::Mat& mask, double learningRate) {
    if (learningRate == 1) {
        reset(frame);
        mask = foreground_.clone();
        return;
    }
    // Rate 0 still rewrites the masks but leaves tables, background and previous frame alone, so
    // later frames are compared with the last learnt one.
    const bool learn = learningRate != 0;
    const bool own = learningRate < 0;
    const float aTrained = own ? p_.alpha2 : (float)learningRate;
    const float aTraining = own ? p_.alpha3 : (float)learningRate;
    const float alpha1 = own ? p_.alpha1 : (float)learningRate;

    // 1. Change detection.
    Ftd_ = changeMask(previous_, frame);
    Fbd_ = changeMask(background_, frame);

    // 2. Classification.
    long fgCount = 0;
    foreground_ = cv::Mat::zeros(frame.size(), CV_8UC1);
    for (int y = 0; y < frame.rows; ++y) {
        for (int x = 0; x < frame.cols; ++x) {
            const Pixel& px = pixels_[y * frame.cols + x];
            const cv::Vec3b cur = frame.at<cv::Vec3b>(y, x);
            const cv::Vec3b prev = previous_.at<cv::Vec3b>(y, x);
            bool fg = false;
            // Untrained tables give opposite answers: a pixel changed since the previous frame is
            // foreground, one that only differs from the background is not. A pixel in neither
            // mask needs no lookup.
            if (Ftd_.at<unsigned char>(y, x)) {
                const unsigned char v[6] = {prev[0], prev[1], prev[2], cur[0], cur[1], cur[2]};
                fg = !px.cooc.trained || foregroundByTable(px.cooc, p_.N1cc, v, 6, deltaCC_);
            } else if (Fbd_.at<unsigned char>(y, x)) {
                fg = px.colour.trained && foregroundByTable(px.colour, p_.N1c, &cur[0], 3, deltaC_);
            }
            if (fg) {
                foreground_.at<unsigned char>(y, x) = 255;
                // Counted before the clean-up, so the global-change test below sees the raw
                // classification.
                ++fgCount;
            }
        }
    }

    // 3. Clean-up.
    bgm::cleanupMask(foreground_, p_.perform_morphing, p_.minArea, p_.is_obj_without_holes != 0);
    mask = foreground_.clone();
    if (!learn)
        return;

    // 4. Global change.
    if (fgCount > (long)frame.total() / 2)
        for (Pixel& px : pixels_)
            px.colour.trained = px.cooc.trained = true;

    // 5. Statistics and reference background.
    for (int y = 0; y < frame.rows; ++y) {
        for (int x = 0; x < frame.cols; ++x) {
            Pixel& px = pixels_[y * frame.cols + x];
            // Read from the cleaned mask, so a pixel the clean-up flips is learnt with its new
            // label.
            const bool bg = foreground_.at<unsigned char>(y, x) == 0;
            const bool td = Ftd_.at<unsigned char>(y, x) != 0;
            const bool bd = Fbd_.at<unsigned char>(y, x) != 0;
            const cv::Vec3b cur = frame.at<cv::Vec3b>(y, x);
            const cv::Vec3b prev = previous_.at<cv::Vec3b>(y, x);
            if (td || !px.cooc.trained) {
                const unsigned char v[6] = {prev[0], prev[1], prev[2], cur[0], cur[1], cur[2]};
                updateTable(px.cooc, p_.N1cc, v, 6, deltaCC_,
                            px.cooc.trained ? aTrained : aTraining, bg);
            }
            if (!td)
                updateTable(px.colour, p_.N1c, &cur[0], 3, deltaC_,
                            px.colour.trained ? aTrained : aTraining, bg);
            if (bg) {
                cv::Vec3b& b = background_.at<cv::Vec3b>(y, x);
                for (int k = 0; k < 3; ++k) {
                    // A quiet pixel drifts: alpha1 0.1 moves 100 towards 110 only to 101. One that
                    // changed yet was judged background, such as a stopped object after the
                    // once-off change, takes the new colour at once.
                    if (!td && !bd) {
                        const float v = (1 - alpha1) * (float)b[k] + alpha1 * (float)cur[k];
                        b[k] = (unsigned char)std::clamp((int)std::lround(v), 0, 255);
                    } else {
                        b[k] = cur[k];
                    }
                }
            }
        }
    }

    // 6. Previous frame.
    previous_ = frame.clone();
}

bool FGDReference::stateIsFinite() const {
    for (const Pixel& px : pixels_)
        for (const Table* t : {&px.colour, &px.cooc}) {
            if (!std::isfinite(t->Pb))
                return false;
            for (const Entry& e : t->entries)
                if (!std::isfinite(e.Pv) || !std::isfinite(e.Pvb))
                    return false;
        }
    return true;
}

} // namespace fgdref
