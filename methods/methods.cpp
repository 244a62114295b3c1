// The method registry: the methods' tables, the parameter sets and the subtractors.
#include "methods/methods.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

#include <sys/stat.h>

#include <opencv2/bgsegm.hpp>

#include "bgmodels/params_io.h"
#include "bgmodels/program_params.h"

namespace methods {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

using T = ParamType;

// Ranges the OpenCV tables use.
const ParamRange kAtLeast0{0, kInf, false, false};
const ParamRange kAtLeast1{1, kInf, false, false};
const ParamRange kPositive{0, kInf, true, false};
const ParamRange kUnit{0, 1, false, false};     // [0, 1]
const ParamRange kUnitOpen0{0, 1, true, false}; // (0, 1]
const ParamRange kFlag{0, 1, false, false};
const ParamRange kGrey{0, 255, false, false};

Param param(const char* name, ParamType type, ParamRange range, double def, const char* help) {
    return {{name, type, range, help}, def};
}

template <class P>
std::vector<Param> ourParams(const std::vector<bgm::ParamField<P>>& fields, const P& defaults) {
    std::vector<Param> params;
    for (const bgm::ParamField<P>& f : fields)
        params.push_back({f.info, f.get(defaults)});
    return params;
}

template <class P>
P recordOf(const ParamSet& set, const std::vector<bgm::ParamField<P>>& fields, P record) {
    for (std::size_t i = 0; i < fields.size(); ++i)
        fields[i].set(record, set.value(i));
    return record;
}

// bgmodels' validation, as a ParamError without OpenCV's file and line.
template <class F> void asParamError(const char* method, F&& f) {
    try {
        f();
    } catch (const cv::Exception& e) {
        std::string what = e.err;
        const std::size_t colon = what.find(": ");
        if (colon != std::string::npos)
            what = what.substr(colon + 2);
        throw ParamError(std::string(method) + ": " + what);
    }
}

void checkNothing(const ParamSet&) {}

void checkFgd(const ParamSet& set) {
    asParamError("fgd", [&] { bgm::validateParams(set.fgd()); });
}
void checkGauss(const ParamSet& set) {
    asParamError("gmm", [&] { bgm::validateParams(set.gauss()); });
}

void requireNotAbove(const ParamSet& set, const char* method, const char* low, const char* high) {
    const ParamInfo& l = set.method().find(low)->info;
    const ParamInfo& h = set.method().find(high)->info;
    if (set.value(low) > set.value(high))
        throw ParamError(std::string(method) + ": " + low + " (" + valueText(l, set.value(low)) +
                         ") must not exceed " + high + " (" + valueText(h, set.value(high)) + ")");
}

void checkKnn(const ParamSet& set) {
    requireNotAbove(set, "knn", "nKNN", "nsamples");
}
void checkCnt(const ParamSet& set) {
    requireNotAbove(set, "cnt", "minPixelStability", "maxPixelStability");
}
void checkLsbp(const ParamSet& set) {
    requireNotAbove(set, "lsbp", "Tlower", "Tupper");
    requireNotAbove(set, "lsbp", "minCount", "nSamples");
}
void checkMog2(const ParamSet& set) {
    requireNotAbove(set, "mog2", "varMin", "varMax");
}

// ---- The project's models, started by their first frame ----

// A bgm model made from the first frame it is given. Until then it has no background and
// writes and reads its parameters; afterwards it is the model.
template <class P> class FirstFrameModel final : public bgm::BGStatModel {
public:
    using Factory = cv::Ptr<bgm::BGStatModel> (*)(const cv::Mat&, const P&);
    using Adjust = P (*)(const P&, cv::Size, const std::vector<std::string>&);

    FirstFrameModel(const P& params, Factory factory, const char* name, Adjust adjust,
                    std::vector<std::string> given)
        : params_(params), factory_(factory), name_(name), adjust_(adjust),
          given_(std::move(given)) {}

    void apply(cv::InputArray image, cv::OutputArray fgmask, double learningRate) override {
        if (model_) {
            model_->apply(image, fgmask, learningRate);
            return;
        }
        const cv::Mat frame = image.getMat();
        const P params = adjust_ ? adjust_(params_, frame.size(), given_) : params_;
        model_ = factory_(frame, params); // refuses a bad first frame, leaving this unstarted
        if (fgmask.needed())
            model_->foreground().copyTo(fgmask);
    }
    void getBackgroundImage(cv::OutputArray backgroundImage) const override {
        if (model_)
            model_->getBackgroundImage(backgroundImage);
        else
            backgroundImage.release();
    }
    const cv::Mat& background() const override { return model_ ? model_->background() : empty_; }
    const cv::Mat& foreground() const override { return model_ ? model_->foreground() : empty_; }
    bool stateIsFinite() const override { return !model_ || model_->stateIsFinite(); }
    std::size_t stateBytes() const override { return model_ ? model_->stateBytes() : 0; }

    cv::String getDefaultName() const override { return name_; }
    void write(cv::FileStorage& fs) const override {
        if (model_)
            model_->write(fs);
        else
            bgm::detail::writeParams(fs, params_);
    }
    void read(const cv::FileNode& fn) override {
        if (model_) {
            model_->read(fn);
            return;
        }
        P p = params_;
        bgm::detail::readParams(fn, p);
        bgm::validateParams(p);
        params_ = p;
    }

private:
    P params_;
    Factory factory_;
    const char* name_;
    Adjust adjust_;
    std::vector<std::string> given_;
    cv::Ptr<bgm::BGStatModel> model_;
    cv::Mat empty_;
};

cv::Ptr<cv::BackgroundSubtractor> createFgd(const ParamSet& set, const CreateOptions& options) {
    set.check();
    return cv::makePtr<FirstFrameModel<bgm::FGDStatModelParams>>(
        set.fgd(), &bgm::createFGDStatModel, bgm::detail::kFGDName,
        options.sizeRule ? &fgdForSize : nullptr, set.givenNames());
}

cv::Ptr<cv::BackgroundSubtractor> createGauss(const ParamSet& set, const CreateOptions&) {
    set.check();
    return cv::makePtr<FirstFrameModel<bgm::GaussBGStatModelParams>>(
        set.gauss(), &bgm::createGaussianBGModel, bgm::detail::kGaussianName, nullptr,
        std::vector<std::string>());
}

// ---- OpenCV's ----

// One of OpenCV's subtractors as the registry gives it: getBackgroundImage gives an empty
// picture before the first frame (MOG2's and KNN's read memory they have not allocated yet) and
// for the methods that have no background (MOG's and GMG's throw).
class Started final : public cv::BackgroundSubtractor {
public:
    Started(cv::Ptr<cv::BackgroundSubtractor> s, bool hasBackground)
        : s_(std::move(s)), hasBackground_(hasBackground) {}

