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

// The morphology's iterations are bounded: an unbounded count made one apply() run for hours.
// The bound holds in the factory and in read(), with the message every range check gives.
TEST(ModelParameters, MorphologyIterationsAndFlagsAreBounded) {
    const cv::Mat frame(24, 32, CV_8UC3, cv::Scalar(40, 90, 160));
    struct Case {
        const char* yaml; // one field as read() takes it
        void (*spoil)(FGDStatModelParams&);
        const char* message;
    };
    const Case cases[] = {
        {"perform_morphing: 1000000000",
         [](FGDStatModelParams& p) { p.perform_morphing = 1000000000; },
         "FGD: perform_morphing must be in 0..100, got 1000000000"},
        {"perform_morphing: -1", [](FGDStatModelParams& p) { p.perform_morphing = -1; },
         "FGD: perform_morphing must be in 0..100, got -1"},
        {"is_obj_without_holes: 2", [](FGDStatModelParams& p) { p.is_obj_without_holes = 2; },
         "FGD: is_obj_without_holes must be 0 or 1, got 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.yaml);
        FGDStatModelParams p = kFgd;
        c.spoil(p);
        try {
            bgm::createFGDStatModel(frame, p);
            ADD_FAILURE() << "the factory accepted it";
        } catch (const cv::Exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        cv::Ptr<bgm::BGStatModel> model = bgm::createFGDStatModel(frame, kFgd);
        cv::FileStorage fs(std::string("%YAML:1.0\nm:\n   ") + c.yaml + "\n",
                           cv::FileStorage::READ | cv::FileStorage::MEMORY);
        EXPECT_THROW(model->read(fs["m"]), cv::Exception);
    }
    FGDStatModelParams most = kFgd;
    most.perform_morphing = 100;
    EXPECT_NO_THROW(bgm::createFGDStatModel(frame, most)) << "the bound itself is valid";
}

// An int field read from a real number takes it only when it is an integer.
TEST(ModelParameters, ReadRefusesAFractionForAnInteger) {
    const cv::Mat frame(24, 32, CV_8UC3, cv::Scalar(40, 90, 160));
    cv::Ptr<bgm::BGStatModel> model = bgm::createFGDStatModel(frame, kFgd);
    const std::string before = written(*model);
    for (const char* yaml : {"Lc: 64.5", "N2c: 1e300"}) {
        cv::FileStorage fs(std::string("%YAML:1.0\nm:\n   ") + yaml + "\n",
                           cv::FileStorage::READ | cv::FileStorage::MEMORY);
        EXPECT_THROW(model->read(fs["m"]), cv::Exception) << yaml;
    }
    EXPECT_EQ(written(*model), before);
    cv::FileStorage fs("%YAML:1.0\nm:\n   Lc: 64.0\n",
                       cv::FileStorage::READ | cv::FileStorage::MEMORY);
    model->read(fs["m"]);
    EXPECT_NE(written(*model).find("Lc: 64\n"), std::string::npos) << written(*model);
}

} // namespace
