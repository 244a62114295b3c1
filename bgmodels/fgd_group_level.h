// This code level's group updates as GroupKernels (see fgd_group_at.h), for the tests. Included
// by fgd_rows.h, which is built once per level.
#pragma once

#include <cstdint>

#include "bgmodels/fgd/rule.h"
#include "bgmodels/fgd_group_at.h"

namespace bgm {
namespace detail {
inline namespace BGR_SIMD_LEVEL {

template <int D> const GroupKernels<D>& levelGroupKernels() {
#if CV_SIMD128
    static const GroupKernels<D> kernels{
        [](const std::uint8_t* b, const std::uint8_t* i, float alpha1, std::uint8_t* out) {
            cv::v_store(out, blend16(cv::v_load(b), cv::v_load(i), alpha1));
        },
        &decayGroup<D>, &bestMatchGroup<D>, &finishGroup<D>};
#else
    static const GroupKernels<D> kernels{};
#endif
    return kernels;
}
template const GroupKernels<3>& levelGroupKernels<3>();
template const GroupKernels<6>& levelGroupKernels<6>();

} // namespace BGR_SIMD_LEVEL
} // namespace detail
} // namespace bgm