    void apply(cv::InputArray image, cv::OutputArray fgmask, double learningRate) override {
        s_->apply(image, fgmask, learningRate);
        started_ = true;
    }
    void getBackgroundImage(cv::OutputArray backgroundImage) const override {
        if (started_ && hasBackground_)
            s_->getBackgroundImage(backgroundImage);
        else
            backgroundImage.release();
    }
    cv::String getDefaultName() const override { return s_->getDefaultName(); }
    void write(cv::FileStorage& fs) const override { s_->write(fs); }
    void read(const cv::FileNode& fn) override { s_->read(fn); }

private:
    cv::Ptr<cv::BackgroundSubtractor> s_;
    bool hasBackground_;
    bool started_ = false;
};

int asInt(double v) {
    return static_cast<int>(v);
}
float asFloat(double v) {
    return static_cast<float>(v);
}

cv::Ptr<cv::BackgroundSubtractor> createMog2(const ParamSet& s, const CreateOptions&) {
    s.check();
    auto m = cv::createBackgroundSubtractorMOG2(asInt(s.value("history")), s.value("varThreshold"),
                                                s.value("detectShadows") != 0);
    m->setNMixtures(asInt(s.value("nmixtures")));
    m->setBackgroundRatio(s.value("backgroundRatio"));
    m->setVarThresholdGen(s.value("varThresholdGen"));
    m->setVarInit(s.value("varInit"));
    m->setVarMin(s.value("varMin"));
    m->setVarMax(s.value("varMax"));
    m->setComplexityReductionThreshold(s.value("complexityReductionThreshold"));
    m->setShadowValue(asInt(s.value("shadowValue")));
    m->setShadowThreshold(s.value("shadowThreshold"));
    return cv::makePtr<Started>(m, true);
}

cv::Ptr<cv::BackgroundSubtractor> createKnn(const ParamSet& s, const CreateOptions&) {
    s.check();
    auto m = cv::createBackgroundSubtractorKNN(asInt(s.value("history")), s.value("dist2Threshold"),
                                               s.value("detectShadows") != 0);
    m->setNSamples(asInt(s.value("nsamples")));
    m->setkNNSamples(asInt(s.value("nKNN")));
    m->setShadowValue(asInt(s.value("shadowValue")));
    m->setShadowThreshold(s.value("shadowThreshold"));
    return cv::makePtr<Started>(m, true);
}

cv::Ptr<cv::BackgroundSubtractor> createCnt(const ParamSet& s, const CreateOptions&) {
    s.check();
    return cv::makePtr<Started>(cv::bgsegm::createBackgroundSubtractorCNT(
                                    asInt(s.value("minPixelStability")), s.value("useHistory") != 0,
                                    asInt(s.value("maxPixelStability")),
                                    s.value("isParallel") != 0),
                                true);
}

cv::Ptr<cv::BackgroundSubtractor> createMog(const ParamSet& s, const CreateOptions&) {
    s.check();
    return cv::makePtr<Started>(cv::bgsegm::createBackgroundSubtractorMOG(
                                    asInt(s.value("history")), asInt(s.value("nmixtures")),
                                    s.value("backgroundRatio"), s.value("noiseSigma")),
                                false);
}

cv::Ptr<cv::BackgroundSubtractor> createGsoc(const ParamSet& s, const CreateOptions&) {
    s.check();
    return cv::makePtr<Started>(
        cv::bgsegm::createBackgroundSubtractorGSOC(
            asInt(s.value("mc")), asInt(s.value("nSamples")), asFloat(s.value("replaceRate")),
            asFloat(s.value("propagationRate")), asInt(s.value("hitsThreshold")),
            asFloat(s.value("alpha")), asFloat(s.value("beta")),
            asFloat(s.value("blinkingSupressionDecay")),
            asFloat(s.value("blinkingSupressionMultiplier")),
            asFloat(s.value("noiseRemovalThresholdFacBG")),
            asFloat(s.value("noiseRemovalThresholdFacFG"))),
        true);
}

cv::Ptr<cv::BackgroundSubtractor> createLsbp(const ParamSet& s, const CreateOptions&) {
    s.check();
    return cv::makePtr<Started>(
        cv::bgsegm::createBackgroundSubtractorLSBP(
            asInt(s.value("mc")), asInt(s.value("nSamples")), asInt(s.value("LSBPRadius")),
            asFloat(s.value("Tlower")), asFloat(s.value("Tupper")), asFloat(s.value("Tinc")),
            asFloat(s.value("Tdec")), asFloat(s.value("Rscale")), asFloat(s.value("Rincdec")),
            asFloat(s.value("noiseRemovalThresholdFacBG")),
            asFloat(s.value("noiseRemovalThresholdFacFG")), asInt(s.value("LSBPthreshold")),
            asInt(s.value("minCount"))),
        true);
}

cv::Ptr<cv::BackgroundSubtractor> createGmg(const ParamSet& s, const CreateOptions&) {
    s.check();
    auto m = cv::bgsegm::createBackgroundSubtractorGMG(asInt(s.value("numFrames")),
                                                       s.value("decisionThreshold"));
    m->setMaxFeatures(asInt(s.value("maxFeatures")));
    m->setDefaultLearningRate(s.value("defaultLearningRate"));
    m->setQuantizationLevels(asInt(s.value("quantizationLevels")));
    m->setBackgroundPrior(s.value("backgroundPrior"));
    m->setSmoothingRadius(asInt(s.value("smoothingRadius")));
    m->setUpdateBackgroundModel(s.value("updateBackgroundModel") != 0);
    return cv::makePtr<Started>(m, false);
}

// OpenCV's write() stores these methods' parameters itself; the others' we store alike.
bool writesItself(const Method& m) {
    const std::string name = m.name;
    return name == "mog2" || name == "knn" || name == "mog" || name == "gmg";
}

std::vector<Method> makeTable() {
    const ParamRange motion{0, 1, false, false}; // LSBP_CAMERA_MOTION_COMPENSATION_NONE, _LK
    const ParamRange samples{1, 100, false, false};
    const bgm::FGDStatModelParams fgdDefaults = bgm::programFGDParams();
    const bgm::GaussBGStatModelParams gaussDefaults = bgm::programGaussParams();
    std::vector<Method> table;
    table.push_back({"fgd", "the program's FGD statistical model", bgm::detail::kFGDName,
                     bgm::detail::kFGDName, true, ourParams(bgm::fgdParamFields(), fgdDefaults),
                     &checkFgd, &createFgd});
    table.push_back({"gmm", "the program's Gaussian mixture", bgm::detail::kGaussianName,
                     bgm::detail::kGaussianName, true,
                     ourParams(bgm::gaussParamFields(), gaussDefaults), &checkGauss, &createGauss});
    table.push_back(
        {"mog2",
         "OpenCV's MOG2 (adaptive Gaussian mixture)",
         "BackgroundSubtractor.MOG2",
         "BackgroundSubtractor_MOG2",
         true,
         {
             param("history", T::Int, kAtLeast1, 500, "frames that make up the model"),
             param("nmixtures", T::Int, {1, 32, false, false}, 5, "components per pixel"),
             param("backgroundRatio", T::Double, kUnitOpen0, 0.9,
                   "weight of the components taken as background"),
             param("varThreshold", T::Double, kAtLeast0, 16,
                   "squared Mahalanobis distance that makes a pixel background"),
             param("varThresholdGen", T::Double, kAtLeast0, 9,
                   "squared distance that matches a pixel to a component"),
             param("varInit", T::Double, kPositive, 15, "variance of a new component"),
             param("varMin", T::Double, kPositive, 4, "smallest variance (at most varMax)"),
             param("varMax", T::Double, kPositive, 75, "largest variance"),
             param("complexityReductionThreshold", T::Double, kUnit, 0.05,
                   "prior that removes unneeded components (0: the standard algorithm)"),
             param("detectShadows", T::Flag, kFlag, 1, "mark shadows with shadowValue"),
             param("shadowValue", T::Int, kGrey, 127, "mask value of a shadow"),
             param("shadowThreshold", T::Double, kUnit, 0.5,
                   "how much darker a shadow may be than the background"),
         },
         &checkMog2,
         &createMog2});
    table.push_back(
        {"knn",
         "OpenCV's KNN (nearest neighbours)",
         "BackgroundSubtractor.KNN",
         "BackgroundSubtractor_KNN",
         true,
         {
             param("history", T::Int, kAtLeast1, 500, "frames that make up the model"),
             param("nsamples", T::Int, samples, 7, "samples kept per pixel"),
             param("nKNN", T::Int, samples, 2,
                   "neighbours within dist2Threshold that make a pixel background (at most "
                   "nsamples)"),
             param("dist2Threshold", T::Double, kPositive, 400,
                   "squared distance that makes a sample a neighbour"),
             param("detectShadows", T::Flag, kFlag, 1, "mark shadows with shadowValue"),
             param("shadowValue", T::Int, kGrey, 127, "mask value of a shadow"),
             param("shadowThreshold", T::Double, kUnit, 0.5,
                   "how much darker a shadow may be than the background"),
         },
         &checkKnn,
         &createKnn});
    table.push_back(
        {"cnt",
         "OpenCV's CNT (bgsegm)",
         "BackgroundSubtractor.CNT",
         "BackgroundSubtractor_CNT",
         true,
         {
             param("minPixelStability", T::Int, kAtLeast1, 15,
                   "frames of one colour that make a pixel stable (at most maxPixelStability)"),
             param("useHistory", T::Flag, kFlag, 1, "credit a pixel for being stable long"),
             param("maxPixelStability", T::Int, kAtLeast1, 15 * 60,
                   "largest credit of a pixel, in frames"),
             param("isParallel", T::Flag, kFlag, 1, "run on several threads"),
         },
         &checkCnt,
         &createCnt});
    table.push_back(
        {"mog",
         "OpenCV's MOG (bgsegm)",
         "",
         "BackgroundSubtractor_MOG",
         false,
         {
             param("history", T::Int, kAtLeast1, 200, "frames that make up the model"),
             param("nmixtures", T::Int, {1, 8, false, false}, 5, "components per pixel"),
             param("backgroundRatio", T::Double, kUnitOpen0, 0.7,
                   "weight of the components taken as background"),
             param("noiseSigma", T::Double, kAtLeast0, 0,
                   "noise strength, in grey levels (0: automatic)"),
         },
         &checkNothing,
         &createMog});
    table.push_back(
        {"gsoc",
         "OpenCV's GSOC (bgsegm)",
         "BackgroundSubtractor.GSOC",
         "BackgroundSubtractor_GSOC",
         true,
         {
             param("mc", T::Int, motion, 0, "camera motion compensation (0: none, 1: LK)"),
             param("nSamples", T::Int, samples, 20, "samples kept per pixel"),
             param("replaceRate", T::Float, kUnit, 0.003f,
                   "probability of replacing an old sample: how fast the model learns"),
             param("propagationRate", T::Float, kUnit, 0.01f,
                   "probability of propagating to neighbours"),
             param("hitsThreshold", T::Int, kAtLeast0, 32,
                   "hits a sample needs before it may be replaced"),
             param("alpha", T::Float, kAtLeast0, 0.01f, "scale coefficient of the threshold"),
             param("beta", T::Float, kAtLeast0, 0.0022f, "bias coefficient of the threshold"),
             param("blinkingSupressionDecay", T::Float, kUnit, 0.1f,
                   "decay factor of the blinking suppression"),
             param("blinkingSupressionMultiplier", T::Float, kAtLeast0, 0.1f,
                   "multiplier of the blinking suppression"),
             param("noiseRemovalThresholdFacBG", T::Float, kUnit, 0.0004f,
                   "strength of the noise removal for background points"),
             param("noiseRemovalThresholdFacFG", T::Float, kUnit, 0.0008f,
                   "strength of the noise removal for foreground points"),
         },
         &checkNothing,
         &createGsoc});
    table.push_back(
        {"lsbp",
         "OpenCV's LSBP (bgsegm)",
         "BackgroundSubtractor.LSBP",
         "BackgroundSubtractor_LSBP",
         true,
         {
             param("mc", T::Int, motion, 0, "camera motion compensation (0: none, 1: LK)"),
             param("nSamples", T::Int, samples, 20, "samples kept per pixel"),
             param("LSBPRadius", T::Int, {1, 64, false, false}, 16,
                   "radius of the LSBP descriptor, in pixels"),
             param("Tlower", T::Float, kPositive, 2.0f, "lower bound of the T values"),
             param("Tupper", T::Float, kPositive, 32.0f, "upper bound of the T values"),
             param("Tinc", T::Float, kAtLeast0, 1.0f, "increase step of the T values"),
             param("Tdec", T::Float, kAtLeast0, 0.05f, "decrease step of the T values"),
             param("Rscale", T::Float, kPositive, 10.0f, "scale coefficient of the thresholds"),
             param("Rincdec", T::Float, kAtLeast0, 0.005f,
                   "increase and decrease step of the thresholds"),
             param("noiseRemovalThresholdFacBG", T::Float, kUnit, 0.0004f,
                   "strength of the noise removal for background points"),
             param("noiseRemovalThresholdFacFG", T::Float, kUnit, 0.0008f,
                   "strength of the noise removal for foreground points"),
             param("LSBPthreshold", T::Int, {0, 32, false, false}, 8,
                   "threshold of the LSBP binary string"),
             param("minCount", T::Int, samples, 2,
                   "matches that make a pixel background (at most nSamples)"),
         },
         &checkLsbp,
         &createLsbp});
    table.push_back(
        {"gmg",
         "OpenCV's GMG (bgsegm)",
         "BackgroundSubtractor.GMG",
         "BackgroundSubtractor_GMG",
         false,
         {
             param("maxFeatures", T::Int, {1, 1024, false, false}, 64, "features kept per pixel"),
             param("defaultLearningRate", T::Double, kUnit, 0.025, "learning rate"),
             param("numFrames", T::Int, kAtLeast1, 120,
                   "frames that initialise the model (empty masks until then)"),
             param("quantizationLevels", T::Int, {1, 256, false, false}, 16,
                   "quantisation levels per colour channel"),
             param("backgroundPrior", T::Double, kUnit, 0.8, "prior probability of background"),
             param("decisionThreshold", T::Double, kUnit, 0.8,
                   "posterior above which a pixel is foreground"),
             param("smoothingRadius", T::Int, {0, 64, false, false}, 7,
                   "radius of the mask's median filter"),
             param("updateBackgroundModel", T::Flag, kFlag, 1, "learn after the initialisation"),
         },
         &checkNothing,
         &createGmg});
    return table;
}

bool parseInt(const std::string& text, double& value) {
    long long v = 0;
    const char* end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, v);
    if (r.ec == std::errc::result_out_of_range && r.ptr == end) {
        value = text[0] == '-' ? -kInf : kInf; // refused by the range, saying so
        return true;
    }
    if (r.ec != std::errc() || r.ptr != end || text.empty())
        return false;
    value = static_cast<double>(v);
    return true;
}

