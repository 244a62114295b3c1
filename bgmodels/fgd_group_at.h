// The group updates of fgd_group.h with the code of a given level, for the tests: every level's
// lanes are checked against the lane-by-lane rule, not only the test's own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bgmodels/fgd/levels.h"
#include "bgmodels/fgd/tables.h"

namespace bgm {
namespace detail {

// One level's decayGroup, bestMatchGroup and finishGroup for tables of kind D, and blend16 over
// sixteen bytes at b and i into out. Null where the build has no group form.
template <int D> struct GroupKernels {
    void (*blend16)(const std::uint8_t* b, const std::uint8_t* i, float alpha1, std::uint8_t* out);
    void (*decayGroup)(GroupTables<D>& t, TableState& st, std::size_t g, std::size_t i0,
                       const std::uint8_t* active, int n1, const Rate& rTrained,
                       const Rate& rTraining);
    void (*bestMatchGroup)(GroupTables<D>& t, std::size_t g, const std::uint8_t* counts,
                           const std::uint8_t* feat, int tol, std::uint8_t* best);
    int (*finishGroup)(GroupTables<D>& t, TableState& st, std::size_t g, std::size_t i0,
                       const TableParams& p, const std::uint8_t* active, const std::uint8_t* best,
                       const std::uint8_t* feat, const std::uint8_t* bg, const Rate& rT,
                       const Rate& rU);
};

// The group updates of the given level, which must be one of fgdCodeLevels(); D is 3 or 6.
template <int D> const GroupKernels<D>& groupKernelsAt(CodeLevel level);

} // namespace detail
} // namespace bgm
