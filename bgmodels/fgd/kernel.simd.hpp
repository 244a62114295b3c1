// The FGD model's per-pixel code: the change counting, step 2 (change masks and classification)
// and steps 5 and 6 (the tables and the reference background) of one row, built once per code
// level (bgr_dispatched_file in bgmodels/code_levels.cmake generates a source file per level
// with its compile options). The model (fgd.cpp) calls it through the level's FgdKernel.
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

// The intrinsics of every instruction set the file is built with, which OpenCV's 128-bit forms
// use where its CV_SSE* macros say so (see CMakeLists.txt).
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <opencv2/core/hal/intrin.hpp>

#include "bgmodels/fgd/kernel.h"
#include "bgmodels/fgd/rule.h"
#include "bgmodels/fgd_detail.h"
#include "bgmodels/simd_level.h"

namespace bgm {
namespace detail {
inline namespace BGR_SIMD_LEVEL {
namespace {

#if CV_SIMD128
// Asks for the entries that step 2 will read in group g, whose first pixel is i and whose
// change masks td and bd are: at most the first n1 of the tables of the pixels that changed.
BGR_ALWAYS_INLINE void prefetchClassified(const FgdPlanes& m, const std::uint8_t* td,
                                          const std::uint8_t* bd, std::size_t i, std::size_t g) {
    using namespace cv;
    const v_uint8x16 zero = v_setzero_u8();
    const v_uint8x16 moved = v_ne(v_load(td), zero);
    const v_uint8x16 bgChanged = v_and(v_not(moved), v_ne(v_load(bd), zero));
    if (v_check_any(moved))
        prefetchGroup(
            *m.cooc, g,
            std::min(m.coocP.n1, int(v_reduce_max(v_and(v_load(&m.coocSt->count[i]), moved)))));
    if (v_check_any(bgChanged))
        prefetchGroup(*m.colour, g,
                      std::min(m.colourP.n1,
                               int(v_reduce_max(v_and(v_load(&m.colourSt->count[i]), bgChanged)))));
}
#endif

long classifyRow(const FgdPlanes& m, const FgdRow& r, const std::array<int, 3>& thrTd,
                 const std::array<int, 3>& thrBd, float minPv) {
    const int y = r.y;
    const std::uint8_t* cur = r.cur;
    const std::uint8_t* prev = r.prev;
    std::uint8_t* td = r.td;
    std::uint8_t* bd = r.bd;
    std::uint8_t* fg = r.fg;
    const int width = m.width;
    GroupTables<3>& colour = *m.colour;
    GroupTables<6>& cooc = *m.cooc;
    const TableState& colourSt = *m.colourSt;
    const TableState& coocSt = *m.coocSt;
    detail::changeMasksRow(cur, prev, r.bg, thrTd, thrBd, td, bd, width, r.quiet);
    std::memset(fg, 0, width);
    const std::size_t base = static_cast<std::size_t>(y) * width;
    long count = 0;
    for (int x0 = 0; x0 < width; x0 += kLanes) {
        const int x1 = std::min(width, x0 + kLanes);
#if CV_SIMD128
        if (x0 + 3 * kLanes <= width)
            prefetchClassified(m, td + x0 + 2 * kLanes, bd + x0 + 2 * kLanes,
                               base + x0 + 2 * kLanes,
                               static_cast<std::size_t>(y) * m.groupsPerRow + x0 / kLanes + 2);
#endif
        if (!detail::anySet(td + x0, bd + x0, x1 - x0))
            continue; // most of a still picture: all background, no table read
        const std::size_t g = static_cast<std::size_t>(y) * m.groupsPerRow + x0 / kLanes;
        for (int x = x0; x < x1; ++x) {
            if (!(td[x] | bd[x]))
                continue;
            const std::uint8_t* c = cur + 3 * x;
            const std::uint8_t* pr = prev + 3 * x;
            const std::size_t i = base + x;
            const int lane = x - x0;
            bool isFg = false;
            if (td[x]) {
                if (!coocSt.trained[i]) {
                    isFg = true;
                } else {
                    const std::uint8_t v[6] = {pr[0], pr[1], pr[2], c[0], c[1], c[2]};
                    isFg = isForeground<6>({cooc, g, lane}, coocSt, i, m.coocP.n1, v, m.coocP.tol,
                                           minPv);
                }
            } else if (colourSt.trained[i]) {
                isFg = isForeground<3>({colour, g, lane}, colourSt, i, m.colourP.n1, c,
                                       m.colourP.tol, minPv);
            }
            fg[x] = isFg ? 255 : 0;
            count += isFg;
        }
    }
    return count;
}

// Step 5 for the tables of kind D of one group: lanes whose active byte is set (0xFF or 0),
// features feat (D components of sixteen bytes), first index i0, background flags bg.
template <int D>
inline void learnGroup(GroupTables<D>& t, TableState& st, const TableParams& tp, std::size_t g,
                       std::size_t i0, int lanes, const std::uint8_t* active,
                       const std::uint8_t* feat, const std::uint8_t* bg, const Rate& rTrained,
                       const Rate& rTraining) {
    // Lanes left to finish one by one, bit l for lane l, with their matches (0xFF: none).
    int rest = 0;
    alignas(16) std::uint8_t best[kLanes];
    bool searched = false;
#if CV_SIMD128
    if (lanes == kLanes && groupScanFits(D, tp.tol)) {
        using namespace cv;
        const v_uint8x16 act = v_load(active);
        if (!v_check_any(act))
            return;
        decayGroup<D>(t, st, g, i0, active, tp.n1, rTrained, rTraining);
        alignas(16) std::uint8_t counts[kLanes];
        v_store(counts, v_and(v_load(&st.count[i0]), act));
        bestMatchGroup<D>(t, g, counts, feat, tp.tol, best);
        rest = v_signmask(act) &
               ~finishGroup<D>(t, st, g, i0, tp, active, best, feat, bg, rTrained, rTraining);
        searched = true;
    }
#endif
    if (!searched) {
        for (int l = 0; l < lanes; ++l)
            if (active[l]) {
                decay<D>({t, g, l}, st, i0 + l, tp.n1, st.trained[i0 + l] ? rTrained : rTraining);
                rest |= 1 << l;
            }
        if (!rest)
            return;
    }
    for (; rest; rest &= rest - 1) {
        const int l = lowestLane(rest);
        const std::size_t i = i0 + l;
        const LaneTable<D> e{t, g, l};
        std::uint8_t v[D];
        for (int c = 0; c < D; ++c)
            v[c] = feat[c * kLanes + l];
        const int b =
            searched ? (best[l] == 0xFF ? -1 : best[l]) : bestMatch(e, st.count[i], v, tp.tol);
        finish<D>(e, st, i, tp, v, st.trained[i] ? rTrained : rTraining, bg[l] != 0, b);
    }
    if (t.hasChunks(g)) {
        int deepest = 0;
        for (int l = 0; l < lanes; ++l)
            deepest = std::max(deepest, int(st.count[i0 + l]));
        t.fit(g, deepest);
    }
}

// The lanes whose tables step 5 updates: the colour table where nothing moved (Ftd clear),
// the co-occurrence table where something moved or it is not trained yet.
inline bool isStill(std::uint8_t td) {
    return td == 0;
}
inline bool isMoving(const FgdPlanes& m, std::uint8_t td, std::size_t i) {
    return !isStill(td) || !m.coocSt->trained[i];
}
#if CV_SIMD128
// Both for the sixteen pixels from index i, td their Ftd bytes; lanes 0xFF or 0.
inline void updatedLanes(const FgdPlanes& m, const std::uint8_t* td, std::size_t i,
                         cv::v_uint8x16& still, cv::v_uint8x16& moving) {
    const cv::v_uint8x16 zero = cv::v_setzero_u8();
    still = v_eq(cv::v_load(td), zero);
    moving = v_not(v_and(still, v_ne(cv::v_load(&m.coocSt->trained[i]), zero)));
}
#endif

void learnRow(const FgdPlanes& m, const FgdRow& r, const FgdRates& rates) {
    const std::uint8_t* cur = r.cur;
    std::uint8_t* prev = r.prev;
    std::uint8_t* bgi = r.bg;
    const std::uint8_t* td = r.td;
    const std::uint8_t* bd = r.bd;
    const std::uint8_t* fg = r.fg;
    const int y = r.y;
    const int width = m.width;
    const std::size_t base = static_cast<std::size_t>(y) * width;
    GroupTables<3>& colour = *m.colour;
    GroupTables<6>& cooc = *m.cooc;
    TableState& colourSt = *m.colourSt;
    TableState& coocSt = *m.coocSt;
    const Rate& rTrained = rates.trained;
    const Rate& rTraining = rates.training;
    const float alpha1 = rates.alpha1;
    for (int x0 = 0; x0 < width; x0 += kLanes) {
        const int lanes = std::min(width - x0, kLanes);
        const std::size_t g = static_cast<std::size_t>(y) * m.groupsPerRow + x0 / kLanes;
        const std::size_t i0 = base + x0;
        if (rates.globalChange)
            for (int l = 0; l < lanes; ++l)
                colourSt.trained[i0 + l] = coocSt.trained[i0 + l] = 1;
        // Features component by component: previous B, G, R then current B, G, R. Lane
        // flags are 0xFF or 0.
        alignas(16) std::uint8_t feat[6 * kLanes] = {};
        alignas(16) std::uint8_t stillLane[kLanes] = {}, movingLane[kLanes] = {}, bg[kLanes] = {};
        bool anyMoving = true; // false: the co-occurrence tables of no lane change
#if CV_SIMD128
        const bool vec = lanes == kLanes; // a whole group: flags and blend sixteen at once
        if (vec) {
            using namespace cv;
            v_uint8x16 f0, f1, f2;
            v_load_deinterleave(prev + 3 * x0, f0, f1, f2);
            v_store(feat, f0);
            v_store(feat + kLanes, f1);
            v_store(feat + 2 * kLanes, f2);
            v_load_deinterleave(cur + 3 * x0, f0, f1, f2);
            v_store(feat + 3 * kLanes, f0);
            v_store(feat + 4 * kLanes, f1);
            v_store(feat + 5 * kLanes, f2);
            v_uint8x16 still, moving;
            updatedLanes(m, td + x0, i0, still, moving);
            v_store(stillLane, still);
            v_store(movingLane, moving);
            anyMoving = v_check_any(moving);
            v_store(bg, v_eq(v_load(fg + x0), v_setzero_u8()));
        }
#else
        const bool vec = false;
#endif
        if (!vec) {
            for (int l = 0; l < lanes; ++l) {
                for (int c = 0; c < 3; ++c) {
                    feat[c * kLanes + l] = prev[3 * (x0 + l) + c];
                    feat[(3 + c) * kLanes + l] = cur[3 * (x0 + l) + c];
                }
                stillLane[l] = isStill(td[x0 + l]) ? 0xFF : 0;
                movingLane[l] = isMoving(m, td[x0 + l], i0 + l) ? 0xFF : 0;
                bg[l] = fg[x0 + l] == 0 ? 0xFF : 0;
            }
        }
        // Two groups ahead, as deep as the tables of the lanes that will be updated go.
        if (x0 + 3 * kLanes <= width) {
            const int ahead = x0 + 2 * kLanes;
            const std::size_t ia = i0 + 2 * kLanes;
#if CV_SIMD128
            using namespace cv;
            v_uint8x16 still, moving;
            updatedLanes(m, td + ahead, ia, still, moving);
            const int deepC = v_reduce_max(v_and(v_load(&colourSt.count[ia]), still));
            const int deepCC = v_reduce_max(v_and(v_load(&coocSt.count[ia]), moving));
#else
            int deepC = 0, deepCC = 0;
            for (int l = 0; l < kLanes; ++l) {
                if (isStill(td[ahead + l]))
                    deepC = std::max(deepC, int(colourSt.count[ia + l]));
                if (isMoving(m, td[ahead + l], ia + l))
                    deepCC = std::max(deepCC, int(coocSt.count[ia + l]));
            }
#endif
            prefetchGroup(colour, g + 2, deepC);
            prefetchGroup(cooc, g + 2, deepCC);
        }
        // The colour tables' per-pixel state, read and written for nearly every pixel, four
        // groups ahead (into the next row at a row's end).
        colourSt.prefetch(i0 + 4 * kLanes);
        if (anyMoving) // most groups of a still picture: no call
            learnGroup<6>(cooc, coocSt, m.coocP, g, i0, lanes, movingLane, feat, bg, rTrained,
                          rTraining);
        learnGroup<3>(colour, colourSt, m.colourP, g, i0, lanes, stillLane, feat + 3 * kLanes, bg,
                      rTrained, rTraining);
        // The reference background: blended where nothing changed, replaced where the
        // background changed, kept under foreground.
#if CV_SIMD128
        if (vec) {
            using namespace cv;
            const v_uint8x16 zero = v_setzero_u8();
            const v_uint8x16 isBg = v_load(bg);
            const v_uint8x16 calm = v_and(v_load(stillLane), v_eq(v_load(bd + x0), zero));
            const v_uint8x16 blended = v_and(isBg, calm), replaced = v_and(isBg, v_not(calm));
            if (v_check_any(isBg)) {
                v_uint8x16 b[3];
                v_load_deinterleave(bgi + 3 * x0, b[0], b[1], b[2]);
                const bool anyBlend = v_check_any(blended);
                for (int c = 0; c < 3; ++c) {
                    const v_uint8x16 i = v_load(feat + (3 + c) * kLanes);
                    const v_uint8x16 kept = pick(replaced, i, b[c]);
                    b[c] = anyBlend ? pick(blended, blend16(b[c], i, alpha1), kept) : kept;
                }
                v_store_interleave(bgi + 3 * x0, b[0], b[1], b[2]);
            }
        }
#endif
        if (!vec) {
            for (int l = 0; l < lanes; ++l) {
                if (!bg[l])
                    continue;
                const int x = x0 + l;
                std::uint8_t* b = bgi + 3 * x;
                const std::uint8_t* c = cur + 3 * x;
                if (!td[x] && !bd[x]) {
                    for (int k = 0; k < 3; ++k)
                        b[k] = detail::blend(b[k], c[k], alpha1);
                } else {
                    b[0] = c[0];
                    b[1] = c[1];
                    b[2] = c[2];
                }
            }
        }
    }
    std::memcpy(prev, cur, 3 * static_cast<std::size_t>(width));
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

} // namespace

// This level's group updates, for the tests.
template <int D> GroupKernels<D> groupKernels() {
#if CV_SIMD128
    return {[](const std::uint8_t* b, const std::uint8_t* i, float alpha1, std::uint8_t* out) {
                cv::v_store(out, blend16(cv::v_load(b), cv::v_load(i), alpha1));
            },
            &decayGroup<D>, &bestMatchGroup<D>, &finishGroup<D>};
#else
    return {};
#endif
}

// This level's per-pixel steps.
const FgdKernel& fgdKernel() {
    static const FgdKernel kernel{newCounter, deleteCounter,     clearCounter,
                                  countRow,   addCounts,         classifyRow,
                                  learnRow,   groupKernels<3>(), groupKernels<6>()};
    return kernel;
}

} // namespace BGR_SIMD_LEVEL
} // namespace detail
} // namespace bgm
