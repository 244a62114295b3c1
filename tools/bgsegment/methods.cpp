#include "tools/bgsegment/methods.h"

#include <opencv2/bgsegm.hpp>
#include <opencv2/video/background_segm.hpp>

#include "app/stages.h"
#include "bgmodels/bgmodels.h"

namespace bgseg {

namespace {

// The program's statistical models: the first frame goes to the factory, with the program's
// parameters.
class StatModelMethod final : public Method {
public:
    explicit StatModelMethod(bool gaussian) : gaussian_(gaussian) {}

    void start(const cv::Mat& first) override {
        model_ = gaussian_ ? bgm::createGaussianBGModel(first, kGaussParams)
                           : bgm::createFGDStatModel(first, kFGDParams);
    }
    void update(const cv::Mat& frame, cv::Mat& mask) override { model_->apply(frame, mask); }

private:
    bool gaussian_;
    cv::Ptr<bgm::BGStatModel> model_;
};

// The program's running average; the first frame starts the average.
class RunningAverageMethod final : public Method {
public:
    void start(const cv::Mat& first) override {
        acc_.release();
        runningAverageUpdate(first, acc_, grey_, mask_, bg_);
    }
    void update(const cv::Mat& frame, cv::Mat& mask) override {
        runningAverageUpdate(frame, acc_, grey_, mask_, bg_);
        mask = mask_;
    }

private:
    cv::Mat acc_, grey_, mask_, bg_;
};

// OpenCV's subtractors with their defaults; their first apply initialises the model.
class OpenCvMethod final : public Method {
public:
    explicit OpenCvMethod(cv::Ptr<cv::BackgroundSubtractor> subtractor)
        : subtractor_(std::move(subtractor)) {}

    void start(const cv::Mat& first) override {
        cv::Mat discarded;
        subtractor_->apply(first, discarded);
    }
    void update(const cv::Mat& frame, cv::Mat& mask) override { subtractor_->apply(frame, mask); }

private:
    cv::Ptr<cv::BackgroundSubtractor> subtractor_;
};

} // namespace

std::unique_ptr<Method> createMethod(const std::string& name) {
    if (name == "fgd")
        return std::make_unique<StatModelMethod>(false);
    if (name == "gmm")
        return std::make_unique<StatModelMethod>(true);
    if (name == "runavg")
        return std::make_unique<RunningAverageMethod>();
    if (name == "mog2")
        return std::make_unique<OpenCvMethod>(cv::createBackgroundSubtractorMOG2());
    if (name == "knn")
        return std::make_unique<OpenCvMethod>(cv::createBackgroundSubtractorKNN());
    if (name == "cnt")
        return std::make_unique<OpenCvMethod>(cv::bgsegm::createBackgroundSubtractorCNT());
    if (name == "mog")
        return std::make_unique<OpenCvMethod>(cv::bgsegm::createBackgroundSubtractorMOG());
    CV_Error(cv::Error::StsBadArg, "unknown method '" + name + "'");
}

} // namespace bgseg
