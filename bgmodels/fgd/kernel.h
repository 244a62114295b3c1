// What the FGD model (fgd.cpp, built once for every processor) asks of the per-pixel code of a
// code level (fgd/kernel.simd.hpp, built once per level): a table of functions over raw rows and
// the model's tables, the same for every level. Nothing here depends on the level.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "bgmodels/fgd/levels.h"
#include "bgmodels/fgd/tables.h"

namespace bgm {
namespace detail {

// The model's tables and their parameters, for the per-row steps.
struct FgdPlanes {
    GroupTables<3>* colour; // N2c entries per pixel, sorted by Pv, in use first
    GroupTables<6>* cooc;   // N2cc entries per pixel, likewise
    TableState* colourSt;
    TableState* coocSt;
    TableParams colourP, coocP;
    int width, groupsPerRow;
};

// Row y of the model's pictures: the frame (B, G, R), the previous frame and the reference
// background (B, G, R), the change masks Ftd and Fbd, the foreground and the quiet flags.
struct FgdRow {
    int y;
    const std::uint8_t* cur;
    std::uint8_t *prev, *bg, *td, *bd, *fg;
    std::uint8_t* quiet;
};

// The rates of one update: for trained and training pixels, the background's alpha1, and
// whether a global change marks every pixel trained.
struct FgdRates {
    Rate trained, training;
    float alpha1;
    bool globalChange;
};

// One level's steps of the rule (fgd/rule.h) for the tables of kind D over raw lanes, for the
// tests, which check every level's against the lane-by-lane rule: lane flags (active, bg, ls, the
// result of isForeground) are 0 or 0xFF per lane, features D components of kLanes bytes, and a
// match per lane 0xFF for none; blend takes kLanes values of b and i.
template <int D> struct GroupKernels {
    void (*blend)(const std::uint8_t* b, const std::uint8_t* i, float alpha1, std::uint8_t* out);
    void (*decay)(GroupTables<D>& t, TableState& st, std::size_t g, const std::uint8_t* active,
                  int n1, const Rate& rTrained, const Rate& rTraining);
    void (*bestMatch)(const GroupTables<D>& t, std::size_t g, const std::uint8_t* counts,
                      const std::uint8_t* feat, int tol, std::uint8_t* best);
    void (*finish)(GroupTables<D>& t, TableState& st, std::size_t g, const TableParams& p,
                   const std::uint8_t* active, const std::uint8_t* best, const std::uint8_t* feat,
                   const std::uint8_t* bg, const Rate& rTrained, const Rate& rTraining);
    void (*learn)(GroupTables<D>& t, TableState& st, std::size_t g, const TableParams& p,
                  const std::uint8_t* active, const std::uint8_t* feat, const std::uint8_t* bg,
                  const Rate& rTrained, const Rate& rTraining);
    void (*isForeground)(const GroupTables<D>& t, const TableState& st, std::size_t g,
                         const std::uint8_t* ls, const std::uint8_t* feat, int n1, int tol,
                         float minPv, std::uint8_t* fg);
};

// The per-pixel steps of one code level. A change counter is the level's own: made, cleared,
// filled and freed by the level's functions alone.
struct FgdKernel {
    // A cleared change counter (throws std::bad_alloc), and its end.
    void* (*newCounter)();
    void (*deleteCounter)(void* counter);
    void (*clearCounter)(void* counter);
    // Counts |cur - prev| (td) and |cur - bg| (bd) of a row of width pixels; with quiet, writes
    // the row's quiet flags.
    void (*countRow)(void* counter, const std::uint8_t* cur, const std::uint8_t* prev,
                     const std::uint8_t* bg, int width, std::uint8_t* quiet);
    // Adds what the counter counted to td and bd.
    void (*addCounts)(const void* counter, ChangeCounts& td, ChangeCounts& bd);
    // Step 2 for one row: its change masks and its foreground (0 or 255); the number of
    // foreground pixels.
    long (*classifyRow)(const FgdPlanes& m, const FgdRow& r, const std::array<int, 3>& thrTd,
                        const std::array<int, 3>& thrBd, float minPv);
    // Step 5 and 6 for one row: the tables, the reference background and the previous frame.
    void (*learnRow)(const FgdPlanes& m, const FgdRow& r, const FgdRates& rates);
    // For the tests.
    GroupKernels<3> colourGroup;
    GroupKernels<6> coocGroup;
};

// The per-pixel steps of the given level, which must be one of fgdCodeLevels() (fgd/levels.cpp).
const FgdKernel& fgdKernelAt(const CodeLevel& level);

} // namespace detail
} // namespace bgm