bool parseReal(const std::string& text, double& value) {
    if (text.empty())
        return false;
    const char* end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, value, std::chars_format::general);
    if (r.ptr != end)
        return false;
    if (r.ec == std::errc::result_out_of_range)
        value = text[0] == '-' ? -kInf : kInf;
    else if (r.ec != std::errc())
        return false;
    return true;
}

std::string lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

const char* typeName(ParamType type) {
    switch (type) {
    case T::Int:
        return "int";
    case T::Flag:
        return "flag";
    case T::Float:
        return "float";
    case T::Double:
        return "double";
    }
    return "?";
}

// "in 1..256", "at least 1", ... as bgmodels' messages say it.
std::string rangeText(const ParamInfo& info) {
    std::string t = info.range.text(info.type);
    if (info.type == T::Flag)
        t += " (or true, false)";
    return t;
}

std::string quoted(const std::string& s) {
    return "'" + s + "'";
}

std::string fileKindError(const std::string& where, const std::string& what) {
    return where + ": " + what;
}

} // namespace

const Param* Method::find(const std::string& param) const {
    for (const Param& p : params)
        if (param == p.info.name)
            return &p;
    return nullptr;
}

std::string Method::paramNames() const {
    std::string names;
    for (const Param& p : params)
        names += (names.empty() ? "" : ", ") + std::string(p.info.name);
    return names;
}

