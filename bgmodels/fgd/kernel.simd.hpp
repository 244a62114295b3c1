// The FGD model's per-pixel code: the change counting, step 2 (change masks and classification)
// and steps 5 and 6 (the tables and the reference background) of one row, group by group, built
// once per code level (bgr_dispatched_file in bgmodels/code_levels.cmake generates a source file
// per level with its compile options). The model (fgd.cpp) calls it through the level's
// FgdKernel.
//
// All of it is in the level's namespace (simd_level.h), and it works on raw pointers, PODs and the
// tables' always-inlined accessors alone: inline code shared with other files (std's templates,
// OpenCV's cv::Mat) could be kept out of line here, built for the wider set, and stand in for the
// baseline's copy at link time (tests/bgmodels/code_levels_check.sh checks that none is).
// OpenCV's intrinsics are in their own namespace per level (cv::hal_<CV_CPU_DISPATCH_MODE>).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include <opencv2/core/hal/intrin.hpp>

#include "bgmodels/fgd/change.h"
#include "bgmodels/fgd/kernel.h"
#include "bgmodels/fgd/rule.h"
#include "bgmodels/simd_level.h"

namespace bgm {
namespace detail {
inline namespace BGR_SIMD_LEVEL {
namespace {

using namespace lanes;

// Row bytes of the n <= kLanes pixels of a group from p (n of them; the rest 0), and back.
BGR_ALWAYS_INLINE Bytes loadRow(const std::uint8_t* p, int n) {
    if (n == kLanes)
        return load(p);
    alignas(64) std::uint8_t b[kLanes] = {};
    std::memcpy(b, p, static_cast<std::size_t>(n));
    return load(b);
}
BGR_ALWAYS_INLINE void storeRow(std::uint8_t* p, int n, const Bytes& x) {
    if (n == kLanes) {
        store(p, x);
        return;
    }
    alignas(64) std::uint8_t b[kLanes];
    store(b, x);
    std::memcpy(p, b, static_cast<std::size_t>(n));
}
// The B, G, R values of n pixels from p, each channel in one Bytes, and back.
BGR_ALWAYS_INLINE void loadRowPixels(const std::uint8_t* p, int n, Bytes (&c)[3]) {
    if (n == kLanes) {
        loadPixels(p, c);
        return;
    }
    alignas(64) std::uint8_t b[3 * kLanes] = {};
    std::memcpy(b, p, 3 * static_cast<std::size_t>(n));
    loadPixels(b, c);
}
BGR_ALWAYS_INLINE void storeRowPixels(std::uint8_t* p, int n, const Bytes (&c)[3]) {
    if (n == kLanes) {
        storePixels(p, c);
        return;
    }
    alignas(64) std::uint8_t b[3 * kLanes];
    storePixels(b, c);
    std::memcpy(p, b, 3 * static_cast<std::size_t>(n));
}

// A group of the row: its number, its first pixel x0, how many pixels it has, and its lanes.
struct Group {
    std::size_t g;
    int x0, n;
    Mask in;
};
BGR_ALWAYS_INLINE Group groupAt(const FgdPlanes& m, int y, int x0) {
    const int n = std::min(kLanes, m.width - x0);
    return {static_cast<std::size_t>(y) * m.groupsPerRow + x0 / kLanes, x0, n,
            n == kLanes ? nonZero(bytes(1)) : firstLanes(n)};
}

// The features of a group's pixels: previous B, G, R then current B, G, R, a component each.
BGR_ALWAYS_INLINE void loadFeatures(const FgdRow& r, const Group& gr, Bytes (&feat)[6]) {
    Bytes p[3], c[3];
    loadRowPixels(r.prev + 3 * gr.x0, gr.n, p);
    loadRowPixels(r.cur + 3 * gr.x0, gr.n, c);
    for (int k = 0; k < 3; ++k) {
        feat[k] = p[k];
        feat[3 + k] = c[k];
    }
}
// Asks for the entries that step 2 will read in the full group g: at most the first n1 of the
// tables of the pixels whose change masks td and bd are set.
BGR_ALWAYS_INLINE void prefetchClassified(const FgdPlanes& m, const std::uint8_t* td,
                                          const std::uint8_t* bd, std::size_t g) {
    const std::size_t i = g * kLanes;
    const Mask moved = nonZero(load(td));
    const Mask bgChanged = andNot(nonZero(load(bd)), moved);
    if (any(moved))
        prefetchGroup(
            *m.cooc, g,
            std::min(m.coocP.n1, reduceMax(select(moved, load(&m.coocSt->count[i]), bytes(0)))));
    if (any(bgChanged))
        prefetchGroup(
            *m.colour, g,
            std::min(m.colourP.n1,
                     reduceMax(select(bgChanged, load(&m.colourSt->count[i]), bytes(0)))));
}

long classifyRow(const FgdPlanes& m, const FgdRow& r, const std::array<int, 3>& thrTd,
                 const std::array<int, 3>& thrBd, float minPv) {
    const int width = m.width;
    detail::changeMasksRow(r.cur, r.prev, r.bg, thrTd, thrBd, r.td, r.bd, width, r.quiet);
    std::memset(r.fg, 0, width);
    long count = 0;
    for (int x0 = 0; x0 < width; x0 += kLanes) {
        const Group gr = groupAt(m, r.y, x0);
        if (x0 + 3 * kLanes <= width)
            prefetchClassified(m, r.td + x0 + 2 * kLanes, r.bd + x0 + 2 * kLanes, gr.g + 2);
        const Mask moved = gr.in & nonZero(loadRow(r.td + x0, gr.n));
        const Mask bgChanged = andNot(gr.in & nonZero(loadRow(r.bd + x0, gr.n)), moved);
        if (!any(moved | bgChanged))
            continue; // most of a still picture: all background, no table read
        const std::size_t i0 = gr.g * kLanes;
        Bytes feat[6];
        loadFeatures(r, gr, feat);
        // Moving: foreground unless the co-occurrences are trained and say background; only the
        // background changed: background unless the colours are trained and say foreground.
        const Mask coocTrained = nonZero(load(&m.coocSt->trained[i0]));
        const Mask colourTrained = nonZero(load(&m.colourSt->trained[i0]));
        const Mask testCooc = moved & coocTrained, testColour = bgChanged & colourTrained;
        Mask fg = andNot(moved, coocTrained);
        if (any(testCooc))
            fg = fg | isForeground<6>(*m.cooc, *m.coocSt, gr.g, testCooc, feat, m.coocP.n1,
                                      m.coocP.tol, minPv);
        if (any(testColour))
            fg = fg | isForeground<3>(*m.colour, *m.colourSt, gr.g, testColour, feat + 3,
                                      m.colourP.n1, m.colourP.tol, minPv);
        storeRow(r.fg + x0, gr.n, select(fg, bytes(255), bytes(0)));
        count += laneCount(fg);
    }
    return count;
}

// The lanes whose tables step 5 updates: the colour table where nothing moved (Ftd clear),
// the co-occurrence table where something moved or it is not trained yet.
BGR_ALWAYS_INLINE void updatedLanes(const FgdPlanes& m, const Group& gr, const Bytes& td,
                                    Mask& still, Mask& moving) {
    still = andNot(gr.in, nonZero(td));
    moving = andNot(gr.in, still & nonZero(load(&m.coocSt->trained[gr.g * kLanes])));
}

void learnRow(const FgdPlanes& m, const FgdRow& r, const FgdRates& rates) {
    const int width = m.width;
    TableState& colourSt = *m.colourSt;
    TableState& coocSt = *m.coocSt;
    for (int x0 = 0; x0 < width; x0 += kLanes) {
        const Group gr = groupAt(m, r.y, x0);
        const std::size_t i0 = gr.g * kLanes;
        if (rates.globalChange) {
            storeWhere(&colourSt.trained[i0], gr.in, bytes(1), load(&colourSt.trained[i0]));
            storeWhere(&coocSt.trained[i0], gr.in, bytes(1), load(&coocSt.trained[i0]));
        }
        Bytes feat[6];
        loadFeatures(r, gr, feat);
        const Bytes td = loadRow(r.td + x0, gr.n);
        Mask still, moving;
        updatedLanes(m, gr, td, still, moving);
        const Mask isBg = andNot(gr.in, nonZero(loadRow(r.fg + x0, gr.n)));
        // Two groups ahead, as deep as the tables of the lanes that will be updated go.
        if (x0 + 3 * kLanes <= width) {
            const Group ahead = groupAt(m, r.y, x0 + 2 * kLanes);
            const std::size_t ia = ahead.g * kLanes;
            Mask stillA, movingA;
            updatedLanes(m, ahead, load(r.td + ahead.x0), stillA, movingA);
            prefetchGroup(*m.colour, ahead.g,
                          reduceMax(select(stillA, load(&colourSt.count[ia]), bytes(0))));
            prefetchGroup(*m.cooc, ahead.g,
                          reduceMax(select(movingA, load(&coocSt.count[ia]), bytes(0))));
        }
        // The colour tables' per-pixel state, read and written for nearly every pixel, four
        // groups ahead (into the next row at a row's end).
        colourSt.prefetch(i0 + 4 * kLanes);
        colourSt.prefetchCounts(i0 + 8 * kLanes);
        coocSt.prefetchCounts(i0 + 8 * kLanes);
        learn<6>(*m.cooc, coocSt, m.coocP, gr.g, moving, feat, isBg, rates.trained, rates.training);
        learn<3>(*m.colour, colourSt, m.colourP, gr.g, still, feat + 3, isBg, rates.trained,
                 rates.training);
        // The reference background: blended where nothing changed, replaced where the
        // background changed, kept under foreground.
        if (any(isBg)) {
            const Mask calm = still & eq(loadRow(r.bd + x0, gr.n), bytes(0));
            const Mask blended = isBg & calm, replaced = andNot(isBg, calm);
            Bytes b[3];
            loadRowPixels(r.bg + 3 * x0, gr.n, b);
            const bool anyBlend = any(blended);
            for (int c = 0; c < 3; ++c) {
                const Bytes& i = feat[3 + c];
                const Bytes kept = select(replaced, i, b[c]);
                b[c] = anyBlend ? select(blended, blend(b[c], i, rates.alpha1), kept) : kept;
            }
            storeRowPixels(r.bg + 3 * x0, gr.n, b);
        }
    }
    std::memcpy(r.prev, r.cur, 3 * static_cast<std::size_t>(width));
}

void* newCounter() {
    return new StripeCounter();
}
void deleteCounter(void* counter) {
    delete static_cast<StripeCounter*>(counter);
}
void clearCounter(void* counter) {
    static_cast<StripeCounter*>(counter)->clear();
}
void countRow(void* counter, const std::uint8_t* cur, const std::uint8_t* prev,
              const std::uint8_t* bg, int width, std::uint8_t* quiet) {
    static_cast<StripeCounter*>(counter)->addRow(cur, prev, bg, width, quiet);
}
void addCounts(const void* counter, ChangeCounts& td, ChangeCounts& bd) {
    Histograms h;
    static_cast<const StripeCounter*>(counter)->addTo(h);
    for (int c = 0; c < 3; ++c)
        for (int v = 0; v < 256; ++v) {
            td[c][v] += h.td[c][v];
            bd[c][v] += h.bd[c][v];
        }
}

// The rule's steps over raw lanes, for the tests.
template <int D> struct RuleSteps {
    static Bytes features(const std::uint8_t* feat, int c) { return load(feat + c * kLanes); }
    static void featuresOf(const std::uint8_t* feat, Bytes* f) {
        for (int c = 0; c < D; ++c)
            f[c] = features(feat, c);
    }
    static void blendBytes(const std::uint8_t* b, const std::uint8_t* i, float alpha1,
                           std::uint8_t* out) {
        store(out, blend(load(b), load(i), alpha1));
    }
    static void decayLanes(GroupTables<D>& t, TableState& st, std::size_t g,
                           const std::uint8_t* active, int n1, const Rate& rT, const Rate& rU) {
        const Mask trained = nonZero(load(&st.trained[g * kLanes]));
        decay(t, st, g, nonZero(load(active)), n1, laneRates(trained, rT, rU));
    }
    static void bestMatchLanes(const GroupTables<D>& t, std::size_t g, const std::uint8_t* counts,
                               const std::uint8_t* feat, int tol, std::uint8_t* best) {
        Bytes f[D];
        featuresOf(feat, f);
        store(best, bestMatch(t, g, load(counts), f, tol));
    }
    static void finishLanes(GroupTables<D>& t, TableState& st, std::size_t g, const TableParams& p,
                            const std::uint8_t* active, const std::uint8_t* best,
                            const std::uint8_t* feat, const std::uint8_t* bg, const Rate& rT,
                            const Rate& rU) {
        Bytes f[D];
        featuresOf(feat, f);
        const Mask trained = nonZero(load(&st.trained[g * kLanes]));
        finish(t, st, g, p, nonZero(load(active)), load(best), f, nonZero(load(bg)),
               laneRates(trained, rT, rU));
    }
    static void learnLanes(GroupTables<D>& t, TableState& st, std::size_t g, const TableParams& p,
                           const std::uint8_t* active, const std::uint8_t* feat,
                           const std::uint8_t* bg, const Rate& rT, const Rate& rU) {
        Bytes f[D];
        featuresOf(feat, f);
        learn(t, st, p, g, nonZero(load(active)), f, nonZero(load(bg)), rT, rU);
    }
    static void isForegroundLanes(const GroupTables<D>& t, const TableState& st, std::size_t g,
                                  const std::uint8_t* ls, const std::uint8_t* feat, int n1, int tol,
                                  float minPv, std::uint8_t* fg) {
        Bytes f[D];
        featuresOf(feat, f);
        store(fg, select(isForeground(t, st, g, nonZero(load(ls)), f, n1, tol, minPv), bytes(0xFF),
                         bytes(0)));
    }
    static GroupKernels<D> table() {
        return {&blendBytes,  &decayLanes, &bestMatchLanes,
                &finishLanes, &learnLanes, &isForegroundLanes};
    }
};

} // namespace

// This level's per-pixel steps.
const FgdKernel& fgdKernel() {
    static const FgdKernel kernel{
        newCounter, deleteCounter,         clearCounter,         countRow, addCounts, classifyRow,
        learnRow,   RuleSteps<3>::table(), RuleSteps<6>::table()};
    return kernel;
}

} // namespace BGR_SIMD_LEVEL
} // namespace detail
} // namespace bgm
