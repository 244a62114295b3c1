// Pieces of the FGD update: match tolerance, the reference background's blend and the tables.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include <opencv2/core/hal/intrin.hpp>

#include "bgmodels/fgd_change.h"

namespace bgm {
namespace detail {

// delta quantisation steps of 256 / levels, in grey levels, capped at 255.
inline int tolerance(float delta, int levels) {
    const double t = std::round(static_cast<double>(delta) * 256.0 / levels);
    return static_cast<int>(std::min(t, 255.0));
}

// round((1 - alpha1) * background + alpha1 * I) for all pairs, computed once per update.
class BlendTable {
public:
    explicit BlendTable(float alpha1) : alpha_(alpha1) {
        for (int b = 0; b < 256; ++b)
            for (int i = 0; i < 256; ++i)
                table_[b * 256 + i] = blend(b, i, alpha1);
    }
    std::uint8_t operator()(std::uint8_t b, std::uint8_t i) const { return table_[b * 256 + i]; }
    float alpha() const { return alpha_; }

    static std::uint8_t blend(int b, int i, float alpha1) {
        const float v = (1.f - alpha1) * static_cast<float>(b) + alpha1 * static_cast<float>(i);
        return static_cast<std::uint8_t>(std::clamp(static_cast<int>(std::lround(v)), 0, 255));
    }

private:
    float alpha_;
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
    // At most 0xFFFF, so that it fits a 16-bit lane: a rate below 2^-17 then still decays by
    // one unit per update.
    r.keep = static_cast<std::uint32_t>(
        std::min(0xFFFFl, std::lround((1.0 - static_cast<double>(a)) * 65536.0)));
    return r;
}

// One table entry: probabilities and the feature's D components.
template <int D> struct Entry {
    std::uint16_t pv;
    std::uint16_t pvb;
    std::uint8_t f[D];
};

// The tables of all pixels. The first entries are entry-major planes: entry k of pixel p is at
// [k * stride + p], so that the first entries of neighbouring pixels, which are all that a
// still pixel uses, lie side by side. The entries past those live in a block of the row's
// overflow pool, taken when the pixel's table grows past the planes and given back when it
// shrinks into them again. A row is only ever written by one thread at a time.
template <int D> class TableStore {
public:
    // A view of one pixel's table; valid until the pixel's row allocates a block.
    struct Ref {
        Entry<D>* base;
        std::size_t stride;
        int dense;
        Entry<D>* over; // entries from `dense` on; null until allocated
        Entry<D>& at(int i) const { return i < dense ? base[i * stride] : over[i - dense]; }
        std::uint16_t& pv(int i) const { return at(i).pv; }
        std::uint16_t& pvb(int i) const { return at(i).pvb; }
        std::uint8_t* f(int i) const { return at(i).f; }
        void swap(int i, int j) const { std::swap(at(i), at(j)); }
    };

    // Planes are spaced by a little more than the picture so that one pixel's entries do not
    // sit at the same offset within a page (at 640 x 480 the plain spacing is a multiple of
    // 4 KiB, and the entries of one pixel would contend for the same cache sets).
    TableStore(int entries, int width, int height, int dense)
        : entries_(entries), dense_(std::min(entries, dense)), width_(width),
          stride_(static_cast<std::size_t>(width) * height + kPlanePad),
          planes_(static_cast<std::size_t>(dense_) * stride_),
          block_(static_cast<std::size_t>(entries_ - dense_)),
          overflow_(static_cast<std::size_t>(width) * height, 0), pools_(height), free_(height) {}

    int dense() const { return dense_; }
    Ref at(std::size_t pixel) {
        const std::uint32_t b = overflow_[pixel];
        Entry<D>* over = b ? pools_[pixel / width_].data() + (b - 1) * block_ : nullptr;
        return Ref{planes_.data() + pixel, stride_, dense_, over};
    }

    // at(pixel) for a table with fewer than dense() entries in use, which never has a block;
    // its update needs neither reserve nor release either.
    Ref inPlanes(std::size_t pixel) {
        return Ref{planes_.data() + pixel, stride_, dense_, nullptr};
    }

    // Before an update of a table with count entries in use: gives the pixel an overflow
    // block (a free one of its row if there is one) when the update may need it.
    void reserve(std::size_t pixel, int count) {
        if (count < dense_ || block_ == 0 || overflow_[pixel] != 0)
            return;
        const std::size_t row = pixel / width_;
        std::vector<Entry<D>>& pool = pools_[row];
        std::vector<std::uint32_t>& spare = free_[row];
        if (!spare.empty()) {
            overflow_[pixel] = spare.back();
            spare.pop_back();
            Entry<D>* b = pool.data() + (overflow_[pixel] - 1) * block_;
            std::fill(b, b + block_, Entry<D>());
            return;
        }
        // Grow by an eighth of the row's full size: few reallocations, little slack.
        if (pool.size() + block_ > pool.capacity())
            pool.reserve(pool.size() + block_ * std::max(1, width_ / 8));
        pool.resize(pool.size() + block_, Entry<D>());
        overflow_[pixel] = static_cast<std::uint32_t>(pool.size() / block_);
    }

    // After an update: a pixel whose table fits the planes again gives its block back to the
    // row, so the pools follow the number of busy pixels, not all that ever were.
    void release(std::size_t pixel, int count) {
        if (count >= dense_ || overflow_[pixel] == 0)
            return;
        free_[pixel / width_].push_back(overflow_[pixel]);
        overflow_[pixel] = 0;
    }

    std::size_t bytes() const {
        std::size_t b =
            planes_.size() * sizeof(Entry<D>) + overflow_.size() * sizeof(std::uint32_t);
        for (std::size_t row = 0; row < pools_.size(); ++row)
            b += pools_[row].capacity() * sizeof(Entry<D>) +
                 free_[row].capacity() * sizeof(std::uint32_t);
        return b;
    }

    void clear() {
        std::fill(planes_.begin(), planes_.end(), Entry<D>());
        std::fill(overflow_.begin(), overflow_.end(), 0u);
        for (std::vector<Entry<D>>& pool : pools_)
            std::vector<Entry<D>>().swap(pool);
        for (std::vector<std::uint32_t>& spare : free_)
            std::vector<std::uint32_t>().swap(spare);
    }

private:
    static constexpr std::size_t kPlanePad = 56;
    int entries_, dense_, width_;
    std::size_t stride_;
    std::vector<Entry<D>> planes_;
    std::size_t block_;                   // entries per overflow block
    std::vector<std::uint32_t> overflow_; // per pixel: 1 + block index in its row's pool, or 0
    std::vector<std::vector<Entry<D>>> pools_;
    std::vector<std::vector<std::uint32_t>> free_; // per row: blocks given back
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

#if defined(__GNUC__)
#define BGM_FGD_INLINE inline __attribute__((always_inline))
#else
#define BGM_FGD_INLINE inline
#endif

// What the first pass over a table's entries found: the closest match, the sums S1 and S2 of
// the first n1 entries after the decay, and the last entry still in use.
struct Scan {
    int best = -1;
    int bestSad = 1 << 30;
    int last = -1;
    std::uint32_t s1 = 0, s2 = 0;
};

// The first pass of step 5 over entries [from, to): decay, sums, and the match of least summed
// absolute difference. An entry that decays to 0 is cleared: it matches nothing and counts for
// nothing.
template <int D>
BGM_FGD_INLINE void scanEntries(const typename TableStore<D>::Ref& e, int from, int to, int n1,
                                const std::uint8_t* v, int tol, std::uint32_t keep, Scan& s) {
    auto visit = [&](Entry<D>& en, int i) {
        const std::uint32_t pv = (en.pv * keep) >> 16;
        const std::uint32_t pvb = pv ? (en.pvb * keep) >> 16 : 0;
        en.pv = static_cast<std::uint16_t>(pv);
        en.pvb = static_cast<std::uint16_t>(pvb);
        if (i < n1) {
            s.s1 += pv;
            s.s2 += pvb;
        }
        if (pv == 0)
            return;
        s.last = i;
        int sad = 0;
        bool ok = true;
        for (int k = 0; k < D; ++k) {
            const int d = std::abs(int(en.f[k]) - int(v[k]));
            ok &= d <= tol;
            sad += d;
        }
        // Without a branch: whether a later entry matches is hard to predict.
        const bool better = ok & (sad < s.bestSad);
        s.bestSad = better ? sad : s.bestSad;
        s.best = better ? i : s.best;
    };
    // The planes, then the overflow block.
    const int nDense = std::min(to, e.dense);
    for (int i = from; i < nDense; ++i)
        visit(e.base[i * e.stride], i);
    for (int i = std::max(from, nDense); i < to; ++i)
        visit(e.over[i - e.dense], i);
}

#if CV_SIMD128
// scanEntries over the plane entries of eight neighbouring pixels' colour tables at once (the
// entries past the planes are left to scanEntries). plane0 is the first pixel's entry 0; lanes
// whose active is false are neither read for the result nor changed.
inline void scanColourPlanes8(Entry<3>* plane0, std::size_t stride, int dense,
                              const std::uint8_t* counts, const bool* active,
                              const std::uint8_t* colours, int n1, int tol,
                              const std::uint16_t* keeps, Scan* out) {
    static_assert(sizeof(Entry<3>) == 8, "four 16-bit words per colour entry");
    std::uint16_t cnt[8], act[8], cb[8], cg[8], cr[8];
    int kmax = 0;
    for (int l = 0; l < 8; ++l) {
        cnt[l] = counts[l];
        act[l] = active[l] ? 0xFFFF : 0;
        cb[l] = colours[3 * l];
        cg[l] = colours[3 * l + 1];
        cr[l] = colours[3 * l + 2];
        if (active[l])
            kmax = std::max(kmax, std::min(int(counts[l]), dense));
    }
    using namespace cv;
    const v_uint16x8 vcount = v_load(cnt), vact = v_load(act), vkeep = v_load(keeps);
    const v_uint16x8 vb = v_load(cb), vg = v_load(cg), vr = v_load(cr);
    const v_uint16x8 vtol = v_setall_u16(static_cast<std::uint16_t>(tol));
    const v_uint16x8 none = v_setall_u16(0xFFFF), zero = v_setzero_u16(), low = v_setall_u16(0xFF);
    const v_uint32x4 probWords(0xFFFFFFFFu, 0u, 0xFFFFFFFFu, 0u); // the first half of an entry
    v_uint16x8 best = none, bestSad = none, last = none;
    v_uint32x4 s1a = v_setzero_u32(), s1b = s1a, s2a = s1a, s2b = s1a;
    for (int k = 0; k < kmax; ++k) {
        std::uint16_t* p = reinterpret_cast<std::uint16_t*>(plane0 + k * stride);
        v_uint16x8 pv, pvb, w2, w3;
        v_load_deinterleave(p, pv, pvb, w2, w3);
        const v_uint16x8 vk = v_setall_u16(static_cast<std::uint16_t>(k));
        const v_uint16x8 upd = vact & (vk < vcount);
        const v_uint16x8 pvN = v_mul_hi(pv, vkeep);
        const v_uint16x8 nz = pvN != zero;
        const v_uint16x8 pvbN = v_select(nz, v_mul_hi(pvb, vkeep), zero);
        // Only the probabilities change: they go back into the low half of each entry over the
        // line as loaded, which takes half the shuffles of storing all four words interleaved.
        v_uint16x8 q0, q1; // Pv, Pvb pairs of lanes 0-3 and 4-7
        v_zip(v_select(upd, pvN, pv), v_select(upd, pvbN, pvb), q0, q1);
        v_uint32x4 e0, e1, e2, e3;
        v_zip(v_reinterpret_as_u32(q0), v_reinterpret_as_u32(q0), e0, e1);
        v_zip(v_reinterpret_as_u32(q1), v_reinterpret_as_u32(q1), e2, e3);
        std::uint32_t* line = reinterpret_cast<std::uint32_t*>(p);
        v_store(line, v_select(probWords, e0, v_load(line)));
        v_store(line + 4, v_select(probWords, e1, v_load(line + 4)));
        v_store(line + 8, v_select(probWords, e2, v_load(line + 8)));
        v_store(line + 12, v_select(probWords, e3, v_load(line + 12)));
        if (k < n1) {
            v_uint32x4 a, b;
            v_expand(v_select(upd, pvN, zero), a, b);
            s1a += a;
            s1b += b;
            v_expand(v_select(upd, pvbN, zero), a, b);
            s2a += a;
            s2b += b;
        }
        const v_uint16x8 live = upd & nz;
        last = v_select(live, vk, last);
        const v_uint16x8 db = v_absdiff(w2 & low, vb);
        const v_uint16x8 dg = v_absdiff(w2 >> 8, vg);
        const v_uint16x8 dr = v_absdiff(w3 & low, vr);
        const v_uint16x8 ok = live & (db <= vtol) & (dg <= vtol) & (dr <= vtol);
        const v_uint16x8 sad = db + dg + dr;
        const v_uint16x8 better = ok & (sad < bestSad);
        bestSad = v_select(better, sad, bestSad);
        best = v_select(better, vk, best);
    }
    std::uint16_t b[8], bs[8], la[8];
    std::uint32_t s1[8], s2[8];
    v_store(b, best);
    v_store(bs, bestSad);
    v_store(la, last);
    v_store(s1, s1a);
    v_store(s1 + 4, s1b);
    v_store(s2, s2a);
    v_store(s2 + 4, s2b);
    for (int l = 0; l < 8; ++l) {
        out[l].best = b[l] == 0xFFFF ? -1 : b[l];
        out[l].bestSad = b[l] == 0xFFFF ? 1 << 30 : bs[l];
        out[l].last = la[l] == 0xFFFF ? -1 : la[l];
        out[l].s1 = s1[l];
        out[l].s2 = s2[l];
    }
}
#endif

// Step 5 for one table of n2 entries, count of them in use, after its first pass s. Returns the
// new trained flag.
template <int D>
BGM_FGD_INLINE bool finishUpdate(const typename TableStore<D>::Ref& e, std::uint8_t& count, int n1,
                                 int n2, const std::uint8_t* v, const Rate& r, bool bg, float& pb,
                                 float T, bool trained, const Scan& s) {
    pb = (1.f - r.a) * pb + (bg ? r.a : 0.f);
    int best = s.best;
    std::uint32_t s1 = s.s1, s2 = s.s2;
    // Decay keeps the order, so the cleared entries are a tail.
    int n = s.last + 1;

    int j;
    bool wasIn; // the entry at j counted in S1, S2 before it changed
    if (best >= 0) {
        j = best;
        wasIn = j < n1;
        Entry<D>& ej = e.at(j);
        const std::uint32_t inc = std::min(ej.pv + r.inc, kMaxProb) - ej.pv;
        const std::uint32_t incb = bg ? std::min(ej.pvb + r.inc, kMaxProb) - ej.pvb : 0;
        ej.pv = static_cast<std::uint16_t>(ej.pv + inc);
        ej.pvb = static_cast<std::uint16_t>(ej.pvb + incb);
        if (wasIn) {
            s1 += inc;
            s2 += incb;
        }
    } else {
        // Replace the last entry; in a table that is not full that is the first unused one.
        const bool full = n == n2;
        j = full ? n2 - 1 : n++;
        if (full && j < n1) {
            s1 -= e.pv(j); // the entry lost counted in S1, S2
            s2 -= e.pvb(j);
        }
        wasIn = j < n1;
        Entry<D>& ej = e.at(j);
        ej.pv = static_cast<std::uint16_t>(std::min(r.inc, kMaxProb));
        ej.pvb = static_cast<std::uint16_t>(bg ? std::min(r.inc, kMaxProb) : 0u);
        std::copy(v, v + D, ej.f);
        if (wasIn) {
            s1 += ej.pv;
            s2 += ej.pvb;
        }
    }
    // Should the entry move into the first n1, it pushes out the one now at n1 - 1.
    const std::uint32_t lastInPv = wasIn ? 0 : e.pv(n1 - 1);
    const std::uint32_t lastInPvb = wasIn ? 0 : e.pvb(n1 - 1);
    for (; j > 0 && e.pv(j) > e.pv(j - 1); --j)
        e.swap(j, j - 1);
    if (!wasIn && j < n1) {
        s1 += e.pv(j) - lastInPv;
        s2 += e.pvb(j) - lastInPvb;
    }
    count = static_cast<std::uint8_t>(n);

    const float scaledT = T * static_cast<float>(kOne);
    if (static_cast<float>(s1) > scaledT)
        trained = true;
    if (static_cast<float>(s1) - pb * static_cast<float>(s2) > scaledT) {
        // Once-off change: the foreground appearance has become the background.
        const float notPb = 1.f - pb;
        if (notPb >= kOnceOffEpsilon) {
            for (int i = 0, m = std::min(n, n1); i < m; ++i) {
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

// Step 5 for one table of n2 entries, count of them in use. Returns the new trained flag.
template <int D>
BGM_FGD_INLINE bool updateTable(const typename TableStore<D>::Ref& e, std::uint8_t& count, int n1,
                                int n2, const std::uint8_t* v, int tol, const Rate& r, bool bg,
                                float& pb, float T, bool trained) {
    Scan s;
    scanEntries<D>(e, 0, count, n1, v, tol, r.keep, s);
    return finishUpdate<D>(e, count, n1, n2, v, r, bg, pb, T, trained, s);
}

} // namespace detail
} // namespace bgm
