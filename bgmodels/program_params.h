// The program's parameter sets for both statistical models, named once: the program, the tools,
// the tests, the benchmarks and the fuzzers start from these. A caller that needs other values
// copies a set and changes fields by name.
#pragma once

#include "bgmodels/bgmodels.h"

namespace bgm {

constexpr FGDStatModelParams programFGDParams() {
    FGDStatModelParams p{};
    p.Lc = 128;
    p.N1c = 15;
    p.N2c = 25;
    p.Lcc = 64;
    p.N1cc = 25;
    p.N2cc = 40;
    p.is_obj_without_holes = 1;
    p.perform_morphing = 1;
    p.alpha1 = 0.2f;
    p.alpha2 = 0.015f;
    p.alpha3 = 0.2f;
    p.delta = 2.0f;
    p.T = 0.9f;
    p.minArea = 15.0f;
    return p;
}

constexpr GaussBGStatModelParams programGaussParams() {
    GaussBGStatModelParams p{};
    p.win_size = 2;
    p.n_gauss = 5;
    p.bg_threshold = 0.7;
    p.std_threshold = 3.5;
    p.minArea = 15.0;
    p.weight_init = 0.05;
    p.variance_init = 30.0;
    return p;
}

} // namespace bgm
