// save(), write() and read() of both models: the parameters under the model's own name, read
// back into another model, which starts over with them from its next frame; parameters that
// fail validation are refused by read() as by the factories.
#include <cstdio>
#include <functional>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "bgmodels/bgmodels.h"

namespace {

using bgm::FGDStatModelParams;
using bgm::GaussBGStatModelParams;

const FGDStatModelParams kFgd{128, 15, 25, 64, 25, 40, 1, 1, 0.2f, 0.015f, 0.2f, 2.0f, 0.9f, 15.0f};
const FGDStatModelParams kFgdOther{64, 5, 10, 32, 8, 12, 0, 2, 0.1f, 0.01f, 0.3f, 1.0f, 0.8f, 5.0f};
const GaussBGStatModelParams kGauss{2, 5, 0.7, 3.5, 15.0, 0.05, 30.0};
const GaussBGStatModelParams kGaussOther{50, 3, 0.6, 2.5, 4.0, 0.1, 20.0};

std::string written(const bgm::BGStatModel& model) {
    cv::FileStorage fs(".yml", cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
    fs << model.getDefaultName() << "{";
    model.write(fs);
    fs << "}";
    return fs.releaseAndGetString();
}

struct Kind {
    const char* name;
    std::function<cv::Ptr<bgm::BGStatModel>(const cv::Mat&, bool other)> make;
    const char* savedName;
    const char* field;    // one field that must be stored, as "name: value"
    const char* badField; // a field and a value that validation refuses
    const char* badValue;
};

const Kind kKinds[] = {
    {"FGD",
     [](const cv::Mat& f, bool other) {
         return bgm::createFGDStatModel(f, other ? kFgdOther : kFgd);
     },
     "bgm_FGDStatModel", "N2cc: 40", "N1c", "26"},
    {"Gaussian",
     [](const cv::Mat& f, bool other) {
         return bgm::createGaussianBGModel(f, other ? kGaussOther : kGauss);
     },
     "bgm_GaussianBGModel", "n_gauss: 5", "variance_init", "1e-300"},
};

TEST(ModelParameters, AreSavedUnderTheModelsNameAndReadBackIntoAnotherModel) {
    const cv::Mat frame(24, 32, CV_8UC3, cv::Scalar(40, 90, 160));
    char dirPattern[] = "/tmp/bgr_params_XXXXXX";
    ASSERT_NE(mkdtemp(dirPattern), nullptr);
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        cv::Ptr<bgm::BGStatModel> saved = k.make(frame, false);
        const std::string path = std::string(dirPattern) + "/" + k.name + ".yml";
        ASSERT_NO_THROW(saved->save(path));
        cv::FileStorage fs(path, cv::FileStorage::READ);
        ASSERT_TRUE(fs.isOpened());
        const cv::FileNode node = fs[k.savedName];
        ASSERT_TRUE(node.isMap()) << "nothing saved under " << k.savedName;
        EXPECT_NE(written(*saved).find(k.field), std::string::npos) << written(*saved);

        // Another model takes them: it writes what the first wrote, and its next frame starts
        // it over with them (the state's size follows the tables or components).
        cv::Ptr<bgm::BGStatModel> other = k.make(frame, true);
        const std::size_t otherBytes = other->stateBytes();
        ASSERT_NE(written(*other), written(*saved));
        other->read(node);
        EXPECT_EQ(written(*other), written(*saved));
        cv::Mat mask;
        other->apply(frame, mask);
        EXPECT_EQ(other->stateBytes(), saved->stateBytes());
        EXPECT_NE(other->stateBytes(), otherBytes);
        EXPECT_EQ(cv::countNonZero(mask), 0);
        other->apply(frame, mask);
        EXPECT_TRUE(other->stateIsFinite());
        std::remove(path.c_str());
    }
    rmdir(dirPattern);
}

TEST(ModelParameters, ReadRefusesWhatTheFactoryRefusesAndKeepsItsOwn) {
    const cv::Mat frame(24, 32, CV_8UC3, cv::Scalar(40, 90, 160));
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        cv::Ptr<bgm::BGStatModel> model = k.make(frame, false);
        const std::string before = written(*model);
        const std::string text =
            std::string("%YAML:1.0\nm:\n   ") + k.badField + ": " + k.badValue + "\n";
        cv::FileStorage fs(text, cv::FileStorage::READ | cv::FileStorage::MEMORY);
        try {
            model->read(fs["m"]);
            ADD_FAILURE() << k.badField << " " << k.badValue << " was accepted";
        } catch (const cv::Exception& e) {
            EXPECT_NE(std::string(e.what()).find(k.badField), std::string::npos) << e.what();
        }
        EXPECT_EQ(written(*model), before);
        cv::Mat mask;
        EXPECT_NO_THROW(model->apply(frame, mask));
    }
}

} // namespace
