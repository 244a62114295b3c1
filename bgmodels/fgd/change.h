// Change detection of the FGD update (step 1 and the change masks of step 2): histograms of
// absolute differences, the threshold taken from them, and the per-row change masks.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <opencv2/core.hpp>
#include <opencv2/core/hal/intrin.hpp>

#include "bgmodels/simd_ops.h"

// The counting loops below only run fast unrolled, with every shift a constant.
#if defined(__GNUC__) && !defined(__clang__)
#define BGM_UNROLL_48 _Pragma("GCC unroll 48")
#define BGM_UNROLL_64 _Pragma("GCC unroll 64")
#elif defined(__clang__)
#define BGM_UNROLL_48 _Pragma("unroll 48")
#define BGM_UNROLL_64 _Pragma("unroll 64")
#else
#define BGM_UNROLL_48
#define BGM_UNROLL_64
#endif

namespace bgm {
namespace detail {
inline namespace BGR_SIMD_LEVEL {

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

// Change thresholds are never below this (changeThreshold), so a block of 16 pixels whose
// every difference, td and bd, is at most this is in neither change mask: a quiet block.
constexpr int kQuietDiff = 10;

// Quiet flags of a row: one byte per 16 pixels, the last (partial) block never quiet.
inline int quietBlocks(int width) {
    return (width + 15) / 16;
}

namespace change {

// Absolute differences of 16 bytes at byte offset i of a row: td (current against previous
// frame) and bd (current against background).
struct FrameDiffs {
    const std::uint8_t *cur, *prev, *bg;
#if CV_SIMD128
    void load(int i, cv::v_uint8x16& td, cv::v_uint8x16& bd) const {
        const cv::v_uint8x16 c = cv::v_load(cur + i);
        td = cv::v_absdiff(c, cv::v_load(prev + i));
        bd = cv::v_absdiff(c, cv::v_load(bg + i));
    }
#endif
    int td(int i) const {
        return std::abs(int(cur[i]) - int(prev[i]));
    }
    int bd(int i) const {
        return std::abs(int(cur[i]) - int(bg[i]));
    }
};

} // namespace change

// Counts for one or more stripes. Most differences are small, so several go into one count: where a
// group of 32 pixels has every difference below 4, one byte holds td and bd of one channel of
// two pixels 16 apart (quad counts); where a block of 16 pixels has every difference below
// 16, one byte holds td and bd of one channel of a pixel (pair counts); other blocks count
// each difference (full counts). addTo takes the per-channel histograms apart from these
// again, exactly.
//
// Byte b of a block of 16 pixels (48 bytes) is channel b % 3. Counts go to interleaved
// copies, so that a run of equal values does not make each increment wait on the one before:
// quad and pair byte b to counter b % 12 (four per channel), full td byte b to counter b % 6
// and bd byte b to 6 + b % 6 (two per channel each).
class StripeCounter {
public:
    StripeCounter() { clear(); }
    void clear() {
        std::memset(quad_, 0, sizeof(quad_));
        std::memset(pair_, 0, sizeof(pair_));
        std::memset(full_, 0, sizeof(full_));
    }
    // The differences of a row of frame against previous (td) and background (bd), B, G, R.
    // With quiet, also the row's quiet flags (quietBlocks(width) bytes, 1: quiet).
    void addRow(const std::uint8_t* frame, const std::uint8_t* previous,
                const std::uint8_t* background, int width, std::uint8_t* quiet = nullptr) {
        add(change::FrameDiffs{frame, previous, background}, width, quiet);
    }
    void addTo(Histograms& h) const {
        for (int c = 0; c < 3; ++c)
            for (int v = 0; v < 256; ++v) {
                std::int64_t q = 0, p = 0, t = 0, b = 0;
                for (int k = c; k < 12; k += 3) {
                    q += quad_[k][v];
                    p += pair_[k][v];
                }
                for (int k = c; k < 6; k += 3) {
                    t += full_[k][v];
                    b += full_[6 + k][v];
                }
                h.td[c][v >> 6] += q;
                h.bd[c][(v >> 4) & 3] += q;
                h.td[c][(v >> 2) & 3] += q;
                h.bd[c][v & 3] += q;
                h.td[c][v >> 4] += p;
                h.bd[c][v & 15] += p;
                h.td[c][v] += t;
                h.bd[c][v] += b;
            }
    }

private:
    using Counts = std::uint32_t[12][256];

    template <typename Diffs> void add(const Diffs& d, int width, std::uint8_t* quiet = nullptr) {
        if (quiet)
            std::memset(quiet, 0, quietBlocks(width));
        int x = 0;
#if CV_SIMD128
        using cv::v_max;
        using cv::v_uint8x16;
        // v + (128 - n), saturated, has its top bit set where v >= n
        const v_uint8x16 from4 = cv::v_setall_u8(124), from16 = cv::v_setall_u8(112);
        const v_uint8x16 fromLoud = cv::v_setall_u8(128 - (kQuietDiff + 1));
        auto markQuiet = [&](int block, const v_uint8x16& m) {
            if (quiet)
                quiet[block] = cv::v_signmask(v_add(m, fromLoud)) == 0;
        };
        for (; x + 32 <= width; x += 32) {
            const int i = 3 * x;
            v_uint8x16 t0, t1, t2, t3, t4, t5, b0, b1, b2, b3, b4, b5;
            d.load(i, t0, b0);
            d.load(i + 16, t1, b1);
            d.load(i + 32, t2, b2);
            d.load(i + 48, t3, b3);
            d.load(i + 64, t4, b4);
            d.load(i + 80, t5, b5);
            const v_uint8x16 m0 = v_max(v_max(v_max(t0, t1), v_max(t2, b0)), v_max(b1, b2));
            const v_uint8x16 m1 = v_max(v_max(v_max(t3, t4), v_max(t5, b3)), v_max(b4, b5));
            markQuiet(x / 16, m0);
            markQuiet(x / 16 + 1, m1);
            if (!cv::v_signmask(v_add(v_max(m0, m1), from4))) {
                count(quad_, v_or(v_or(shl<6>(t0), shl<4>(b0)), v_or(shl<2>(t3), b3)),
                      v_or(v_or(shl<6>(t1), shl<4>(b1)), v_or(shl<2>(t4), b4)),
                      v_or(v_or(shl<6>(t2), shl<4>(b2)), v_or(shl<2>(t5), b5)));
                continue;
            }
            addBlock(t0, t1, t2, b0, b1, b2, m0, from16);
            addBlock(t3, t4, t5, b3, b4, b5, m1, from16);
        }
        if (x + 16 <= width) {
            const int i = 3 * x;
            v_uint8x16 t0, t1, t2, b0, b1, b2;
            d.load(i, t0, b0);
            d.load(i + 16, t1, b1);
            d.load(i + 32, t2, b2);
            const v_uint8x16 m = v_max(v_max(v_max(t0, t1), v_max(t2, b0)), v_max(b1, b2));
            markQuiet(x / 16, m);
            addBlock(t0, t1, t2, b0, b1, b2, m, from16);
            x += 16;
        }
#endif
        for (; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                ++full_[c][d.td(3 * x + c)];
                ++full_[6 + c][d.bd(3 * x + c)];
            }
    }

#if CV_SIMD128
    template <int n> static cv::v_uint8x16 shl(const cv::v_uint8x16& v) {
        // values below 256 >> n: no bit crosses into the next byte
        return cv::v_reinterpret_as_u8(cv::v_shl<n>(cv::v_reinterpret_as_u16(v)));
    }

    // 16 pixels: pair counts when every difference is below 16, full counts otherwise.
    void addBlock(const cv::v_uint8x16& t0, const cv::v_uint8x16& t1, const cv::v_uint8x16& t2,
                  const cv::v_uint8x16& b0, const cv::v_uint8x16& b1, const cv::v_uint8x16& b2,
                  const cv::v_uint8x16& m, const cv::v_uint8x16& from16) {
        if (!cv::v_signmask(v_add(m, from16))) {
            count(pair_, v_or(shl<4>(t0), b0), v_or(shl<4>(t1), b1), v_or(shl<4>(t2), b2));
            return;
        }
        // td to counters 0 .. 5, bd to 6 .. 11: byte b of each to b % 6
        const std::uint64_t w[12] = {low(t0), high(t0), low(t1), high(t1), low(t2), high(t2),
                                     low(b0), high(b0), low(b1), high(b1), low(b2), high(b2)};
        BGM_UNROLL_48
        for (int j = 0; j < 48; ++j) {
            ++full_[j % 6][(w[j / 8] >> (8 * (j % 8))) & 255];
            ++full_[6 + j % 6][(w[6 + j / 8] >> (8 * (j % 8))) & 255];
        }
    }

    // 48 bytes, byte b to counter b % 12.
    static void count(Counts& counts, const cv::v_uint8x16& v0, const cv::v_uint8x16& v1,
                      const cv::v_uint8x16& v2) {
        // bytes 0..7, 8..15, ... as six words in general registers
        const std::uint64_t w[6] = {low(v0), high(v0), low(v1), high(v1), low(v2), high(v2)};
        BGM_UNROLL_48
        for (int j = 0; j < 48; ++j)
            ++counts[j % 12][(w[j / 8] >> (8 * (j % 8))) & 255];
    }
    static std::uint64_t low(const cv::v_uint8x16& v) {
        return cv::v_reinterpret_as_u64(v).get0();
    }
    static std::uint64_t high(const cv::v_uint8x16& v) {
        return cv::v_extract_n<1>(cv::v_reinterpret_as_u64(v));
    }
#endif

    Counts quad_, pair_, full_;
};

namespace change {

#if CV_SIMD128
// A channel's thresholds laid out as 16 pixels of B, G, R: vector k holds those of bytes
// 16 k .. 16 k + 15, channel (16 k + j) % 3 at byte j.
struct Thresholds {
    cv::v_uint8x16 t[3];
    explicit Thresholds(const std::array<int, 3>& thr) {
        alignas(16) std::uint8_t b[48];
        for (int j = 0; j < 48; ++j)
            b[j] = static_cast<std::uint8_t>(thr[j % 3]);
        for (int k = 0; k < 3; ++k)
            t[k] = cv::v_load_aligned(b + 16 * k);
    }
};

// Nonzero in the bytes where |a - b| exceeds t (saturating subtraction).
inline cv::v_uint8x16 excess(const cv::v_uint8x16& a, const cv::v_uint8x16& b,
                             const cv::v_uint8x16& t) {
    return v_sub(cv::v_absdiff(a, b), t);
}

// Per pixel, the bytes of its three channels or-ed together, for 16 pixels of B, G, R.
inline cv::v_uint8x16 anyChannel(const cv::v_uint8x16& e0, const cv::v_uint8x16& e1,
                                 const cv::v_uint8x16& e2) {
    alignas(16) std::uint8_t buf[48];
    cv::v_store_aligned(buf, e0);
    cv::v_store_aligned(buf + 16, e1);
    cv::v_store_aligned(buf + 32, e2);
    cv::v_uint8x16 c0, c1, c2;
    cv::v_load_deinterleave(buf, c0, c1, c2);
    return v_or(v_or(c0, c1), c2);
}
#endif

inline bool exceeds(const std::uint8_t* a, const std::uint8_t* b, const std::array<int, 3>& thr) {
    bool changed = false;
    for (int c = 0; c < 3; ++c)
        changed |= std::abs(int(a[c]) - int(b[c])) > thr[c];
    return changed;
}

} // namespace change

// Both change masks of a row in one pass: td from |cur - previous| against thrTd, bd from
// |cur - background| against thrBd, 255 where any channel's difference exceeds its threshold
// (thresholds are below 256). With quiet (the row's
// flags from addChangeHistograms) quiet blocks are written as unchanged without reading the
// frames; the flags are ignored when a threshold is below kQuietDiff.
inline void changeMasksRow(const std::uint8_t* cur, const std::uint8_t* previous,
                           const std::uint8_t* background, const std::array<int, 3>& thrTd,
                           const std::array<int, 3>& thrBd, std::uint8_t* td, std::uint8_t* bd,
                           int width, const std::uint8_t* quiet = nullptr) {
    int x = 0;
#if CV_SIMD128
    for (int c = 0; c < 3; ++c)
        if (thrTd[c] < kQuietDiff || thrBd[c] < kQuietDiff)
            quiet = nullptr;
    const change::Thresholds tt(thrTd), tb(thrBd);
    const cv::v_uint8x16 one = cv::v_setall_u8(1), two = cv::v_setall_u8(2);
    // per byte: 1 where td exceeds, 2 where bd does
    auto flags = [&](int i, int k) {
        const cv::v_uint8x16 c = cv::v_load(cur + i);
        const cv::v_uint8x16 b =
            cv::v_min(change::excess(c, cv::v_load(background + i), tb.t[k]), one);
        return v_or(cv::v_min(change::excess(c, cv::v_load(previous + i), tt.t[k]), one),
                    v_add(b, b));
    };
    const cv::v_uint8x16 zero = cv::v_setzero_u8();
    for (; x + 16 <= width; x += 16) {
        if (quiet && quiet[x / 16]) {
            cv::v_store(td + x, zero);
            cv::v_store(bd + x, zero);
            continue;
        }
        const int i = 3 * x;
        const cv::v_uint8x16 any =
            change::anyChannel(flags(i, 0), flags(i + 16, 1), flags(i + 32, 2));
        cv::v_store(td + x, v_eq(v_and(any, one), one));
        cv::v_store(bd + x, v_eq(v_and(any, two), two));
    }
#else
    (void)quiet; // an optimisation only
#endif
    for (; x < width; ++x) {
        td[x] = change::exceeds(cur + 3 * x, previous + 3 * x, thrTd) ? 255 : 0;
        bd[x] = change::exceeds(cur + 3 * x, background + 3 * x, thrBd) ? 255 : 0;
    }
}

// True when any of the first n (at most 16) bytes of a or b is set.
inline bool anySet(const std::uint8_t* a, const std::uint8_t* b, int n) {
#if CV_SIMD128
    if (n == 16)
        return cv::v_check_any(v_or(cv::v_load(a), cv::v_load(b)));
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
        if (h[t] == 0)
            continue; // the same differences as at t + 1 (or, at 254, all 255: deviation 0)
        n += h[t];
        sum += t * h[t];
        sumSq += static_cast<std::int64_t>(t) * t * h[t];
        // n^2 times the variance, exact in 128 bits for any image size
        const unsigned __int128 num =
            static_cast<unsigned __int128>(n) * sumSq - static_cast<unsigned __int128>(sum) * sum;
        const double sd = std::sqrt(static_cast<double>(num)) / static_cast<double>(n);
        best = std::max(best, sd);
    }
    return std::max(10, static_cast<int>(best));
}

// Adds the histograms of rows [rows.start, rows.end) of |frame - previous| and
// |frame - background| to counter (the form that lets one counter take several stripes), or to
// h. All three are CV_8UC3 of the same size. With quiet (CV_8UC1,
// frame.rows x quietBlocks(frame.cols)), also writes those rows' quiet flags, for
// changeMasksRow.
inline void addChangeHistograms(const cv::Mat& frame, const cv::Mat& previous,
                                const cv::Mat& background, cv::Range rows, StripeCounter& counter,
                                cv::Mat* quiet = nullptr) {
    CV_Assert(!quiet || (quiet->type() == CV_8UC1 && quiet->rows == frame.rows &&
                         quiet->cols == quietBlocks(frame.cols)));
    for (int y = rows.start; y < rows.end; ++y)
        counter.addRow(frame.ptr<std::uint8_t>(y), previous.ptr<std::uint8_t>(y),
                       background.ptr<std::uint8_t>(y), frame.cols,
                       quiet ? quiet->ptr<std::uint8_t>(y) : nullptr);
}

inline void addChangeHistograms(const cv::Mat& frame, const cv::Mat& previous,
                                const cv::Mat& background, cv::Range rows, Histograms& h,
                                cv::Mat* quiet = nullptr) {
    auto counter = std::make_unique<StripeCounter>();
    addChangeHistograms(frame, previous, background, rows, *counter, quiet);
    counter->addTo(h);
}

} // namespace BGR_SIMD_LEVEL
} // namespace detail
} // namespace bgm
