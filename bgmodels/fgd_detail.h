// Pieces of the FGD update that need no model state: match tolerance, change-detection
// histograms and threshold, and the reference background's blend.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

namespace bgm {
namespace detail {

// delta quantisation steps of 256 / levels, in grey levels, capped at 255.
inline int tolerance(float delta, int levels) {
    const double t = std::round(static_cast<double>(delta) * 256.0 / levels);
    return static_cast<int>(std::min(t, 255.0));
}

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

inline void accumulateRow(const std::uint8_t* cur, const std::uint8_t* prev, const std::uint8_t* bg,
                          int width, Histograms& h) {
    for (int x = 0; x < 3 * width; x += 3) {
        for (int c = 0; c < 3; ++c) {
            ++h.td[c][std::abs(int(cur[x + c]) - int(prev[x + c]))];
            ++h.bd[c][std::abs(int(cur[x + c]) - int(bg[x + c]))];
        }
    }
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

// round((1 - alpha1) * background + alpha1 * I) for all pairs, computed once per update.
class BlendTable {
public:
    explicit BlendTable(float alpha1) {
        for (int b = 0; b < 256; ++b)
            for (int i = 0; i < 256; ++i)
                table_[b * 256 + i] = blend(b, i, alpha1);
    }
    std::uint8_t operator()(std::uint8_t b, std::uint8_t i) const { return table_[b * 256 + i]; }

    static std::uint8_t blend(int b, int i, float alpha1) {
        const float v = (1.f - alpha1) * static_cast<float>(b) + alpha1 * static_cast<float>(i);
        return static_cast<std::uint8_t>(std::clamp(static_cast<int>(std::lround(v)), 0, 255));
    }

private:
    std::array<std::uint8_t, 256 * 256> table_;
};

// 1 - Pb below this skips the once-off change's division (the entries stay as they are).
constexpr float kOnceOffEpsilon = 1e-6f;

// Fixed-point probabilities: kOne stands for 1.0. Pv never exceeds 1; Pvb may after a
// once-off change and saturates at 0xFFFF (about 2.0).
constexpr std::uint32_t kOne = 32768;
constexpr std::uint32_t kMaxProb = 0xFFFF;

// Fixed-point form of one learning rate a.
struct Rate {
    float a;            // the rate itself (for the priors, kept in float)
    std::uint32_t inc;  // a in fixed point: what a match adds
    std::uint32_t keep; // (1 - a) * 65536: decay multiplier, x * keep >> 16 (rounds down, so a
                        // dwindling entry reaches 0 and is cleared)
};

inline Rate makeRate(float a) {
    Rate r;
    r.a = a;
    r.inc = static_cast<std::uint32_t>(std::lround(static_cast<double>(a) * kOne));
    r.keep = static_cast<std::uint32_t>(std::lround((1.0 - static_cast<double>(a)) * 65536.0));
    return r;
}

// The tables of all pixels, entry-major: field planes [entry][pixel], so that the first entries
// of neighbouring pixels, which are what a still pixel uses, lie side by side in memory.
template <int D> class TableStore {
public:
    // A view of one pixel's table.
    struct Ref {
        std::uint16_t* pvs;
        std::uint16_t* pvbs;
        std::uint8_t* fs;
        std::size_t stride;
        std::uint16_t& pv(int i) const { return pvs[i * stride]; }
        std::uint16_t& pvb(int i) const { return pvbs[i * stride]; }
        std::uint8_t* f(int i) const { return fs + i * stride * D; }
        void swap(int i, int j) const {
            std::swap(pv(i), pv(j));
            std::swap(pvb(i), pvb(j));
            std::swap_ranges(f(i), f(i) + D, f(j));
        }
    };

    TableStore(int entries, std::size_t pixels)
        : pixels_(pixels), pv_(entries * pixels), pvb_(entries * pixels), f_(entries * pixels * D) {
    }

    Ref at(std::size_t pixel) {
        return Ref{pv_.data() + pixel, pvb_.data() + pixel, f_.data() + pixel * D, pixels_};
    }
    std::size_t bytes() const { return pv_.size() * 2 + pvb_.size() * 2 + f_.size(); }

private:
    std::size_t pixels_;
    std::vector<std::uint16_t> pv_, pvb_;
    std::vector<std::uint8_t> f_;
};

template <int D> inline bool matches(const std::uint8_t* f, const std::uint8_t* v, int tol) {
    for (int k = 0; k < D; ++k)
        if (std::abs(int(f[k]) - int(v[k])) > tol)
            return false;
    return true;
}

// Step 2's test on the first n1 of the n entries in use: true when the feature is foreground.
template <int D>
inline bool isForeground(const typename TableStore<D>::Ref& e, int n, int n1, const std::uint8_t* v,
                         int tol, std::uint32_t minPv, float pb) {
    const int m = std::min(n, n1);
    std::uint32_t sPv = 0, sPvb = 0;
    for (int i = 0; i < m; ++i) {
        if (e.pv(i) > minPv && matches<D>(e.f(i), v, tol)) {
            sPv += e.pv(i);
            sPvb += e.pvb(i);
        }
    }
    return 2.f * static_cast<float>(sPvb) * pb <= static_cast<float>(sPv);
}

// Step 5 for one table of n2 entries, count of them in use. Returns the new trained flag.
template <int D>
inline bool updateTable(const typename TableStore<D>::Ref& e, std::uint8_t& count, int n1, int n2,
                        const std::uint8_t* v, int tol, const Rate& r, bool bg, float& pb, float T,
                        bool trained) {
    pb = (1.f - r.a) * pb + (bg ? r.a : 0.f);

    int n = count;
    for (int i = 0; i < n; ++i) {
        e.pv(i) = static_cast<std::uint16_t>((e.pv(i) * r.keep) >> 16);
        e.pvb(i) = static_cast<std::uint16_t>((e.pvb(i) * r.keep) >> 16);
    }
    // Decay keeps the order, so the cleared entries are a tail.
    while (n > 0 && e.pv(n - 1) == 0)
        --n;

    int best = -1, bestSad = 1 << 30;
    for (int i = 0; i < n; ++i) {
        const std::uint8_t* f = e.f(i);
        int sad = 0;
        bool ok = true;
        for (int k = 0; k < D; ++k) {
            const int d = std::abs(int(f[k]) - int(v[k]));
            ok &= d <= tol;
            sad += d;
        }
        if (ok && sad < bestSad) {
            bestSad = sad;
            best = i;
        }
    }
    int j;
    if (best >= 0) {
        j = best;
        e.pv(j) = static_cast<std::uint16_t>(std::min(e.pv(j) + r.inc, kMaxProb));
        if (bg)
            e.pvb(j) = static_cast<std::uint16_t>(std::min(e.pvb(j) + r.inc, kMaxProb));
    } else {
        // Replace the last entry; in a table that is not full that is the first unused one.
        j = n < n2 ? n++ : n2 - 1;
        e.pv(j) = static_cast<std::uint16_t>(std::min(r.inc, kMaxProb));
        e.pvb(j) = static_cast<std::uint16_t>(bg ? std::min(r.inc, kMaxProb) : 0u);
        std::copy(v, v + D, e.f(j));
    }
    for (; j > 0 && e.pv(j) > e.pv(j - 1); --j)
        e.swap(j, j - 1);
    count = static_cast<std::uint8_t>(n);

    const int m = std::min(n, n1);
    std::uint32_t s1 = 0, s2 = 0;
    for (int i = 0; i < m; ++i) {
        s1 += e.pv(i);
        s2 += e.pvb(i);
    }
    const float scaledT = T * static_cast<float>(kOne);
    if (static_cast<float>(s1) > scaledT)
        trained = true;
    if (static_cast<float>(s1) - pb * static_cast<float>(s2) > scaledT) {
        // Once-off change: the foreground appearance has become the background.
        const float notPb = 1.f - pb;
        if (notPb >= kOnceOffEpsilon) {
            for (int i = 0; i < m; ++i) {
                const float nv =
                    (static_cast<float>(e.pv(i)) - pb * static_cast<float>(e.pvb(i))) / notPb;
                e.pvb(i) = static_cast<std::uint16_t>(
                    std::clamp(std::lround(nv), 0l, static_cast<long>(kMaxProb)));
            }
        }
        pb = notPb;
    }
    return trained;
}

} // namespace detail
} // namespace bgm
