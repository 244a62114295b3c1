// A short scene through every method, with the files it writes checked.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "app/stages.h"
#include "scene/scene.h"
#include "scoring/metrics.h"
#include "tests/tools/tool_runner.h"
#include "tools/bgsegment/methods.h"

namespace fs = std::filesystem;
using bgseg_test::freshDir;
using bgseg_test::jsonValue;
using bgseg_test::lines;
using bgseg_test::runTool;

namespace {

constexpr int kFrames = 6;

std::string mosaicPath(const std::string& dir, int frame) {
    char name[16];
    std::snprintf(name, sizeof name, "%04d.png", frame);
    return (fs::path(dir) / name).string();
}

std::string maskPath(const std::string& dir, const std::string& method, int frame) {
    return mosaicPath((fs::path(dir) / method).string(), frame);
}

TEST(Run, EveryMethodWritesOneMaskPerUpdatedFrame) {
    const std::string dir = freshDir("every");
    const std::string masks = dir + "/masks", tiles = dir + "/tiles";
    const std::vector<std::string>& names = bgseg::methodNames();
    std::string all;
    for (const std::string& name : names)
        all += (all.empty() ? "" : ",") + name;
    const bgseg_test::ToolResult r =
        runTool({"--input", "scene:still", "--frames", std::to_string(kFrames), "--method", all,
                 "--output", masks, "--mosaic", tiles, "--json", "--threads", "2"});
    ASSERT_EQ(r.status, 0) << r.err;

    const std::vector<std::string> json = lines(r.out);
    ASSERT_EQ(json.size(), names.size()) << r.out;
    for (std::size_t m = 0; m < names.size(); ++m) {
        SCOPED_TRACE(names[m]);
        const std::string& line = json[m];
        EXPECT_EQ(line.rfind("{\"method\":\"" + names[m] + "\",", 0), 0u) << line;
        EXPECT_EQ(jsonValue(line, "frames"), kFrames);
        EXPECT_EQ(jsonValue(line, "threads"), 2);
        const std::optional<double> med = jsonValue(line, "ms_median");
        EXPECT_TRUE(med && *med >= 0);
        EXPECT_TRUE(jsonValue(line, "ms_mean"));
        for (const char* key : {"recall", "specificity", "fpr", "fnr", "precision", "f_measure"}) {
            const std::optional<double> v = jsonValue(line, key);
            if (v) {
                EXPECT_TRUE(*v >= 0 && *v <= 1) << key << " = " << *v;
            }
        }
        EXPECT_TRUE(jsonValue(line, "pwc"));

        // Masks for frames 1..5, none for the frame that created the model.
        EXPECT_FALSE(fs::exists(maskPath(masks, names[m], 0)));
        EXPECT_FALSE(fs::exists(maskPath(masks, names[m], kFrames)));
        for (int f = 1; f < kFrames; ++f) {
            const cv::Mat mask = cv::imread(maskPath(masks, names[m], f), cv::IMREAD_UNCHANGED);
            ASSERT_FALSE(mask.empty()) << "frame " << f;
            EXPECT_EQ(mask.type(), CV_8UC1);
            EXPECT_EQ(mask.size(), cv::Size(640, 480));
            // Only foreground, background and (MOG2, KNN) shadow values.
            cv::Mat other = (mask != 0) & (mask != 127) & (mask != 255);
            EXPECT_EQ(cv::countNonZero(other), 0) << "frame " << f;
        }
    }
    // Mosaic: input, ground truth and every method's mask side by side.
    EXPECT_FALSE(fs::exists(mosaicPath(tiles, 0)));
    for (int f = 1; f < kFrames; ++f) {
        const cv::Mat mosaic = cv::imread(mosaicPath(tiles, f));
        ASSERT_FALSE(mosaic.empty()) << "frame " << f;
        EXPECT_EQ(mosaic.size(), cv::Size(640 * static_cast<int>(names.size() + 2), 480));
    }
    fs::remove_all(dir);
}

// The running-average masks are the program's computation, the image-sequence and ground-truth
// readers line frames up as the scene does, and --skip leaves out exactly the earlier frames.
TEST(Run, SequenceWithTruthScoresWhatTheMasksShow) {
    const std::string dir = freshDir("sequence");
    const scene::Scene still("still");
    fs::create_directories(dir + "/in");
    fs::create_directories(dir + "/gt");
    cv::Mat frame, truth, acc, grey, mask, bg;
    std::vector<cv::Mat> expected, truths;
    for (int f = 0; f < kFrames; ++f) {
        still.render(f, frame, truth);
        ASSERT_TRUE(cv::imwrite(mosaicPath(dir + "/in", f), frame));
        ASSERT_TRUE(cv::imwrite(mosaicPath(dir + "/gt", f), truth));
        runningAverageUpdate(frame, acc, grey, mask, bg);
        expected.push_back(mask.clone());
        truths.push_back(truth.clone());
    }
    constexpr int kSkip = 3;
    const bgseg_test::ToolResult r =
        runTool({"--input", dir + "/in/%04d.png", "--groundtruth", dir + "/gt/%04d.png", "--method",
                 "runavg", "--skip", std::to_string(kSkip), "--output", dir + "/masks", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;

    bgseg::Confusion c;
    for (int f = 1; f < kFrames; ++f) {
        const cv::Mat written =
            cv::imread(maskPath(dir + "/masks", "runavg", f), cv::IMREAD_UNCHANGED);
        ASSERT_EQ(written.size(), expected[f].size());
        EXPECT_EQ(cv::countNonZero(written != expected[f]), 0) << "frame " << f;
        if (f >= kSkip)
            bgseg::accumulateConfusion(expected[f], truths[f], c);
    }
    const bgseg::Scores s = bgseg::computeScores(c);
    const std::string line = lines(r.out).at(0);
    ASSERT_TRUE(s.pwc);
    EXPECT_NEAR(jsonValue(line, "pwc").value_or(-1), *s.pwc, 1e-5);
    for (auto [key, value] : {std::pair{"recall", s.recall},
                              {"precision", s.precision},
                              {"specificity", s.specificity}}) {
        SCOPED_TRACE(key);
        const std::optional<double> got = jsonValue(line, key);
        ASSERT_EQ(got.has_value(), value.has_value());
        if (value) {
            EXPECT_NEAR(*got, *value, 1e-5);
        }
    }

    // The same frames from the scene itself score the same.
    const bgseg_test::ToolResult fromScene =
        runTool({"--input", "scene:still", "--frames", std::to_string(kFrames), "--method",
                 "runavg", "--skip", std::to_string(kSkip), "--json"});
    ASSERT_EQ(fromScene.status, 0) << fromScene.err;
    const std::string sceneLine = lines(fromScene.out).at(0);
    EXPECT_EQ(sceneLine.substr(sceneLine.find("\"recall\"")), line.substr(line.find("\"recall\"")));
    fs::remove_all(dir);
}

// The masks --output writes are numbered from 1 (frame 0 has none); read back as a sequence they
// start there, and what is written for them keeps their numbers.
TEST(Run, MasksWrittenByOutputReadBackAsASequenceFromOne) {
    const std::string dir = freshDir("readback");
    const bgseg_test::ToolResult first =
        runTool({"--input", "scene:still", "--frames", std::to_string(kFrames), "--method",
                 "runavg", "--output", dir + "/first"});
    ASSERT_EQ(first.status, 0) << first.err;
    const bgseg_test::ToolResult again =
        runTool({"--input", dir + "/first/runavg/%04d.png", "--method", "runavg,mog2", "--output",
                 dir + "/second", "--mosaic", dir + "/tiles", "--json"});
    ASSERT_EQ(again.status, 0) << again.err;
    ASSERT_EQ(lines(again.out).size(), 2u) << again.out;
    EXPECT_EQ(jsonValue(lines(again.out)[0], "frames"), kFrames - 1);
    for (int f = 0; f <= kFrames; ++f) {
        SCOPED_TRACE(f);
        // Frame 1 creates the models; frames 2 to kFrames - 1 have masks and tiles.
        const bool written = f >= 2 && f < kFrames;
        EXPECT_EQ(fs::exists(maskPath(dir + "/second", "runavg", f)), written);
        EXPECT_EQ(fs::exists(maskPath(dir + "/second", "mog2", f)), written);
        EXPECT_EQ(fs::exists(mosaicPath(dir + "/tiles", f)), written);
    }
    fs::remove_all(dir);
}

TEST(Run, AviHoldsOneHfyuFramePerMaskInOrder) {
    const std::string dir = freshDir("avi");
    const std::string avi = dir + "/masks.avi";
    const bgseg_test::ToolResult r =
        runTool({"--input", "scene:dynamic", "--frames", std::to_string(kFrames), "--method",
                 "runavg", "--output", avi, "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    const bgseg_test::ToolResult pngs =
        runTool({"--input", "scene:dynamic", "--frames", std::to_string(kFrames), "--method",
                 "runavg", "--output", dir + "/masks"});
    ASSERT_EQ(pngs.status, 0) << pngs.err;

    cv::VideoCapture capture(avi);
    ASSERT_TRUE(capture.isOpened());
    EXPECT_EQ(static_cast<int>(capture.get(cv::CAP_PROP_FOURCC)),
              cv::VideoWriter::fourcc('H', 'F', 'Y', 'U'));
    int count = 0;
    for (cv::Mat colour, grey; capture.read(colour); ++count) {
        ASSERT_LT(count + 1, kFrames) << "more frames than masks";
        cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
        const cv::Mat png =
            cv::imread(maskPath(dir + "/masks", "runavg", count + 1), cv::IMREAD_UNCHANGED);
        ASSERT_EQ(grey.size(), png.size());
        EXPECT_EQ(cv::countNonZero(grey != png), 0) << "AVI frame " << count;
    }
    EXPECT_EQ(count, kFrames - 1);
    fs::remove_all(dir);
}

// Footage is taken at its own size (vtest is 768 x 576), by every method including the program's.
TEST(Run, VideoFileAtItsOwnSize) {
    const std::string dir = freshDir("video");
    const bgseg_test::ToolResult r =
        runTool({"--input", BGR_VTEST_PATH, "--frames", "3", "--method", "fgd,gmm,runavg",
                 "--output", dir, "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines(r.out).size(), 3u);
    for (const char* method : {"fgd", "gmm", "runavg"}) {
        const cv::Mat mask = cv::imread(maskPath(dir, method, 2), cv::IMREAD_UNCHANGED);
        EXPECT_EQ(mask.size(), cv::Size(768, 576)) << method;
    }
    fs::remove_all(dir);
}

TEST(Run, TableHasOneRowPerMethodAndScoresForScenes) {
    const bgseg_test::ToolResult r =
        runTool({"--input", "scene:still", "--frames", "3", "--method", "runavg,mog2", "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> table = lines(r.out);
    ASSERT_EQ(table.size(), 3u) << r.out;
    EXPECT_EQ(table[0].rfind("method", 0), 0u);
    EXPECT_NE(table[0].find("f_measure"), std::string::npos);
    EXPECT_EQ(table[1].rfind("runavg ", 0), 0u);
    EXPECT_EQ(table[2].rfind("mog2 ", 0), 0u);
    EXPECT_EQ(r.err, ""); // no progress bar when standard error is not a terminal
}

} // namespace
