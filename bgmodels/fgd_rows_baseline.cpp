// The FGD model's per-pixel steps for every processor.
#include "bgmodels/fgd/kernel.simd.hpp"
