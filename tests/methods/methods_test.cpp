// The method registry: every method made by name segments a moving square; parameters by name
// and by file are validated with messages that name what is wrong; the files are the models'
// save() format and OpenCV's own.
#include <cstdio>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <opencv2/bgsegm.hpp>
#include <opencv2/imgproc.hpp>

#include "bgmodels/program_params.h"
#include "methods/methods.h"
#include "scene/scene.h"
#include "scoring/metrics.h"

namespace {

using methods::ParamError;
using methods::ParamSet;

// Frame k of a 96 x 64 textured background with a bright square at one of three places (none
// for k < 0).
cv::Mat frameAt(int k) {
    // Blue stays in 40..89, green in 60..95 and red in 80..109, so the 250 square differs from its
    // surroundings by at least 140 levels in each channel. The pattern depends only on x and y, so
    // repeated calls give identical background pixels.
    cv::Mat f(64, 96, CV_8UC3);
    for (int y = 0; y < f.rows; ++y)
        for (int x = 0; x < f.cols; ++x)
            f.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(40 + (x * 7 + y * 3) % 50),
                                              static_cast<uchar>(60 + (x * 5) % 40),
                                              static_cast<uchar>(80 + (y * 11) % 30));
    // The left edge is 8, 32 or 56: k = 5 gives 5 % 3 = 2 and 8 + 24 * 2 = 56. The places are 24
    // apart and the square 16 wide, so they don't overlap, and the last ends at column 72 of 96.
    if (k >= 0)
        cv::rectangle(f, cv::Rect(8 + 24 * (k % 3), 20, 16, 16), cv::Scalar(250, 250, 250),
                      cv::FILLED);
    return f;
}

// Runs f and turns its outcome into text, so that a test can compare refusals as strings. Only
// ParamError is caught; another exception type leaves the function and fails the test that called
// it.
std::string messageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const ParamError& e) {
        return e.what();
    }
    return "(accepted)";
}

std::string tempDir() {
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal. The result is copied into the returned string; a failure gives an empty string,
    // which the caller must check before building paths.
    char pattern[] = "/tmp/bgr_methods_XXXXXX";
    return mkdtemp(pattern) ? pattern : "";
}

TEST(MethodRegistry, EveryMethodFromItsDefaultsFindsAMovingSquare) {
    // The order counts as well as the names: the refusal of an unknown method lists them in the
    // same order.
    ASSERT_EQ(methods::methodNames(), "fgd, gmm, mog2, knn, cnt, mog, gsoc, lsbp, gmg");
    for (const methods::Method& m : methods::methodTable()) {
        SCOPED_TRACE(m.name);
        ParamSet set(m.name);
        // gmg needs numFrames frames before its first foreground.
        if (std::string(m.name) == "gmg")
            set.assign("numFrames=10");
        cv::Ptr<cv::BackgroundSubtractor> s = set.create();
        cv::Mat background;
        // Asking before the first apply() must be answered with an empty picture, not with an
        // exception.
        s->getBackgroundImage(background);
        EXPECT_TRUE(background.empty()) << "a background before the first frame";
        cv::Mat mask;
        // Twenty frames without the square let the method learn the background; gmg, set to 10
        // frames above, is through its start-up halfway.
        for (int k = 0; k < 20; ++k)
            s->apply(frameAt(-1), mask);
        // The square visits the three places once each, and the mask left for the checks is that
        // of k = 2.
        for (int k = 0; k < 3; ++k)
            s->apply(frameAt(k), mask);
        ASSERT_EQ(mask.type(), CV_8UC1);
        ASSERT_EQ(mask.size(), frameAt(0).size());
        const cv::Rect square(8 + 24 * 2, 20, 16, 16);
        // Shadow pixels, which MOG2 and KNN mark 127 by default, don't count as found. More than
        // 128 of the square's 256 pixels must be foreground.
        EXPECT_GT(cv::countNonZero(mask(square) > 127), 16 * 16 / 2) << "the square is missed";
        // Counted over the whole picture, the bound is 768 pixels, the area of the three places
        // together. That leaves room for traces where the square was before, but not for a
        // background taken as foreground.
        EXPECT_LT(cv::countNonZero(mask > 127), 3 * 16 * 16) << "the background is foreground";
        s->getBackgroundImage(background);
        EXPECT_EQ(background.empty(), !m.hasBackground);
    }
}

