// What a file building the FGD model for a wider instruction set includes before its target
// pragma (see fgd_avx2.cpp). All of it stays built for every processor: templates that other
// files instantiate too must not come out of such a file in the wider form, where the linker
// could keep them for the whole program.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <immintrin.h>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>

#include "bgmodels/bgmodels.h"
#include "bgmodels/common.h"
#include "bgmodels/fgd_tables.h"