const std::vector<Method>& methodTable() {
    static const std::vector<Method> table = makeTable();
    return table;
}

std::string methodNames() {
    std::string names;
    for (const Method& m : methodTable())
        names += (names.empty() ? "" : ", ") + std::string(m.name);
    return names;
}

const Method* lookupMethod(const std::string& name) {
    for (const Method& m : methodTable())
        if (name == m.name)
            return &m;
    return nullptr;
}

const Method& findMethod(const std::string& name) {
    if (const Method* m = lookupMethod(name))
        return *m;
    throw ParamError("unknown method " + quoted(name) + "; the methods are " + methodNames());
}

std::string valueText(const ParamInfo& info, double value) {
    char text[64];
    switch (info.type) {
    case T::Int:
    case T::Flag:
        return std::to_string(static_cast<long long>(value));
    case T::Float: {
        const auto end = std::to_chars(text, text + sizeof text, static_cast<float>(value)).ptr;
        return std::string(text, end);
    }
    case T::Double: {
        const auto end = std::to_chars(text, text + sizeof text, value).ptr;
        return std::string(text, end);
    }
    }
    return "?";
}

std::string paramsHelp(const Method& method) {
    std::size_t width = 0;
    for (const Param& p : method.params)
        width = std::max(width, std::string(p.info.name).size());
    std::string text;
    for (const Param& p : method.params) {
        std::string name = p.info.name;
        name.resize(width, ' ');
        text += "  " + name + "  " + typeName(p.info.type) + " " + rangeText(p.info) +
                " (default " + valueText(p.info, p.defaultValue) + "): " + p.info.help + "\n";
    }
    return text;
}

