// The models' parameters, named once: for each field of FGDStatModelParams and
// GaussBGStatModelParams its name (as the records, save() and the Python keywords spell it), its
// type, its valid range and a line of help. The models' validation, their read() and write(),
// the method registry (methods/) and the Python module all read these tables; the defaults are
// the program's sets (program_params.h).
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "bgmodels/bgmodels.h"

namespace bgm {

enum class ParamType {
    Int,   // any int in the range
    Flag,  // an int that is 0 (off) or 1 (on)
    Float, // a finite float in the range
    Double // a finite double in the range
};

// The range of one parameter. An end that is infinite is no bound; real numbers must also be
// finite. Integers are inclusive at both ends.
struct ParamRange {
    double min, max;
    bool minExclusive, maxExclusive;

    bool contains(double v) const;
    // What a value must be, as the messages say it: "in 1..256", "at least 1", "in (0, 1]",
    // "positive and finite", "non-negative and finite", "0 or 1".
    std::string text(ParamType type) const;
};

// One parameter, without its owner's type: what a registry, a help text or a docstring needs.
struct ParamInfo {
    const char* name;
    ParamType type;
    ParamRange range;
    const char* help;
};

// One field of a parameter record P.
template <class P> struct ParamField {
    ParamInfo info;
    std::variant<int P::*, float P::*, double P::*> member;

    double get(const P& p) const;
    // v must be of the field's type (an integer for Int and Flag, a float's value for Float).
    void set(P& p, double v) const;
};

// The fields in the records' order.
const std::vector<ParamField<FGDStatModelParams>>& fgdParamFields();
const std::vector<ParamField<GaussBGStatModelParams>>& gaussParamFields();

// The longest opening-and-closing a user can ask for: each iteration costs about 30 us a frame
// at 640 x 480, and 100 remove every object narrower than 200 pixels.
constexpr int kMaxMorphIterations = 100;

// Throw cv::Exception (StsOutOfRange) naming the first field that is out of its range or
// breaks a rule between fields, as "FGD: Lc must be in 1..256, got 0" and
// "Gaussian mixture: n_gauss must be in 1..16, got 17".
void validateParams(const FGDStatModelParams& p);
void validateParams(const GaussBGStatModelParams& p);

} // namespace bgm
