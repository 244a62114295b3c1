// Parameters of both models to and from a cv::FileStorage.
#include "bgmodels/params_io.h"

#include <climits>
#include <cmath>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "bgmodels/model_params.h"

namespace bgm {
namespace detail {
namespace {

template <class P>
void writeFields(cv::FileStorage& fs, const char* name, const P& p,
                 const std::vector<ParamField<P>>& fields) {
    fs << "name" << name;
    for (const ParamField<P>& f : fields)
        std::visit([&](auto m) { fs << f.info.name << p.*m; }, f.member);
}

template <class P>
void readFields(const cv::FileNode& fn, P& p, const std::vector<ParamField<P>>& fields) {
    for (const ParamField<P>& f : fields) {
        const cv::FileNode field = fn[f.info.name];
        if (field.empty())
            continue;
        if (!field.isInt() && !field.isReal())
            CV_Error(cv::Error::StsParseError,
                     cv::format("model parameters: %s is not a number", f.info.name));
        std::visit(
            [&](auto m) {
                using T = std::remove_reference_t<decltype(p.*m)>;
                if constexpr (std::is_same_v<T, int>) {
                    // A real number stands for an int only when it is one.
                    const double v = static_cast<double>(field);
                    if (field.isReal() && !(v == std::floor(v) && v >= INT_MIN && v <= INT_MAX))
                        CV_Error(cv::Error::StsParseError,
                                 cv::format("model parameters: %s must be an integer, got %g",
                                            f.info.name, v));
                    p.*m = field.isReal() ? static_cast<int>(v) : static_cast<int>(field);
                } else if constexpr (std::is_same_v<T, float>)
                    p.*m = static_cast<float>(field);
                else
                    p.*m = static_cast<double>(field);
            },
            f.member);
    }
}

} // namespace

void writeParams(cv::FileStorage& fs, const FGDStatModelParams& p) {
    writeFields(fs, kFGDName, p, fgdParamFields());
}

void writeParams(cv::FileStorage& fs, const GaussBGStatModelParams& p) {
    writeFields(fs, kGaussianName, p, gaussParamFields());
}

void readParams(const cv::FileNode& fn, FGDStatModelParams& p) {
    readFields(fn, p, fgdParamFields());
}

void readParams(const cv::FileNode& fn, GaussBGStatModelParams& p) {
    readFields(fn, p, gaussParamFields());
}

namespace {

class FGDWithParams final : public BGStatModel {
public:
    FGDWithParams(cv::Ptr<BGStatModel> model, const FGDStatModelParams& params, FGDFactory make,
                  std::function<void(const FGDStatModelParams&)> validate)
        : model_(std::move(model)), params_(params), make_(std::move(make)),
          validate_(std::move(validate)) {}

    void apply(cv::InputArray image, cv::OutputArray fgmask, double learningRate) override {
        if (restart_) {
            const cv::Mat frame = image.getMat();
            // Another size or type goes to the model as it is, which refuses it.
            if (frame.type() == CV_8UC3 && frame.size() == model_->foreground().size()) {
                model_ = make_(frame, params_);
                restart_ = false;
                if (fgmask.needed())
                    model_->foreground().copyTo(fgmask);
                return;
            }
        }
        model_->apply(image, fgmask, learningRate);
    }
    void getBackgroundImage(cv::OutputArray backgroundImage) const override {
        model_->getBackgroundImage(backgroundImage);
    }
    const cv::Mat& background() const override { return model_->background(); }
    const cv::Mat& foreground() const override { return model_->foreground(); }
    bool stateIsFinite() const override { return model_->stateIsFinite(); }
    std::size_t stateBytes() const override { return model_->stateBytes(); }

    cv::String getDefaultName() const override { return kFGDName; }
    void write(cv::FileStorage& fs) const override { writeParams(fs, params_); }
    void read(const cv::FileNode& fn) override {
        FGDStatModelParams p = params_;
        readParams(fn, p);
        validate_(p);
        params_ = p;
        restart_ = true;
    }

private:
    cv::Ptr<BGStatModel> model_;
    FGDStatModelParams params_;
    FGDFactory make_;
    std::function<void(const FGDStatModelParams&)> validate_;
    bool restart_ = false; // read() gave parameters that the next frame starts with
};

} // namespace

cv::Ptr<BGStatModel> withStoredParams(cv::Ptr<BGStatModel> model, const FGDStatModelParams& params,
                                      FGDFactory make,
                                      std::function<void(const FGDStatModelParams&)> validate) {
    return cv::makePtr<FGDWithParams>(std::move(model), params, std::move(make),
                                      std::move(validate));
}

} // namespace detail
} // namespace bgm