// ---- ParamSet ----

ParamSet::ParamSet(const Method& method) : method_(&method) {
    for (const Param& p : method.params)
        values_.push_back(p.defaultValue);
    given_.assign(values_.size(), false);
}

void ParamSet::assign(const std::string& assignment) {
    const std::size_t eq = assignment.find('=');
    if (eq == std::string::npos || eq == 0)
        throw ParamError(quoted(assignment) + " is not NAME=VALUE (" + method_->name +
                         "'s parameters are " + method_->paramNames() + ")");
    set(assignment.substr(0, eq), assignment.substr(eq + 1));
}

void ParamSet::set(const std::string& name, const std::string& text) {
    const Param* p = method_->find(name);
    if (p == nullptr)
        throw ParamError(std::string(method_->name) + " has no parameter " + quoted(name) +
                         "; its parameters are " + method_->paramNames());
    double v = 0;
    bool ok = false;
    switch (p->info.type) {
    case T::Int:
        ok = parseInt(text, v);
        break;
    case T::Flag: {
        const std::string t = lower(text);
        ok = t == "0" || t == "1" || t == "true" || t == "false";
        v = (t == "1" || t == "true") ? 1 : 0;
        break;
    }
    case T::Float:
    case T::Double:
        ok = parseReal(text, v);
        break;
    }
    if (!ok)
        throw ParamError(std::string(method_->name) + ": " + name + " must be " +
                         (p->info.type == T::Int    ? "an integer "
                          : p->info.type == T::Flag ? ""
                                                    : "a number ") +
                         rangeText(p->info) + ", got " + quoted(text));
    setValue(name, v, &text);
}

