// The models' parameter tables and their validation.
#include "bgmodels/model_params.h"

#include <cmath>
#include <limits>

#include <opencv2/core.hpp>

namespace bgm {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Largest entry count of a table: its in-use count is kept in one byte.
constexpr int kMaxTableEntries = 255;

std::string number(double v) {
    return cv::format("%g", v);
}

template <class P>
void checkRanges(const P& p, const std::vector<ParamField<P>>& fields, const char* who) {
    for (const ParamField<P>& f : fields) {
        const double v = f.get(p);
        if (f.info.range.contains(v))
            continue;
        const bool integral = f.info.type == ParamType::Int || f.info.type == ParamType::Flag;
        CV_Error(cv::Error::StsOutOfRange,
                 cv::format("%s: %s must be %s, got %s", who, f.info.name,
                            f.info.range.text(f.info.type).c_str(),
                            integral ? cv::format("%d", static_cast<int>(v)).c_str()
                                     : number(v).c_str()));
    }
}

[[noreturn]] void fail(const char* who, const std::string& what) {
    CV_Error(cv::Error::StsOutOfRange, std::string(who) + ": " + what);
}

// The state is single precision: the parameters must also be finite as floats.
bool finiteAsFloat(double v) {
    return std::isfinite(static_cast<float>(v));
}

} // namespace

template <class P> double ParamField<P>::get(const P& p) const {
    if (const auto* m = std::get_if<int P::*>(&member))
        return p.**m;
    if (const auto* m = std::get_if<float P::*>(&member))
        return p.**m;
    return p.*std::get<double P::*>(member);
}

template <class P> void ParamField<P>::set(P& p, double v) const {
    if (const auto* m = std::get_if<int P::*>(&member))
        p.** m = static_cast<int>(v);
    else if (const auto* m = std::get_if<float P::*>(&member))
        p.** m = static_cast<float>(v);
    else
        p.*std::get<double P::*>(member) = v;
}

template struct ParamField<FGDStatModelParams>;
template struct ParamField<GaussBGStatModelParams>;

bool ParamRange::contains(double v) const {
    if (std::isnan(v) || std::isinf(v))
        return false;
    if (minExclusive ? !(v > min) : !(v >= min))
        return false;
    return maxExclusive ? v < max : v <= max;
}

std::string ParamRange::text(ParamType type) const {
    const bool hasMin = std::isfinite(min), hasMax = std::isfinite(max);
    if (type == ParamType::Flag)
        return "0 or 1";
    if (type == ParamType::Int) {
        if (hasMin && hasMax)
            return "in " + number(min) + ".." + number(max);
        if (hasMin)
            return "at least " + number(min);
        return hasMax ? "at most " + number(max) : "an int";
    }
    if (hasMin && hasMax)
        return std::string("in ") + (minExclusive ? "(" : "[") + number(min) + ", " + number(max) +
               (maxExclusive ? ")" : "]");
    if (hasMin && min == 0)
        return minExclusive ? "positive and finite" : "non-negative and finite";
    if (hasMin)
        return std::string(minExclusive ? "greater than " : "at least ") + number(min) +
               " and finite";
    return "finite";
}

const std::vector<ParamField<FGDStatModelParams>>& fgdParamFields() {
    using P = FGDStatModelParams;
    using T = ParamType;
    const ParamRange levels{1, 256, false, false};
    const ParamRange entries{1, kMaxTableEntries, false, false};
    const ParamRange rate{0, 1, true, false};
    static const std::vector<ParamField<P>> fields = {
        {{"Lc", T::Int, levels, "quantisation levels of a colour feature"}, &P::Lc},
        {{"N1c", T::Int, entries, "colour table entries used for classification (at most N2c)"},
         &P::N1c},
        {{"N2c", T::Int, entries, "colour table entries kept"}, &P::N2c},
        {{"Lcc", T::Int, levels, "quantisation levels of a co-occurrence feature"}, &P::Lcc},
        {{"N1cc", T::Int, entries,
          "co-occurrence table entries used for classification (at most N2cc)"},
         &P::N1cc},
        {{"N2cc", T::Int, entries, "co-occurrence table entries kept"}, &P::N2cc},
        {{"is_obj_without_holes", T::Flag, {0, 1, false, false}, "fill the holes of found objects"},
         &P::is_obj_without_holes},
        {{"perform_morphing",
          T::Int,
          {0, kMaxMorphIterations, false, false},
          "iterations of the mask's opening and closing (0: none)"},
         &P::perform_morphing},
        {{"alpha1", T::Float, rate, "learning rate of the reference background"}, &P::alpha1},
        {{"alpha2", T::Float, rate, "learning rate of the statistics once trained"}, &P::alpha2},
        {{"alpha3", T::Float, rate, "learning rate of the statistics while training"}, &P::alpha3},
        {{"delta", T::Float, {0, kInf, false, false}, "match tolerance, in quantisation steps"},
         &P::delta},
        {{"T", T::Float, {0, kInf, true, false}, "probability mass that makes a table trained"},
         &P::T},
        {{"minArea",
          T::Float,
          {0, kInf, false, false},
          "smallest kept object: bounding-box area in pixels"},
         &P::minArea},
    };
    return fields;
}

const std::vector<ParamField<GaussBGStatModelParams>>& gaussParamFields() {
    using P = GaussBGStatModelParams;
    using T = ParamType;
    static const std::vector<ParamField<P>> fields = {
        {{"win_size", T::Int, {1, kInf, false, false}, "learning window L, in frames"},
         &P::win_size},
        {{"n_gauss", T::Int, {1, kMaxGaussians, false, false}, "components per pixel"},
         &P::n_gauss},
        {{"bg_threshold",
          T::Double,
          {0, 1, true, false},
          "cumulative weight of the background components"},
         &P::bg_threshold},
        {{"std_threshold",
          T::Double,
          {0, kInf, true, false},
          "match distance, in standard deviations"},
         &P::std_threshold},
        {{"minArea",
          T::Double,
          {0, kInf, false, false},
          "smallest kept object: bounding-box area in pixels"},
         &P::minArea},
        {{"weight_init", T::Double, {0, 1, true, false}, "weight of a new component"},
         &P::weight_init},
        {{"variance_init", T::Double, {0, kInf, true, false}, "variance of a new component"},
         &P::variance_init},
    };
    return fields;
}

void validateParams(const FGDStatModelParams& p) {
    const char* who = "FGD";
    checkRanges(p, fgdParamFields(), who);
    if (p.N1c > p.N2c)
        fail(who, cv::format("N1c (%d) must not exceed N2c (%d)", p.N1c, p.N2c));
    if (p.N1cc > p.N2cc)
        fail(who, cv::format("N1cc (%d) must not exceed N2cc (%d)", p.N1cc, p.N2cc));
}

void validateParams(const GaussBGStatModelParams& p) {
    const char* who = "Gaussian mixture";
    checkRanges(p, gaussParamFields(), who);
    // These go into the single-precision state: a value that rounds to 0 or overflows there is
    // refused.
    if (!finiteAsFloat(p.std_threshold * p.std_threshold))
        fail(who, cv::format("std_threshold must be positive and finite, got %g", p.std_threshold));
    if (!(static_cast<float>(p.weight_init) > 0))
        fail(who, cv::format("weight_init must be in (0, 1] and positive as a float, got %g",
                             p.weight_init));
    if (!(static_cast<float>(p.variance_init) > 0 && finiteAsFloat(p.variance_init)))
        fail(who, cv::format("variance_init must be positive and finite as a float, got %g",
                             p.variance_init));
}

} // namespace bgm