// The registry's fgd and gmm are the models made from their first frame with the program's
// sets: the same masks to the bit.
TEST(MethodRegistry, OurModelsAreTheModelsWithTheProgramsSets) {
    // The direct models get this frame in their factory, the registry's through their first
    // apply(). Applying it to the direct ones as well would put them one frame ahead and the masks
    // could differ.
    const cv::Mat first = frameAt(-1);
    cv::Ptr<cv::BackgroundSubtractor> fgd = ParamSet("fgd").create();
    cv::Ptr<cv::BackgroundSubtractor> gmm = ParamSet("gmm").create();
    cv::Ptr<bgm::BGStatModel> fgdDirect = bgm::createFGDStatModel(first, bgm::programFGDParams());
    cv::Ptr<bgm::BGStatModel> gmmDirect =
        bgm::createGaussianBGModel(first, bgm::programGaussParams());
    cv::Mat a, b;
    fgd->apply(first, a);
    EXPECT_EQ(cv::countNonZero(a), 0) << "the first frame's mask";
    gmm->apply(first, a);
    // Both sides see the same frames in the same order, and the square passes each place four
    // times, so differences in learning have time to show in a mask.
    for (int k = 0; k < 12; ++k) {
        fgd->apply(frameAt(k), a);
        fgdDirect->apply(frameAt(k), b);
        ASSERT_EQ(cv::countNonZero(a != b), 0) << "fgd, frame " << k;
        gmm->apply(frameAt(k), a);
        gmmDirect->apply(frameAt(k), b);
        ASSERT_EQ(cv::countNonZero(a != b), 0) << "gmm, frame " << k;
    }
    // The cast is asserted first because the next line dereferences its result.
    ASSERT_NE(fgd.dynamicCast<bgm::BGStatModel>(), nullptr);
    EXPECT_EQ(fgd.dynamicCast<bgm::BGStatModel>()->stateBytes(), fgdDirect->stateBytes());
}