void ParamSet::setNumber(const std::string& name, double v) {
    setValue(name, v, nullptr);
}

void ParamSet::setValue(const std::string& name, double v, const std::string* text) {
    const Param* p = method_->find(name);
    if (p == nullptr)
        throw ParamError(std::string(method_->name) + " has no parameter " + quoted(name) +
                         "; its parameters are " + method_->paramNames());
    const bool integral = p->info.type == T::Int || p->info.type == T::Flag;
    if (integral && std::isfinite(v) && v != std::floor(v))
        throw ParamError(std::string(method_->name) + ": " + name + " must be an integer " +
                         rangeText(p->info) + ", got " + valueText({"", T::Double, {}, ""}, v));
    if (p->info.type == T::Float)
        v = static_cast<float>(v);
    // Integers are ints, whatever the range says beyond.
    const bool fitsInt =
        v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max();
    const bool inRange = p->info.range.contains(v);
    if (!inRange || (integral && !fitsInt)) {
        const std::string got = text != nullptr ? *text
                                : !std::isfinite(v) || std::fabs(v) > 2e9
                                    ? valueText({"", T::Double, {}, ""}, v)
                                    : valueText(p->info, v);
        const std::string must =
            inRange ? "at most " + std::to_string(std::numeric_limits<int>::max()) + " (an int)"
                    : rangeText(p->info);
        throw ParamError(std::string(method_->name) + ": " + name + " must be " + must + ", got " +
                         got);
    }
    const std::size_t i = static_cast<std::size_t>(p - method_->params.data());
    values_[i] = v;
    given_[i] = true;
}

