// CDnet video folders read in process: the temporal and spatial regions, the files' errors, and
// the averaging per category and overall against hand-computed tables.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "scene/scene.h"
#include "tests/tools/cdnet_fixture.h"
#include "tests/tools/tool_runner.h"
#include "tools/bgsegment/cdnet.h"
#include "tools/bgsegment/dataset.h"

namespace fs = std::filesystem;
using bgseg::Confusion;
using bgseg::Scores;

namespace {

TEST(CdnetTemporalRoi, ParsesTwoFrameNumbersAndRefusesAnythingElse) {
    struct Case {
        const char* text;
        bool ok;
        long first, last;
        const char* message; // part of the error when refused
    };
    const Case cases[] = {
        {"470 1700", true, 470, 1700, ""},
        {"  2\t9 \r\n", true, 2, 9, ""},
        {"5 5", true, 5, 5, ""},
        {"", false, 0, 0, "found 0 words"},
        {"470", false, 0, 0, "found 1 words"},
        {"1 2 3", false, 0, 0, "found 3 words"},
        {"a 10", false, 0, 0, "not two whole numbers"},
        {"-1 10", false, 0, 0, "not two whole numbers"},
        {"1.5 10", false, 0, 0, "not two whole numbers"},
        {"0 10", false, 0, 0, "no range"},
        {"10 9", false, 0, 0, "no range"},
        {"1 99999999999999999999999", false, 0, 0, "not two whole numbers"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        bgseg::TemporalRoi roi;
        std::string error;
        ASSERT_EQ(bgseg::parseTemporalRoi(k.text, roi, error), k.ok) << error;
        if (k.ok) {
            EXPECT_EQ(roi.first, k.first);
            EXPECT_EQ(roi.last, k.last);
        } else {
            EXPECT_NE(error.find(k.message), std::string::npos) << error;
        }
    }
}

class CdnetVideoFolder : public testing::Test {
protected:
    void SetUp() override { root_ = bgseg_test::freshDir("cdnet_video"); }
    void TearDown() override { fs::remove_all(root_); }

    // A fresh copy of fixture video `which` under root_.
    std::string make(std::size_t which, const std::string& name) {
        const std::string dir = root_ + "/" + name;
        bgseg_test::writeFixtureVideo(dir, bgseg_test::fixtureVideos()[which]);
        return dir;
    }

    std::string root_;
};

// Frame k of the run is CDnet's frame k + 1. Inside first..last the truth is the file's, with
// the band outside the ROI turned into 85; outside the region it is 85 everywhere.
TEST_F(CdnetVideoFolder, TruthIsMaskedByBothRegions) {
    for (const std::size_t which : {std::size_t(0), std::size_t(3)}) { // ROI.bmp, ROI.jpg
        const bgseg_test::FixtureVideo& v = bgseg_test::fixtureVideos()[which];
        SCOPED_TRACE(v.video);
        const std::string dir = make(which, v.video);
        std::string error;
        const std::unique_ptr<bgseg::FrameSource> source = bgseg::openCdnetSource(dir, error);
        ASSERT_TRUE(source) << error;
        EXPECT_TRUE(source->bringsTruth());
        EXPECT_EQ(source->announcedFrames(), v.frames);

        const scene::Scene sc(v.preset, bgseg_test::kFixtureSize.width,
                              bgseg_test::kFixtureSize.height, v.seed);
        cv::Mat frame, truth, bgr, sceneTruth;
        for (long k = 0; k < v.frames; ++k) {
            const long number = k + 1;
            ASSERT_EQ(source->read(frame, &truth, error), bgseg::ReadResult::Frame) << error;
            ASSERT_EQ(frame.type(), CV_8UC3);
            ASSERT_EQ(truth.type(), CV_8UC1);
            ASSERT_EQ(truth.size(), bgseg_test::kFixtureSize);
            const bool inRegion = number >= v.first && number <= v.last;
            EXPECT_EQ(source->scoresFrame(k), inRegion) << "frame " << number;
            sc.render(k, bgr, sceneTruth);
            for (int y = 0; y < truth.rows; ++y)
                for (int x = 0; x < truth.cols; ++x) {
                    const bool inBand = y >= v.bandTop && y < v.bandBottom;
                    const int expected =
                        inRegion && !inBand ? sceneTruth.at<uchar>(y, x) : bgseg::kTruthOutsideRoi;
                    ASSERT_EQ(truth.at<uchar>(y, x), expected)
                        << "frame " << number << " pixel (" << x << ", " << y << ")";
                }
        }
        EXPECT_EQ(source->read(frame, &truth, error), bgseg::ReadResult::End) << error;
    }
}

// Each fault is reported with the file it concerns.
TEST_F(CdnetVideoFolder, MissingOrBadFilesNameTheFile) {
    struct Case {
        const char* what;
        void (*damage)(const fs::path& dir);
        const char* file;    // named in the message
        const char* message; // and this
        bool atOpen;         // refused when opened, else when the frames are read
    };
    const Case cases[] = {
        {"no temporalROI.txt", [](const fs::path& d) { fs::remove(d / "temporalROI.txt"); },
         "temporalROI.txt", "does not exist", true},
        {"temporalROI.txt without a range",
         [](const fs::path& d) { std::ofstream(d / "temporalROI.txt") << "9 4\n"; },
         "temporalROI.txt", "no range", true},
        {"no ROI", [](const fs::path& d) { fs::remove(d / "ROI.bmp"); }, "ROI.bmp",
         "(or ROI.jpg) does not exist", true},
        {"ROI not an image", [](const fs::path& d) { std::ofstream(d / "ROI.bmp") << "text"; },
         "ROI.bmp", "cannot be read", true},
        {"ROI of another size",
         [](const fs::path& d) {
             cv::imwrite((d / "ROI.bmp").string(), cv::Mat(10, 10, CV_8UC1, cv::Scalar(255)));
         },
         "in000001.jpg", "ROI.bmp' is 10 x 10", false},
        {"ground truth missing inside the region",
         [](const fs::path& d) { fs::remove(d / "groundtruth" / "gt000006.png"); }, "gt000006.png",
         "scores frames 4 to 9", false},
        {"ground truth with another label",
         [](const fs::path& d) {
             cv::imwrite((d / "groundtruth" / "gt000005.png").string(),
                         cv::Mat(60, 80, CV_8UC1, cv::Scalar(7)));
         },
         "gt000005.png", "value 7 at (0, 0)", false},
        {"16-bit ground truth",
         [](const fs::path& d) {
             cv::imwrite((d / "groundtruth" / "gt000005.png").string(),
                         cv::Mat(60, 80, CV_16UC1, cv::Scalar(255)));
         },
         "gt000005.png", "not 8-bit", false},
        {"input ends inside the region",
         [](const fs::path& d) {
             fs::remove(d / "input" / "in000010.jpg");
             fs::remove(d / "input" / "in000009.jpg");
         },
         "in000009.jpg", "scores frames up to 9", false},
        {"a gap in the input after the region",
         [](const fs::path& d) {
             fs::copy_file(d / "input" / "in000010.jpg", d / "input" / "in000012.jpg");
         },
         "in000011.jpg", "in000012.jpg' exists", false},
        {"no first input frame", [](const fs::path& d) { fs::remove_all(d / "input"); },
         "in000001.jpg", "does not exist", false},
    };
    int serial = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const std::string dir = make(0, "v" + std::to_string(serial++));
        k.damage(dir);
        std::string error;
        std::unique_ptr<bgseg::FrameSource> source = bgseg::openCdnetSource(dir, error);
        if (!k.atOpen) {
            ASSERT_TRUE(source) << error;
            cv::Mat frame, truth;
            bgseg::ReadResult got;
            while ((got = source->read(frame, &truth, error)) == bgseg::ReadResult::Frame) {
            }
            EXPECT_EQ(got, bgseg::ReadResult::Error);
        } else {
            EXPECT_FALSE(source);
        }
        EXPECT_NE(error.find(dir), std::string::npos) << error;
        EXPECT_NE(error.find(k.file), std::string::npos) << error;
        EXPECT_NE(error.find(k.message), std::string::npos) << error;
    }
}

// Ground truth is read only inside the temporal region: "yard" has none outside it.
TEST_F(CdnetVideoFolder, TruthOutsideTheRegionIsNotNeeded) {
    const std::string dir = make(1, "yard");
    ASSERT_FALSE(fs::exists(fs::path(dir) / "groundtruth" / "gt000001.png"));
    std::string error;
    const std::unique_ptr<bgseg::FrameSource> source = bgseg::openCdnetSource(dir, error);
    ASSERT_TRUE(source) << error;
    cv::Mat frame, truth;
    long frames = 0;
    bgseg::ReadResult got;
    while ((got = source->read(frame, &truth, error)) == bgseg::ReadResult::Frame)
        ++frames;
    EXPECT_EQ(got, bgseg::ReadResult::End) << error;
    EXPECT_EQ(frames, 9);
}

TEST_F(CdnetVideoFolder, DatasetListsCategoryAndVideoFoldersInNameOrder) {
    bgseg_test::writeFixtureDataset(root_);
    fs::create_directories(fs::path(root_) / ".hidden" / "x");
    fs::create_directories(fs::path(root_) / "results" / "baseline" / "street");
    std::ofstream(fs::path(root_) / "README") << "not a category";
    // Folders that are no video: left out and named, links back up the tree not followed.
    fs::create_directories(fs::path(root_) / "baseline" / "stray" / "notes");
    fs::create_directory_symlink(".", fs::path(root_) / "baseline" / "self");
    fs::create_directory_symlink("loop", fs::path(root_) / "baseline" / "loop");
    std::vector<bgseg::DatasetVideo> videos;
    std::vector<std::string> skipped;
    std::string error;
    ASSERT_TRUE(bgseg::listDataset(root_, {root_ + "/results/", ""}, videos, skipped, error))
        << error;
    EXPECT_EQ(skipped, (std::vector<std::string>{"baseline/self", "baseline/stray"}));
    ASSERT_TRUE(bgseg::listDataset(root_, {}, videos, skipped, error)) << error;
    EXPECT_EQ(skipped,
              (std::vector<std::string>{"baseline/self", "baseline/stray", "results/baseline"}));
    ASSERT_TRUE(bgseg::listDataset(root_, {root_ + "/results/", ""}, videos, skipped, error))
        << error;
    std::vector<std::string> names;
    for (const bgseg::DatasetVideo& v : videos) {
        names.push_back(v.category + "/" + v.video);
        EXPECT_EQ(fs::path(v.dir), fs::path(root_) / v.category / v.video);
    }
    EXPECT_EQ(names,
              (std::vector<std::string>{"baseline/street", "baseline/yard",
                                        "dynamicBackground/fountain", "dynamicBackground/trees"}));

    EXPECT_FALSE(bgseg::listDataset(root_ + "/nothing", {}, videos, skipped, error));
    EXPECT_NE(error.find("no such folder"), std::string::npos) << error;
    const std::string empty = bgseg_test::freshDir("cdnet_empty");
    EXPECT_FALSE(bgseg::listDataset(empty, {}, videos, skipped, error));
    EXPECT_NE(error.find("no CATEGORY/VIDEO folders"), std::string::npos) << error;
    fs::remove_all(empty);
}

Confusion counts(std::uint64_t tp, std::uint64_t fp, std::uint64_t fn, std::uint64_t tn) {
    Confusion c;
    c.tp = tp;
    c.fp = fp;
    c.fn = fn;
    c.tn = tn;
    return c;
}

bgseg::VideoScore video(const std::string& category, const std::string& name,
                        const std::string& method, const Confusion& c) {
    bgseg::VideoScore v;
    v.category = category;
    v.video = name;
    v.method = method;
    v.frames = 10;
    v.scoredFrames = 5;
    v.confusion = c;
    return v;
}

// A category's measures are the means of its videos' measures (not the measures of the pooled
// counts), the overall ones the means of the categories' (not of all videos).
TEST(CdnetAveraging, MeansOfVideosThenOfCategories) {
    // a/v1: TP 8 FP 2 FN 2 TN 88 -> recall 0.8, precision 0.8, F 0.8, PWC 4
    // a/v2: TP 1 FP 3 FN 0 TN 96 -> recall 1, precision 0.25, F 0.4, PWC 3
    // b/v3: TP 6 FP 0 FN 4 TN 190 -> recall 0.6, precision 1, F 0.75, PWC 2
    const std::vector<bgseg::VideoScore> videos = {
        video("a", "v1", "m", counts(8, 2, 2, 88)),
        video("a", "v2", "m", counts(1, 3, 0, 96)),
        video("b", "v3", "m", counts(6, 0, 4, 190)),
    };
    const bgseg::DatasetSummary s = bgseg::summarise(videos, {"m"});
    ASSERT_EQ(s.categories.size(), 2u);
    ASSERT_EQ(s.overall.size(), 1u);

    const bgseg::GroupScore& a = s.categories[0];
    EXPECT_EQ(a.category, "a");
    EXPECT_EQ(a.videos, 2);
    EXPECT_EQ(a.scoredFrames, 10);
    EXPECT_DOUBLE_EQ(*a.scores.recall, (0.8 + 1.0) / 2);
    EXPECT_DOUBLE_EQ(*a.scores.precision, (0.8 + 0.25) / 2);
    EXPECT_DOUBLE_EQ(*a.scores.fMeasure, (0.8 + 0.4) / 2); // pooled counts would give 0.72
    EXPECT_DOUBLE_EQ(*a.scores.pwc, (4.0 + 3.0) / 2);
    EXPECT_DOUBLE_EQ(*a.scores.specificity, (88.0 / 90 + 96.0 / 99) / 2);
    EXPECT_DOUBLE_EQ(*a.scores.fpr, (2.0 / 90 + 3.0 / 99) / 2);
    EXPECT_DOUBLE_EQ(*a.scores.fnr, (0.2 + 0.0) / 2);

    const bgseg::GroupScore& all = s.overall[0];
    EXPECT_EQ(all.categories, 2);
    EXPECT_EQ(all.videos, 3);
    EXPECT_DOUBLE_EQ(*all.scores.fMeasure, ((0.8 + 0.4) / 2 + 0.75) / 2); // not (0.8+0.4+0.75)/3
    EXPECT_DOUBLE_EQ(*all.scores.recall, ((0.8 + 1.0) / 2 + 0.6) / 2);
    EXPECT_DOUBLE_EQ(*all.scores.pwc, ((4.0 + 3.0) / 2 + 2.0) / 2);
}

// A measure that one video cannot have (nothing detected: no precision, no F-measure) leaves its
// category and the overall mean without one; the other measures are still averaged.
TEST(CdnetAveraging, AMissingMeasureIsNotAveragedAway) {
    const std::vector<bgseg::VideoScore> videos = {
        video("a", "v1", "m", counts(8, 2, 2, 88)),
        video("a", "v2", "m", counts(0, 0, 5, 95)),
        video("b", "v3", "m", counts(6, 0, 4, 190)),
        video("a", "v1", "n", counts(1, 1, 1, 1)),
    };
    const bgseg::DatasetSummary s = bgseg::summarise(videos, {"m", "n"});
    ASSERT_EQ(s.categories.size(), 3u); // a/m, a/n, b/m: category order first
    EXPECT_EQ(s.categories[0].method, "m");
    EXPECT_EQ(s.categories[1].method, "n");
    EXPECT_EQ(s.categories[2].category, "b");
    const Scores& a = s.categories[0].scores;
    EXPECT_FALSE(a.precision);
    EXPECT_FALSE(a.fMeasure);
    EXPECT_DOUBLE_EQ(*a.recall, (0.8 + 0.0) / 2);
    EXPECT_FALSE(s.overall[0].scores.fMeasure);
    EXPECT_DOUBLE_EQ(*s.overall[0].scores.recall, (0.4 + 0.6) / 2);
    // Method n has only category a.
    EXPECT_EQ(s.overall[1].categories, 1);
    EXPECT_DOUBLE_EQ(*s.overall[1].scores.fMeasure, 0.5);

    EXPECT_FALSE(bgseg::meanScores({}).recall);
}

} // namespace
