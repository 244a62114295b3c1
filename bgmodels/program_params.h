// The program's parameter sets for both statistical models, named once: the program, the tools,
// the tests, the benchmarks and the fuzzers start from these. A caller that needs other values
// copies a set and changes fields by name.
#pragma once

#include "bgmodels/bgmodels.h"

namespace bgm {

constexpr FGDStatModelParams programFGDParams() {
    return {
        128,    // Lc
        15,     // N1c
        25,     // N2c
        64,     // Lcc
        25,     // N1cc
        40,     // N2cc
        1,      // is_obj_without_holes
        1,      // perform_morphing
        0.2f,   // alpha1
        0.015f, // alpha2
        0.2f,   // alpha3
        2.0f,   // delta
        0.9f,   // T
        15.0f,  // minArea
    };
}

constexpr GaussBGStatModelParams programGaussParams() {
    return {
        2,    // win_size
        5,    // n_gauss
        0.7,  // bg_threshold
        3.5,  // std_threshold
        15.0, // minArea
        0.05, // weight_init
        30.0, // variance_init
    };
}

} // namespace bgm