double ParamSet::value(const std::string& name) const {
    const Param* p = method_->find(name);
    CV_Assert(p != nullptr);
    return values_[static_cast<std::size_t>(p - method_->params.data())];
}

bool ParamSet::given(const std::string& name) const {
    const Param* p = method_->find(name);
    return p != nullptr && given_[static_cast<std::size_t>(p - method_->params.data())];
}

std::vector<std::string> ParamSet::givenNames() const {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < given_.size(); ++i)
        if (given_[i])
            names.emplace_back(method_->params[i].info.name);
    return names;
}

void ParamSet::check() const {
    method_->checkSet(*this);
}

void ParamSet::readFile(const std::string& path) {
    // A FIFO or a device would block the open or never end: only regular files are read.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        throw ParamError(quoted(path) + ": is not a regular file");
    // Opened once by hand first: the system's reason, and no log line of OpenCV's.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        throw ParamError(quoted(path) + ": cannot be opened (" + std::strerror(errno) + ")");
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
        text.append(buffer, n);
        if (text.size() > (std::size_t(1) << 20)) {
            std::fclose(file);
            throw ParamError(quoted(path) + ": not a parameter file (over 1 MB)");
        }
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed)
        throw ParamError(quoted(path) + ": cannot be read");
    readText(text, quoted(path));
}

void ParamSet::readText(const std::string& text, const std::string& where) {
    cv::FileStorage fs;
    try {
        fs.open(text, cv::FileStorage::READ | cv::FileStorage::MEMORY);
    } catch (const cv::Exception& e) {
        throw ParamError(where + ": not a parameter file (" + e.err + ")");
    }
    if (!fs.isOpened())
        throw ParamError(where + ": not a parameter file");
    readNode(fs.getFirstTopLevelNode(), where);
}

