// Parameters of both models to and from a cv::FileStorage.
#include "bgmodels/params_io.h"

#include <type_traits>
#include <utility>

namespace bgm {
namespace detail {
namespace {

template <class T> void readField(const cv::FileNode& fn, const char* name, T& value) {
    const cv::FileNode field = fn[name];
    if (field.empty())
        return;
    if (!field.isInt() && !field.isReal())
        CV_Error(cv::Error::StsParseError,
                 cv::format("model parameters: %s is not a number", name));
    if constexpr (std::is_same_v<T, int>)
        value = static_cast<int>(field);
    else if constexpr (std::is_same_v<T, float>)
        value = static_cast<float>(field);
    else
        value = static_cast<double>(field);
}

} // namespace

void writeParams(cv::FileStorage& fs, const FGDStatModelParams& p) {
    fs << "name" << kFGDName;
    fs << "Lc" << p.Lc << "N1c" << p.N1c << "N2c" << p.N2c;
    fs << "Lcc" << p.Lcc << "N1cc" << p.N1cc << "N2cc" << p.N2cc;
    fs << "is_obj_without_holes" << p.is_obj_without_holes << "perform_morphing"
       << p.perform_morphing;
    fs << "alpha1" << p.alpha1 << "alpha2" << p.alpha2 << "alpha3" << p.alpha3;
    fs << "delta" << p.delta << "T" << p.T << "minArea" << p.minArea;
}

void writeParams(cv::FileStorage& fs, const GaussBGStatModelParams& p) {
    fs << "name" << kGaussianName;
    fs << "win_size" << p.win_size << "n_gauss" << p.n_gauss;
    fs << "bg_threshold" << p.bg_threshold << "std_threshold" << p.std_threshold;
    fs << "minArea" << p.minArea << "weight_init" << p.weight_init << "variance_init"
       << p.variance_init;
}

void readParams(const cv::FileNode& fn, FGDStatModelParams& p) {
    readField(fn, "Lc", p.Lc);
    readField(fn, "N1c", p.N1c);
    readField(fn, "N2c", p.N2c);
    readField(fn, "Lcc", p.Lcc);
    readField(fn, "N1cc", p.N1cc);
    readField(fn, "N2cc", p.N2cc);
    readField(fn, "is_obj_without_holes", p.is_obj_without_holes);
    readField(fn, "perform_morphing", p.perform_morphing);
    readField(fn, "alpha1", p.alpha1);
    readField(fn, "alpha2", p.alpha2);
    readField(fn, "alpha3", p.alpha3);
    readField(fn, "delta", p.delta);
    readField(fn, "T", p.T);
    readField(fn, "minArea", p.minArea);
}

void readParams(const cv::FileNode& fn, GaussBGStatModelParams& p) {
    readField(fn, "win_size", p.win_size);
    readField(fn, "n_gauss", p.n_gauss);
    readField(fn, "bg_threshold", p.bg_threshold);
    readField(fn, "std_threshold", p.std_threshold);
    readField(fn, "minArea", p.minArea);
    readField(fn, "weight_init", p.weight_init);
    readField(fn, "variance_init", p.variance_init);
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
