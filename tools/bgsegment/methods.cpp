#include "tools/bgsegment/methods.h"

#include <opencv2/video/background_segm.hpp>

#include "app/stages.h"

namespace bgseg {

namespace {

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

// A subtractor of the registry: its first apply starts it (our models are made from that frame,
// OpenCV's learn from it), and its mask is not used.
class RegistryMethod final : public Method {
public:
    explicit RegistryMethod(cv::Ptr<cv::BackgroundSubtractor> subtractor)
        : subtractor_(std::move(subtractor)) {}

    void start(const cv::Mat& first) override {
        cv::Mat discarded;
        subtractor_->apply(first, discarded);
    }
    void update(const cv::Mat& frame, cv::Mat& mask) override { subtractor_->apply(frame, mask); }

private:
    cv::Ptr<cv::BackgroundSubtractor> subtractor_;
};

std::vector<MethodRow> makeTable() {
    std::vector<MethodRow> table;
    for (const methods::Method& m : methods::methodTable()) {
        table.push_back({m.name, m.help, &m});
        if (std::string(m.name) == "gmm")
            table.push_back({"runavg", "the program's grey running average, one-sided", nullptr});
    }
    return table;
}

} // namespace

const std::vector<MethodRow>& methodTable() {
    static const std::vector<MethodRow> table = makeTable();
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

std::unique_ptr<Method> createMethod(const std::string& name, const methods::ParamSet* params,
                                     bool exact) {
    const MethodRow* entry = findMethod(name);
    if (entry == nullptr)
        CV_Error(cv::Error::StsBadArg, "unknown method '" + name + "'");
    if (entry->registry == nullptr)
        return std::make_unique<RunningAverageMethod>();
    methods::CreateOptions options;
    options.sizeRule = !exact;
    const methods::ParamSet defaults(*entry->registry);
    const methods::ParamSet& set = params ? *params : defaults;
    CV_Assert(&set.method() == entry->registry);
    return std::make_unique<RegistryMethod>(set.create(options));
}

} // namespace bgseg