void ParamSet::readNode(const cv::FileNode& node, const std::string& where) {
    if (!node.isMap())
        throw ParamError(
            fileKindError(where, std::string("holds no parameters of ") + method_->name));
    const cv::FileNode nameNode = node["name"];
    if (!nameNode.empty()) {
        const std::string stored = nameNode.isString() ? nameNode.string() : std::string("?");
        if (!stored.empty() && stored != method_->storedName) {
            std::string whose = quoted(stored);
            for (const Method& m : methodTable())
                if (stored == m.storedName)
                    whose = m.name;
            throw ParamError(fileKindError(where, "holds the parameters of " + whose + ", not of " +
                                                      method_->name));
        }
    }
    ParamSet next = *this;
    for (const cv::FileNode& field : node) {
        const std::string key = field.name();
        if (key == "name" || key == "format")
            continue;
        if (method_->find(key) == nullptr)
            throw ParamError(fileKindError(
                where, std::string(method_->name) + " has no parameter " + quoted(key) +
                           "; its parameters are " + method_->paramNames()));
        if (!field.isInt() && !field.isReal())
            throw ParamError(fileKindError(where, key + " is not a number"));
        try {
            next.setNumber(key, field.isInt() ? static_cast<double>(static_cast<int>(field))
                                              : static_cast<double>(field));
        } catch (const ParamError& e) {
            throw ParamError(fileKindError(where, e.what()));
        }
    }
    try {
        next.check();
    } catch (const ParamError& e) {
        throw ParamError(fileKindError(where, e.what()));
    }
    *this = std::move(next);
}

void ParamSet::write(cv::FileStorage& fs) const {
    const std::string name = method_->name;
    if (name == "fgd") {
        fs << method_->nodeName << "{";
        bgm::detail::writeParams(fs, fgd());
        fs << "}";
        return;
    }
    if (name == "gmm") {
        fs << method_->nodeName << "{";
        bgm::detail::writeParams(fs, gauss());
        fs << "}";
        return;
    }
    fs << method_->nodeName << "{";
    if (writesItself(*method_)) {
        create()->write(fs);
    } else {
        fs << "name" << method_->storedName;
        for (std::size_t i = 0; i < values_.size(); ++i) {
            const ParamInfo& info = method_->params[i].info;
            if (info.type == T::Int || info.type == T::Flag)
                fs << info.name << static_cast<int>(values_[i]);
            else if (info.type == T::Float)
                fs << info.name << static_cast<float>(values_[i]);
            else
                fs << info.name << values_[i];
        }
    }
    fs << "}";
}

void ParamSet::writeFile(const std::string& path) const {
    cv::FileStorage fs;
    try {
        if (!fs.open(path, cv::FileStorage::WRITE))
            throw ParamError(quoted(path) + ": cannot be written");
        write(fs);
        fs.release();
    } catch (const cv::Exception& e) {
        throw ParamError(quoted(path) + ": cannot be written (" + e.err + ")");
    }
}

std::string ParamSet::text(bool json) const {
    cv::FileStorage fs(json ? ".json" : ".yml", cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
    write(fs);
    return fs.releaseAndGetString();
}

cv::Ptr<cv::BackgroundSubtractor> ParamSet::create(const CreateOptions& options) const {
    return method_->create(*this, options);
}

bgm::FGDStatModelParams ParamSet::fgd() const {
    CV_Assert(std::string(method_->name) == "fgd");
    return recordOf(*this, bgm::fgdParamFields(), bgm::programFGDParams());
}

bgm::GaussBGStatModelParams ParamSet::gauss() const {
    CV_Assert(std::string(method_->name) == "gmm");
    return recordOf(*this, bgm::gaussParamFields(), bgm::programGaussParams());
}

bgm::FGDStatModelParams fgdForSize(const bgm::FGDStatModelParams& params, cv::Size size,
                                   const std::vector<std::string>& given) {
    auto isGiven = [&given](const char* name) {
        return std::find(given.begin(), given.end(), name) != given.end();
    };
    // Smaller pictures only: above 640 x 480 the program's values stay.
    const double area = static_cast<double>(size.width) * size.height;
    const double s2 = std::min(1.0, area / (640.0 * 480.0));
    bgm::FGDStatModelParams p = params;
    if (!isGiven("perform_morphing"))
        p.perform_morphing =
            std::min(bgm::kMaxMorphIterations,
                     static_cast<int>(std::floor(params.perform_morphing * std::sqrt(s2) + 1e-9)));
    if (!isGiven("minArea"))
        p.minArea = static_cast<float>(params.minArea * s2);
    return p;
}

} // namespace methods
