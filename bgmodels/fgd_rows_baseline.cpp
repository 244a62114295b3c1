// The FGD model's per-pixel steps for every processor.
#include "bgmodels/fgd_rows.h"
