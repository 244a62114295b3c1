// Change detection of the FGD update (step 1 and the change masks of step 2): histograms of
// absolute differences, the threshold taken from them, and the per-row change masks.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/hal/intrin.hpp>

namespace bgm {
namespace detail {

using Histogram = std::array<std::int64_t, 256>;

// Histograms of the absolute differences, per channel: td of current against previous frame,
// bd of current against reference background.
struct Histograms {
    std::array<Histogram, 3> td{};
    std::array<Histogram, 3> bd{};
    void add(const Histograms& o) {
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i < 256; ++i) {
                td[c][i] += o.td[c][i];
                bd[c][i] += o.bd[c][i];
            }
    }
};

// Counts for one stripe. Neighbouring pixels mostly have the same small difference, so the
// counts go to four interleaved copies; a run of increments of one counter would otherwise
// wait on each other.
class StripeCounter {
public:
    StripeCounter() { clear(); }
    void clear() { std::memset(counts_, 0, sizeof(counts_)); }
    // diffTd, diffBd: B, G, R absolute differences of a row, 3 * width each.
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

// True when any of the first n (at most 16) bytes of a or b is set.
inline bool anySet(const std::uint8_t* a, const std::uint8_t* b, int n) {
#if CV_SIMD128
    if (n == 16)
        return cv::v_check_any(cv::v_load(a) | cv::v_load(b));
#endif
    for (int i = 0; i < n; ++i)
        if (a[i] | b[i])
            return true;
    return false;
}

// Change threshold of one channel: the largest standard deviation of the differences at least
// t, over t = 254 .. 0, truncated, and never below 10. Sums are exact integers, so the result
// does not depend on how the histogram was accumulated.
inline int changeThreshold(const Histogram& h) {
    std::int64_t n = h[255], sum = 255 * h[255], sumSq = 255 * 255 * h[255];
    double best = 0.0;
    for (int t = 254; t >= 0; --t) {
        n += h[t];
        sum += t * h[t];
        sumSq += static_cast<std::int64_t>(t) * t * h[t];
        if (n == 0)
            continue;
        // n^2 times the variance, exact in 128 bits for any image size
        const unsigned __int128 num =
            static_cast<unsigned __int128>(n) * sumSq - static_cast<unsigned __int128>(sum) * sum;
        const double sd = std::sqrt(static_cast<double>(num)) / static_cast<double>(n);
        best = std::max(best, sd);
    }
    return std::max(10, static_cast<int>(best));
}

// Adds the histograms of rows [rows.start, rows.end) of |frame - previous| and
// |frame - background| to h. All three are CV_8UC3 of the same size.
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

} // namespace detail
} // namespace bgm
