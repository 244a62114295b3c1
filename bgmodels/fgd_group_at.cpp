// The group updates of each code level, for the tests (see fgd_group_at.h).
#include "bgmodels/fgd_group_at.h"

#include <opencv2/core.hpp>

namespace bgm {
namespace detail {

inline namespace baseline {
template <int D> const GroupKernels<D>& levelGroupKernels();
} // namespace baseline
#if defined(BGR_FGD_AVX2)
inline namespace avx2 {
template <int D> const GroupKernels<D>& levelGroupKernels();
} // namespace avx2
#endif
#if defined(BGR_FGD_AVX512)
inline namespace avx512 {
template <int D> const GroupKernels<D>& levelGroupKernels();
} // namespace avx512
#endif

template <int D> const GroupKernels<D>& groupKernelsAt(CodeLevel level) {
    requireLevel(level);
    switch (level) {
#if defined(BGR_FGD_AVX2)
    case CodeLevel::avx2:
        return avx2::levelGroupKernels<D>();
#endif
#if defined(BGR_FGD_AVX512)
    case CodeLevel::avx512:
        return avx512::levelGroupKernels<D>();
#endif
    default:
        return baseline::levelGroupKernels<D>();
    }
}
template const GroupKernels<3>& groupKernelsAt<3>(CodeLevel level);
template const GroupKernels<6>& groupKernelsAt<6>(CodeLevel level);

} // namespace detail
} // namespace bgm