// The defaults of OpenCV's methods are OpenCV's: a default set writes what a subtractor made
// by OpenCV's factory with no argument writes (for those whose write() stores anything).
TEST(MethodRegistry, OpenCvDefaultsAreOpenCvsOwn) {
    // Writes a subtractor's fields into a map under the given node name, in memory. The name
    // ".yml" only selects the format. The node name has to be the one text() uses, since the
    // comparisons are of whole strings.
    auto written = [](const cv::Ptr<cv::BackgroundSubtractor>& s, const char* node) {
        cv::FileStorage fs(".yml", cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
        fs << node << "{";
        s->write(fs);
        fs << "}";
        return fs.releaseAndGetString();
    };
    EXPECT_EQ(ParamSet("mog2").text(),
              written(cv::createBackgroundSubtractorMOG2(), "BackgroundSubtractor_MOG2"));
    EXPECT_EQ(ParamSet("knn").text(),
              written(cv::createBackgroundSubtractorKNN(), "BackgroundSubtractor_KNN"));
    EXPECT_EQ(ParamSet("mog").text(),
              written(cv::bgsegm::createBackgroundSubtractorMOG(), "BackgroundSubtractor_MOG"));
    EXPECT_EQ(ParamSet("gmg").text(),
              written(cv::bgsegm::createBackgroundSubtractorGMG(), "BackgroundSubtractor_GMG"));
    // cnt is compared through its getters instead of by written text. value() gives a number,
    // hence the != 0 where the getter returns a bool.
    auto cnt = cv::bgsegm::createBackgroundSubtractorCNT();
    const ParamSet c("cnt");
    EXPECT_EQ(c.value("minPixelStability"), cnt->getMinPixelStability());
    EXPECT_EQ(c.value("maxPixelStability"), cnt->getMaxPixelStability());
    EXPECT_EQ(c.value("useHistory") != 0, cnt->getUseHistory());
    EXPECT_EQ(c.value("isParallel") != 0, cnt->getIsParallel());
}

TEST(MethodRegistry, RefusalsNameTheValidNamesOrTheRange) {
    struct Case {
        const char* method;
        const char* assignment;
        const char* message; // contained in the refusal
    };
    // Values are refused as typed, not after narrowing: -3000000000 wrapped to 32 bits would be
    // 1294967296, which passes "at least 1". A leading blank, an empty value, a fraction for an
    // integer and a missing '=' are refused too.
    const Case cases[] = {
        {"fgd", "alpha=0.1", "fgd has no parameter 'alpha'; its parameters are Lc, N1c, N2c"},
        {"fgd", "perform_morphing=1000000000",
         "fgd: perform_morphing must be in 0..100, got 1000000000"},
        {"fgd", "perform_morphing=-1", "fgd: perform_morphing must be in 0..100, got -1"},
        {"fgd", "Lc=1.5", "fgd: Lc must be an integer in 1..256, got '1.5'"},
        {"fgd", "Lc= 64", "got ' 64'"},
        {"fgd", "Lc=99999999999999999999", "fgd: Lc must be in 1..256, got 99999999999999999999"},
        {"fgd", "alpha2=2", "fgd: alpha2 must be in (0, 1], got 2"},
        {"fgd", "T=nan", "fgd: T must be positive and finite, got nan"},
        {"fgd", "minArea=", "fgd: minArea must be a number non-negative and finite, got ''"},
        {"gmm", "n_gauss=17", "gmm: n_gauss must be in 1..16, got 17"},
        {"gmm", "win_size=6171178737961038280",
         "gmm: win_size must be at most 2147483647 (an int), got 6171178737961038280"},
        {"mog2", "history=-3000000000", "mog2: history must be at least 1, got -3000000000"},
        {"mog2", "detectShadows=maybe", "mog2: detectShadows must be 0 or 1 (or true, false)"},
        {"mog2", "history=0", "mog2: history must be at least 1, got 0"},
        {"knn", "nsamples", "'nsamples' is not NAME=VALUE (knn's parameters are history, "},
        {"lsbp", "nSamples=1000", "lsbp: nSamples must be in 1..100, got 1000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.assignment);
        ParamSet set(c.method);
        // The text before the attempt is kept to show that a refusal leaves both the values and
        // the list of given names as they were.
        const std::string before = set.text();
        const std::string message = messageOf([&] { set.assign(c.assignment); });
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        EXPECT_EQ(set.text(), before) << "a refused value changed the set";
        EXPECT_TRUE(set.givenNames().empty());
    }
    // Here the constructor itself refuses, and the whole message is compared, not a part of it.
    EXPECT_EQ(messageOf([] { ParamSet("vibe"); }),
              "unknown method 'vibe'; the methods are fgd, gmm, mog2, knn, cnt, mog, gsoc, lsbp, "
              "gmg");
    // Rules between parameters are checked when the set is used.
    ParamSet fgd("fgd");
    // 30 lies in N1c's own range, so assign() takes it although N2c is still 25. Checking the pair
    // only in create() lets a caller set the two in either order.
    fgd.assign("N1c=30");
    EXPECT_EQ(messageOf([&] { fgd.create(); }), "fgd: N1c (30) must not exceed N2c (25)");
    ParamSet knn("knn");
    // The same rule with knn's defaults: 9 neighbours are accepted alone, then refused against 7
    // samples.
    knn.assign("nKNN=9");
    EXPECT_EQ(messageOf([&] { knn.create(); }), "knn: nKNN (9) must not exceed nsamples (7)");
}

TEST(MethodRegistry, ValuesAreTakenAsGivenAndNamedAsGiven) {
    ParamSet set("fgd");
    set.assign("minArea=4.5");
    set.assign("is_obj_without_holes=false");
    set.set("alpha2", "0.01");
    // The names don't come in the order of assignment: minArea was assigned first and is listed
    // last.
    EXPECT_EQ(set.givenNames(),
              (std::vector<std::string>{"is_obj_without_holes", "alpha2", "minArea"}));
    const bgm::FGDStatModelParams p = set.fgd();
    EXPECT_EQ(p.minArea, 4.5f);
    EXPECT_EQ(p.is_obj_without_holes, 0);
    EXPECT_EQ(p.alpha2, 0.01f);
    // A parameter that was not assigned keeps the program's value.
    EXPECT_EQ(p.Lc, bgm::programFGDParams().Lc);
    ParamSet mog2("mog2");
    mog2.assign("varThreshold=25");
    mog2.assign("detectShadows=0");
    cv::FileStorage fs(".yml", cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
    fs << "m"
       << "{";
    // Reads the values back from the subtractor that was made, not from the set, to show that
    // create() passes them on.
    mog2.create()->write(fs);
    fs << "}";
    const std::string made = fs.releaseAndGetString();
    EXPECT_NE(made.find("varThreshold: 25."), std::string::npos) << made;
    EXPECT_NE(made.find("detectShadows: 0"), std::string::npos) << made;
}

// A set written to a file reads back equal, in YAML and JSON; the models' own save() files and
// OpenCV's are read as they are.
TEST(MethodRegistry, FilesRoundTripAndTheModelsOwnFilesAreRead) {
    const std::string dir = tempDir();
    ASSERT_FALSE(dir.empty());
    for (const methods::Method& m : methods::methodTable()) {
        SCOPED_TRACE(m.name);
        ParamSet set(m);
        // One parameter is moved off its default, so that a reader ignoring the file would be
        // noticed. The new value is default + 1 if the range holds it, else the range's minimum: a
        // 0-or-1 parameter with default 1 would go to 0, as 2 is outside.
        const methods::Param& last = m.params.back();
        const double changed = last.info.range.contains(last.defaultValue + 1)
                                   ? last.defaultValue + 1
                                   : last.info.range.min;
        set.setNumber(last.info.name, changed);
        for (const char* ext : {".yml", ".json"}) {
            const std::string path = dir + "/" + m.name + ext;
            set.writeFile(path);
            ParamSet back(m);
            back.readFile(path);
            EXPECT_EQ(back.text(), set.text()) << ext;
            // Fields read from a file count as given even where they equal the default, so the
            // count is the method's full number of parameters.
            EXPECT_EQ(back.givenNames().size(), m.params.size()) << "a file gives every field";
            std::remove(path.c_str());
        }
    }
    // What the models' save() writes.
    cv::Ptr<bgm::BGStatModel> model = bgm::createFGDStatModel(frameAt(-1), bgm::programFGDParams());
    model->save(dir + "/saved.yml");
    ParamSet fromSave("fgd");
    fromSave.readFile(dir + "/saved.yml");
    // The model was made with the program's parameters, so its saved file must read back as the
    // untouched default set.
    EXPECT_EQ(fromSave.text(), ParamSet("fgd").text());
    // What OpenCV's save() writes.
    auto mog2 = cv::createBackgroundSubtractorMOG2(300, 20, false);
    // 300, 20 and false all differ from OpenCV's defaults, so finding them in the set shows that
    // they came from the file.
    mog2->save(dir + "/mog2.yml");
    ParamSet fromOpenCv("mog2");
    fromOpenCv.readFile(dir + "/mog2.yml");
    EXPECT_EQ(fromOpenCv.value("history"), 300);
    EXPECT_EQ(fromOpenCv.value("varThreshold"), 20);
    EXPECT_EQ(fromOpenCv.value("detectShadows"), 0);
    // rmdir removes only an empty directory, so the files have to go first.
    std::remove((dir + "/saved.yml").c_str());
    std::remove((dir + "/mog2.yml").c_str());
    rmdir(dir.c_str());
}

TEST(MethodRegistry, BadFilesAreRefusedNamingTheFileAndLeaveTheSet) {
    struct Case {
        const char* text;
        const char* message;
    };
    // The node's own name, such as m, is free; a name field inside it, if there is one, must fit
    // the method. Unlike assign(), reading also checks the rule between N1c and N2c. An empty
    // message marks the text that must be accepted: JSON, although the label ends in .yml.
    const Case cases[] = {
        {"%YAML:1.0\nbgm_GaussianBGModel:\n  name: bgm_GaussianBGModel\n  win_size: 2\n",
         "tuned.yml: holds the parameters of gmm, not of fgd"},
        {"%YAML:1.0\nm:\n  name: bgm_FGDStatModel\n  Lc: 300\n",
         "tuned.yml: fgd: Lc must be in 1..256, got 300"},
        {"%YAML:1.0\nm:\n  name: bgm_FGDStatModel\n  Lk: 3\n",
         "tuned.yml: fgd has no parameter 'Lk'; its parameters are Lc,"},
        {"%YAML:1.0\nm:\n  Lc: many\n", "tuned.yml: Lc is not a number"},
        {"%YAML:1.0\nm:\n  N1c: 40\n", "tuned.yml: fgd: N1c (40) must not exceed N2c (25)"},
        {"%YAML:1.0\nm:\n  perform_morphing: 2.5\n",
         "tuned.yml: fgd: perform_morphing must be an integer in 0..100, got 2.5"},
        {"{\"m\": {\"alpha1\": 0.5}}", ""},
        {"%YAML:1.0\nm: 3\n", "tuned.yml: holds no parameters of fgd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ParamSet set("fgd");
        const std::string before = set.text();
        // "tuned.yml" is only the label that the messages begin with; the content comes from the
        // string.
        const std::string message = messageOf([&] { set.readText(c.text, "tuned.yml"); });
        if (*c.message == '\0') {
            EXPECT_EQ(message, "(accepted)");
            // Only the field present in the text counts as given; the others stay defaults.
            EXPECT_EQ(set.givenNames(), std::vector<std::string>{"alpha1"});
            continue;
        }
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        EXPECT_EQ(set.text(), before);
    }
    ParamSet set("fgd");
    const std::string missing = messageOf([&] { set.readFile("/nonexistent/tuned.yml"); });
    EXPECT_NE(missing.find("/nonexistent/tuned.yml"), std::string::npos) << missing;
    // A FIFO would block the open until a writer comes; a directory never reads.
    const std::string fifo = ::testing::TempDir() + "/params-fifo.yml";
    // A FIFO left by an interrupted run would make mkfifo fail because the path exists.
    std::remove(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, ::testing::TempDir()}) {
        const std::string refused = messageOf([&] { set.readFile(path); });
        EXPECT_NE(refused.find("is not a regular file"), std::string::npos) << refused;
    }
    std::remove(fifo.c_str());
}

TEST(FgdSizeRule, ScalesTheCleanUpToTheAreaBelow640x480UnlessGiven) {
    // The expected values follow from the ratio of areas to 640 x 480: minArea scales with it,
    // perform_morphing with its square root, rounded down. At 400 x 300 the ratio is 0.390625 and
    // its root 0.625, so 4 becomes 2.5 and then 2, and minArea 15 becomes about 5.86. The
    // program's own perform_morphing of 1 drops to 0 as soon as the picture is smaller, hence a
    // set with 4.
    bgm::FGDStatModelParams four = bgm::programFGDParams(); // morphology that survives scaling
    four.perform_morphing = 4;
    const struct Case {
        bgm::FGDStatModelParams params;
        cv::Size size;
        // Parameters named here were chosen by the user and are left unscaled, each by itself:
        // with only minArea given, it stays 15 while perform_morphing still goes from 4 to 1.
        std::vector<std::string> given;
        int morph;
        float minArea;
    } cases[] = {
        {bgm::programFGDParams(), {640, 480}, {}, 1, 15.0f},
        {bgm::programFGDParams(), {1920, 1080}, {}, 1, 15.0f}, // only smaller pictures
        {bgm::programFGDParams(), {720, 576}, {}, 1, 15.0f},
        {bgm::programFGDParams(), {638, 480}, {}, 0, 15.0f * 638 / 640}, // rounded down
        {bgm::programFGDParams(), {320, 240}, {}, 0, 3.75f},
        {bgm::programFGDParams(), {160, 120}, {}, 0, 0.9375f},
        {bgm::programFGDParams(), {480, 640}, {}, 1, 15.0f}, // by the area, not the sides
        {four, {320, 240}, {}, 2, 3.75f},
        {four, {400, 300}, {}, 2, 15.0f * 0.625f * 0.625f},
        {four, {160, 120}, {}, 1, 0.9375f},
        {four, {160, 120}, {"minArea"}, 1, 15.0f},
        {four, {160, 120}, {"perform_morphing", "minArea"}, 4, 15.0f},
    };
    for (const Case& c : cases) {
        const bgm::FGDStatModelParams p = methods::fgdForSize(c.params, c.size, c.given);
        SCOPED_TRACE(cv::format("%dx%d, perform_morphing %d, %zu given", c.size.width,
                                c.size.height, c.params.perform_morphing, c.given.size()));
        EXPECT_EQ(p.perform_morphing, c.morph);
        EXPECT_FLOAT_EQ(p.minArea, c.minArea);
        EXPECT_EQ(p.is_obj_without_holes, c.params.is_obj_without_holes);
        EXPECT_EQ(p.alpha2, c.params.alpha2); // nothing but the clean-up's sizes
    }
}

// The built-in scene rendered at 640 x 480 and resized to 160 x 120 (frames by area, truth by
// nearest neighbour), as a CDnet video of that size would be: with the size rule FGD keeps its
// objects; the program's set as it is loses them to the opening.
TEST(FgdSizeRule, KeepsFgdsObjectsAt160x120) {
    const scene::Scene still("still");
    ParamSet set("fgd");
    // Two separate subtractors from one set, which differ only in whether the size rule is on.
    cv::Ptr<cv::BackgroundSubtractor> rule = set.create({true}), exact = set.create({false});
    bgseg::Confusion withRule, asIs;
    cv::Mat bgr, truth, small, smallTruth, mask;
    for (long i = 0; i < 150; ++i) {
        still.render(i, bgr, truth);
        cv::resize(bgr, small, {160, 120}, 0, 0, cv::INTER_AREA);
        // Nearest neighbour keeps the truth's label values; averaging would mix them into values
        // that are no label at the objects' edges.
        cv::resize(truth, smallTruth, {160, 120}, 0, 0, cv::INTER_NEAREST);
        rule->apply(small, mask);
        // The first 100 frames only train the models; frames 100 to 149 are scored. Both
        // subtractors write to the same mask, so each result is scored before the other's apply().
        if (i >= 100)
            bgseg::accumulateConfusion(mask, smallTruth, withRule);
        exact->apply(small, mask);
        if (i >= 100)
            bgseg::accumulateConfusion(mask, smallTruth, asIs);
    }
    // A score that can't be computed counts as 0: it fails this check, and passes the next one,
    // where finding nothing is the expected loss.
    EXPECT_GT(bgseg::computeScores(withRule).fMeasure.value_or(0), 0.9); // 0.917 when written
    EXPECT_LT(bgseg::computeScores(asIs).fMeasure.value_or(0), 0.2);
}

} // namespace
