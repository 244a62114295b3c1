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

template <typename M, typename... Args> std::unique_ptr<Method> makeMethod(Args... args) {
    return std::make_unique<M>(args...);
}

std::unique_ptr<Method> makeOpenCv(cv::Ptr<cv::BackgroundSubtractor> subtractor) {
    return std::make_unique<OpenCvMethod>(std::move(subtractor));
}

} // namespace

const std::vector<MethodRow>& methodTable() {
    static const std::vector<MethodRow> table = {
        {"fgd", [] { return makeMethod<StatModelMethod>(false); },
         "the program's FGD statistical model"},
        {"gmm", [] { return makeMethod<StatModelMethod>(true); }, "the program's Gaussian mixture"},
        {"runavg", [] { return makeMethod<RunningAverageMethod>(); },
         "the program's grey running average, one-sided"},
        {"mog2", [] { return makeOpenCv(cv::createBackgroundSubtractorMOG2()); },
         "OpenCV's MOG2, with its defaults"},
        {"knn", [] { return makeOpenCv(cv::createBackgroundSubtractorKNN()); },
         "OpenCV's KNN, with its defaults"},
        {"cnt", [] { return makeOpenCv(cv::bgsegm::createBackgroundSubtractorCNT()); },
         "OpenCV's CNT (bgsegm), with its defaults"},
        {"mog", [] { return makeOpenCv(cv::bgsegm::createBackgroundSubtractorMOG()); },
         "OpenCV's MOG (bgsegm), with its defaults"},
    };
    return table;
}

const std::vector<std::string>& methodNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> list;
        for (const MethodRow& m : methodTable())
            list.emplace_back(m.name);
        return list;
    }();
    return names;
}

const MethodRow* findMethod(const std::string& name) {
    for (const MethodRow& m : methodTable())
        if (name == m.name)
            return &m;
    return nullptr;
}

std::unique_ptr<Method> createMethod(const std::string& name) {
    const MethodRow* entry = findMethod(name);
    if (entry == nullptr)
        CV_Error(cv::Error::StsBadArg, "unknown method '" + name + "'");
    return entry->make();
}

} // namespace bgseg
