// What the FGD model (fgd_model.h, built once for every processor) asks of the per-pixel code of
// a code level (fgd_rows.h, built once per level): a table of functions over raw rows and the
// model's tables, the same for every level. Nothing here depends on the level.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "bgmodels/bgmodels.h"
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

// Per channel, one count per value 0 .. 255.
using ChangeCounts = std::array<std::array<std::int64_t, 256>, 3>;

// The per-pixel steps of one code level. A change counter is the level's own (its layout
// depends on the level): made, cleared, filled and freed by the level's functions alone.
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
};

// The model with the per-pixel steps of kernel's code level (fgd.cpp).
cv::Ptr<BGStatModel> makeFGDStatModel(const FgdKernel& kernel, const cv::Mat& firstFrame,
                                      const FGDStatModelParams& params);

// The change histograms with kernel's code (see addChangeHistogramsAt).
void kernelChangeHistograms(const FgdKernel& kernel, const cv::Mat& frame, const cv::Mat& previous,
                            const cv::Mat& background, cv::Range rows, ChangeCounts& td,
                            ChangeCounts& bd, cv::Mat* quiet);

} // namespace detail
} // namespace bgm
