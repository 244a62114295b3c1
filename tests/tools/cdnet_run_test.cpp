// CDnet videos and datasets through the executable: the masks in CDnet's results layout, and
// measures per video, per category and overall recomputed here by hand from those masks.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "tests/tools/cdnet_fixture.h"
#include "tests/tools/tool_runner.h"

namespace fs = std::filesystem;
using bgseg_test::FixtureVideo;
using bgseg_test::jsonValue;
using bgseg_test::lines;
using bgseg_test::runTool;

namespace {

std::string text(const std::string& line, const std::string& key) {
    const std::string tag = "\"" + key + "\":\"";
    const std::size_t at = line.find(tag);
    if (at == std::string::npos)
        return "";
    const std::size_t begin = at + tag.size();
    return line.substr(begin, line.find('"', begin) - begin);
}

std::string binName(long n) {
    char name[32];
    std::snprintf(name, sizeof name, "bin%06ld.png", n);
    return name;
}

// The seven measures, written out from their definitions; a 0 / 0 has no value.
struct Measures {
    std::optional<double> v[7]; // recall, specificity, fpr, fnr, pwc, precision, f_measure
};
const char* const kKeys[7] = {"recall", "specificity", "fpr",      "fnr",
                              "pwc",    "precision",   "f_measure"};

std::optional<double> over(double num, double den) {
    return den > 0 ? std::optional<double>(num / den) : std::nullopt;
}

struct Counts {
    double tp = 0, fp = 0, fn = 0, tn = 0;
    bool operator!=(const Counts& o) const {
        return tp != o.tp || fp != o.fp || fn != o.fn || tn != o.tn;
    }
};

Measures measures(const Counts& c) {
    Measures m;
    m.v[0] = over(c.tp, c.tp + c.fn);
    m.v[1] = over(c.tn, c.tn + c.fp);
    m.v[2] = over(c.fp, c.fp + c.tn);
    m.v[3] = over(c.fn, c.tp + c.fn);
    const std::optional<double> share = over(c.fn + c.fp, c.tp + c.fn + c.fp + c.tn);
    if (share)
        m.v[4] = 100 * *share;
    m.v[5] = over(c.tp, c.tp + c.fp);
    if (m.v[0] && m.v[5])
        m.v[6] = *m.v[0] + *m.v[5] > 0 ? 2 * *m.v[0] * *m.v[5] / (*m.v[0] + *m.v[5]) : 0.0;
    return m;
}

Measures meanOf(const std::vector<Measures>& items) {
    Measures mean;
    for (int k = 0; k < 7; ++k) {
        double sum = 0;
        bool every = !items.empty();
        for (const Measures& m : items) {
            every = every && m.v[k].has_value();
            sum += m.v[k].value_or(0);
        }
        if (every)
            mean.v[k] = sum / static_cast<double>(items.size());
    }
    return mean;
}

void expectMeasures(const std::string& line, const Measures& expected) {
    SCOPED_TRACE(line);
    for (int k = 0; k < 7; ++k) {
        const std::optional<double> got = jsonValue(line, kKeys[k]);
        ASSERT_EQ(got.has_value(), expected.v[k].has_value()) << kKeys[k];
        if (got) {
            EXPECT_NEAR(*got, *expected.v[k], 2e-6) << kKeys[k];
        }
    }
}

// Counts one video's written masks against its files: every pixel, or only frames first..last
// and the ROI's pixels.
Counts countByHand(const std::string& videoDir, const std::string& binDir, const FixtureVideo& v,
                   bool useRegions) {
    const cv::Mat roi = cv::imread(
        (fs::path(videoDir) / (v.roiAsJpg ? "ROI.jpg" : "ROI.bmp")).string(), cv::IMREAD_GRAYSCALE);
    Counts c;
    for (long n = 2; n <= v.frames; ++n) {
        if (useRegions && (n < v.first || n > v.last))
            continue;
        char gtName[32];
        std::snprintf(gtName, sizeof gtName, "gt%06ld.png", n);
        const fs::path gtPath = fs::path(videoDir) / "groundtruth" / gtName;
        if (!fs::exists(gtPath))
            continue; // the fixture writes no truth outside the region for some videos
        const cv::Mat gt = cv::imread(gtPath.string(), cv::IMREAD_UNCHANGED);
        const cv::Mat bin =
            cv::imread((fs::path(binDir) / binName(n)).string(), cv::IMREAD_UNCHANGED);
        EXPECT_EQ(bin.size(), gt.size()) << binDir << " frame " << n;
        EXPECT_EQ(cv::countNonZero((bin != 0) & (bin != 255)), 0) << binDir << " frame " << n;
        if (bin.size() != gt.size())
            return c;
        for (int y = 0; y < gt.rows; ++y)
            for (int x = 0; x < gt.cols; ++x) {
                if (useRegions && roi.at<uchar>(y, x) <= 127)
                    continue;
                const int t = gt.at<uchar>(y, x);
                const bool detected = bin.at<uchar>(y, x) > 127;
                if (t == 255)
                    (detected ? c.tp : c.fn) += 1;
                else if (t == 0 || t == 50)
                    (detected ? c.fp : c.tn) += 1;
            }
    }
    return c;
}

class CdnetRun : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = bgseg_test::freshDir("cdnet_run");
        data_ = dir_ + "/dataset";
        bgseg_test::writeFixtureDataset(data_);
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }

    static std::string videoDir(const FixtureVideo& v) {
        return (fs::path(data_) / v.category / v.video).string();
    }

    static std::string dir_, data_;
};
std::string CdnetRun::dir_, CdnetRun::data_;

// Every video's masks, one per input frame in RESULTS/[METHOD/]CATEGORY/VIDEO; its counts and
// measures are those of its masks in its two regions; categories and the whole are means.
TEST_F(CdnetRun, DatasetScoresMatchCountsOfTheWrittenMasks) {
    const std::string results = dir_ + "/results";
    for (const std::vector<std::string>& methods :
         {std::vector<std::string>{"runavg"}, std::vector<std::string>{"runavg", "mog2"}}) {
        const std::string list = methods.size() == 1 ? "runavg" : "runavg,mog2";
        SCOPED_TRACE(list);
        fs::remove_all(results);
        const bgseg_test::ToolResult r =
            runTool({"--dataset", data_, "--method", list, "--output", results, "--json"});
        ASSERT_EQ(r.status, 0) << r.err;

        // A progress line per video, in order.
        const std::vector<std::string> progress = lines(r.err);
        const std::vector<FixtureVideo>& videos = bgseg_test::fixtureVideos();
        ASSERT_EQ(progress.size(), videos.size()) << r.err;
        for (std::size_t i = 0; i < videos.size(); ++i)
            EXPECT_NE(progress[i].find("[" + std::to_string(i + 1) + "/4] " + videos[i].category +
                                       "/" + videos[i].video + ": " +
                                       std::to_string(videos[i].frames) + " frames"),
                      std::string::npos)
                << progress[i];

        std::map<std::string, std::string> json; // scope/category/video/method -> line
        for (const std::string& line : lines(r.out))
            json[text(line, "scope") + "/" + text(line, "category") + "/" + text(line, "video") +
                 "/" + text(line, "method")] = line;
        ASSERT_EQ(json.size(), methods.size() * (4 + 2 + 1)) << r.out;

        for (const std::string& method : methods) {
            SCOPED_TRACE(method);
            std::map<std::string, std::vector<Measures>> perCategory;
            for (const FixtureVideo& v : videos) {
                SCOPED_TRACE(v.video);
                fs::path binDir(results);
                if (methods.size() > 1)
                    binDir /= method;
                binDir /= fs::path(v.category) / v.video;
                // bin000001 .. bin<frames>, the first all 0, nothing else.
                long files = 0;
                for (const auto& entry : fs::directory_iterator(binDir)) {
                    (void)entry;
                    ++files;
                }
                EXPECT_EQ(files, v.frames);
                const cv::Mat first =
                    cv::imread((binDir / binName(1)).string(), cv::IMREAD_UNCHANGED);
                ASSERT_EQ(first.type(), CV_8UC1);
                EXPECT_EQ(cv::countNonZero(first), 0);
                ASSERT_TRUE(fs::exists(binDir / binName(v.frames)));

                const Counts c = countByHand(videoDir(v), binDir.string(), v, true);
                const std::string& line =
                    json["video/" + v.category + "/" + v.video + "/" + method];
                ASSERT_FALSE(line.empty());
                EXPECT_EQ(jsonValue(line, "tp"), c.tp);
                EXPECT_EQ(jsonValue(line, "fp"), c.fp);
                EXPECT_EQ(jsonValue(line, "fn"), c.fn);
                EXPECT_EQ(jsonValue(line, "tn"), c.tn);
                EXPECT_EQ(jsonValue(line, "frames"), v.frames);
                EXPECT_EQ(jsonValue(line, "scored_frames"), v.last - v.first + 1);
                expectMeasures(line, measures(c));
                perCategory[v.category].push_back(measures(c));

                // The fixture tells the regions apart: without them the counts differ.
                EXPECT_TRUE(c != countByHand(videoDir(v), binDir.string(), v, false));
            }
            std::vector<Measures> categoryMeans;
            for (const auto& [category, items] : perCategory) {
                const std::string& line = json["category/" + category + "//" + method];
                EXPECT_EQ(jsonValue(line, "videos"), 2);
                expectMeasures(line, meanOf(items));
                categoryMeans.push_back(meanOf(items));
            }
            const std::string& overall = json["overall///" + method];
            EXPECT_EQ(jsonValue(overall, "categories"), 2);
            EXPECT_EQ(jsonValue(overall, "videos"), 4);
            expectMeasures(overall, meanOf(categoryMeans));
        }
    }
}

// One video on its own scores as it does within the dataset, and writes its masks into the
// results folder itself.
TEST_F(CdnetRun, OneVideoScoresAsInTheDataset) {
    const FixtureVideo& v = bgseg_test::fixtureVideos()[2];
    const std::string out = dir_ + "/one";
    const bgseg_test::ToolResult one = runTool(
        {"--input", "cdnet:" + videoDir(v), "--method", "runavg", "--output", out, "--json"});
    ASSERT_EQ(one.status, 0) << one.err;
    const bgseg_test::ToolResult all =
        runTool({"--dataset", data_, "--method", "runavg", "--json", "--quiet"});
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(all.err, "");

    std::string inDataset;
    for (const std::string& line : lines(all.out))
        if (text(line, "video") == v.video)
            inDataset = line;
    ASSERT_FALSE(inDataset.empty()) << all.out;
    const std::string line = lines(one.out).at(0);
    EXPECT_EQ(line.substr(line.find("\"recall\"")), inDataset.substr(inDataset.find("\"recall\"")));
    // frames: read; scored_frames: in the temporal region; a folder announces none.
    EXPECT_EQ(jsonValue(line, "frames"), jsonValue(inDataset, "frames"));
    EXPECT_EQ(jsonValue(line, "scored_frames"), jsonValue(inDataset, "scored_frames"));
    EXPECT_EQ(jsonValue(line, "scored_frames"), v.last - v.first + 1);
    EXPECT_EQ(jsonValue(line, "frames_announced"), std::nullopt);
    for (long n = 1; n <= v.frames; ++n)
        EXPECT_TRUE(fs::exists(fs::path(out) / binName(n))) << n;
    EXPECT_FALSE(fs::exists(fs::path(out) / binName(v.frames + 1)));
}

// A results folder kept in the dataset beside the categories is not taken for one, on the run
// that makes it nor on the next.
TEST_F(CdnetRun, TableHasEveryVideoThenItsCategoryThenTheOverallMean) {
    const std::string results = data_ + "/results";
    ASSERT_EQ(
        runTool({"--dataset", data_, "--method", "runavg", "--output", results, "--quiet"}).status,
        0);
    ASSERT_TRUE(fs::exists(fs::path(results) / "baseline" / "street" / binName(1)));
    const std::string tiles = dir_ + "/mosaic";
    const bgseg_test::ToolResult r =
        runTool({"--dataset", data_, "--method", "runavg", "--frames", "8", "--output", results,
                 "--mosaic", tiles, "--quiet", "--overwrite"});
    fs::remove_all(results);
    ASSERT_EQ(r.status, 0) << r.err;
    // The mosaic of every video in DIR/CATEGORY/VIDEO, from the second frame on.
    for (const FixtureVideo& v : bgseg_test::fixtureVideos()) {
        const fs::path dir = fs::path(tiles) / v.category / v.video;
        EXPECT_TRUE(fs::exists(dir / "0001.png") && fs::exists(dir / "0007.png")) << dir;
        EXPECT_FALSE(fs::exists(dir / "0000.png") || fs::exists(dir / "0008.png")) << dir;
    }
    const std::vector<std::string> table = lines(r.out);
    // The first two columns of each row.
    const std::vector<std::string> expected = {"scope name",
                                               "video baseline/street",
                                               "video baseline/yard",
                                               "category baseline",
                                               "video dynamicBackground/fountain",
                                               "video dynamicBackground/trees",
                                               "category dynamicBackground",
                                               "overall (2"};
    ASSERT_EQ(table.size(), expected.size()) << r.out;
    for (std::size_t i = 0; i < table.size(); ++i) {
        std::istringstream words(table[i]);
        std::string scope, name;
        words >> scope >> name;
        EXPECT_EQ(scope + " " + name, expected[i]) << table[i];
    }
    EXPECT_NE(table[0].find("f_measure"), std::string::npos);
}

TEST_F(CdnetRun, FaultsGiveAMessageNamingTheFileAndNoResult) {
    const std::string bad = dir_ + "/bad";
    const std::string street = bad + "/baseline/street";
    const std::string yard = bad + "/baseline/yard";
    struct Case {
        const char* what;
        const char* remove; // file of the copy of baseline/street to remove, or ""
        std::vector<std::string> args;
        int status;
        std::string message;
        std::function<void()> spoil = nullptr;
    };
    auto roiOf = [street](int value) {
        return [street, value] {
            cv::Mat roi(bgseg_test::kFixtureSize, CV_8UC1, cv::Scalar(0));
            roi(cv::Rect(0, 0, 40, 30)).setTo(value);
            fs::remove(fs::path(street) / "ROI.jpg");
            cv::imwrite((fs::path(street) / "ROI.bmp").string(), roi);
        };
    };
    auto secondVideo = [yard] {
        bgseg_test::writeFixtureVideo(yard, bgseg_test::fixtureVideos()[1]);
    };
    auto earlierRun = [bad] {
        fs::create_directories(bad + "/out");
        std::ofstream(bad + "/out/bin000099.png") << "an earlier run's";
    };
    const Case cases[] = {
        {"ROI of 0 and 100 in a dataset",
         "",
         {"--dataset", bad},
         1,
         "street/ROI.bmp' selects no pixel (its largest value is 100; CDnet's ROIs are 0 and 255",
         roiOf(100)},
        {"ROI of 0 and 1 in a video",
         "",
         {"--input", "cdnet:" + street},
         1,
         "street/ROI.bmp' selects no pixel (its largest value is 1;",
         roiOf(1)},
        {"results into the video read",
         "",
         {"--input", "cdnet:" + street, "--output", street},
         1,
         "lies in the CDnet video '"},
        {"results into its input",
         "",
         {"--input", "cdnet:" + street, "--output", street + "/input"},
         1,
         "--output '" + street + "/input' lies in the CDnet video"},
        {"results into its ground truth",
         "",
         {"--input", "cdnet:" + street, "--output", street + "/groundtruth/"},
         1,
         "lies in the CDnet video"},
        {"mosaic into another video's input",
         "",
         {"--input", "cdnet:" + street, "--mosaic", yard + "/input"},
         1,
         "--mosaic '" + yard + "/input' lies in the CDnet video",
         secondVideo},
        {"results over an earlier run's",
         "",
         {"--input", "cdnet:" + street, "--output", bad + "/out"},
         1,
         "--output '" + bad +
             "/out' already holds files (bin000099.png); give a new or empty "
             "folder, or --overwrite",
         earlierRun},
        {"dataset results over an earlier run's",
         "",
         {"--dataset", bad, "--output", bad + "/out"},
         1,
         "already holds files (bin000099.png)",
         earlierRun},
        {"no temporalROI.txt",
         "temporalROI.txt",
         {"--dataset", bad},
         1,
         "street/temporalROI.txt' does not exist"},
        {"no ROI", "ROI.bmp", {"--input", "cdnet:" + street}, 1, "street/ROI.bmp' (or ROI.jpg)"},
        {"truth missing in the region",
         "groundtruth/gt000007.png",
         {"--dataset", bad},
         1,
         "gt000007.png' does not exist"},
        {"no such video", "", {"--input", "cdnet:" + bad + "/none"}, 1, "no such folder"},
        {"no such dataset", "", {"--dataset", bad + "/none"}, 1, "no such folder"},
        {"results in a video folder",
         "",
         {"--dataset", bad, "--output", street + "/res"},
         1,
         "lies in the dataset"},
        {"results into the root",
         "",
         {"--dataset", bad, "--output", bad + "/"},
         1,
         "lies in the dataset"},
        {"mosaic in a category",
         "",
         {"--dataset", bad, "--mosaic", bad + "/baseline/m"},
         1,
         "--mosaic '"},
        {"input and dataset",
         "",
         {"--dataset", bad, "--input", "scene:still"},
         2,
         "exclude each other"},
        {"truth beside CDnet",
         "",
         {"--dataset", bad, "--groundtruth", "x/%d.png"},
         2,
         "brings its own ground truth"},
        {"skip beside CDnet",
         "",
         {"--input", "cdnet:" + street, "--skip", "3"},
         2,
         "temporalROI.txt says which frames"},
        {"dataset into an AVI",
         "",
         {"--dataset", bad, "--output", "masks.avi"},
         2,
         "go to a folder"},
        {"no folder", "", {"--input", "cdnet:"}, 2, "needs a video folder"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        fs::remove_all(bad);
        bgseg_test::writeFixtureVideo(street, bgseg_test::fixtureVideos()[0]);
        if (*k.remove)
            fs::remove(fs::path(street) / k.remove);
        if (k.spoil)
            k.spoil();
        std::vector<std::string> args = k.args;
        args.insert(args.end(), {"--method", "runavg", "--json"});
        const bgseg_test::ToolResult r = runTool(args);
        EXPECT_EQ(r.status, k.status) << r.err;
        EXPECT_NE(r.err.find(k.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    fs::remove_all(bad);
}

// Videos run at once give every figure of a run of one after another, masks included.
TEST_F(CdnetRun, JobsGiveTheFiguresOfOneVideoAfterAnother) {
    auto withoutTimes = [](const std::string& out) {
        std::string all;
        for (std::string line : lines(out)) {
            const std::size_t from = line.find("\"ms_median\"");
            if (from != std::string::npos)
                line.erase(from, line.find("\"recall\"") - from);
            all += line + "\n";
        }
        return all;
    };
    const std::string one = dir_ + "/jobs1", four = dir_ + "/jobs4";
    const bgseg_test::ToolResult a = runTool(
        {"--dataset", data_, "--method", "fgd,mog2", "--output", one, "--json", "--jobs", "1"});
    const bgseg_test::ToolResult b = runTool(
        {"--dataset", data_, "--method", "fgd,mog2", "--output", four, "--json", "--jobs", "4"});
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(withoutTimes(b.out), withoutTimes(a.out));
    EXPECT_EQ(lines(b.err).size(), bgseg_test::fixtureVideos().size()) << b.err;
    for (const FixtureVideo& v : bgseg_test::fixtureVideos())
        for (long n = 1; n <= v.frames; ++n) {
            const fs::path mask = fs::path("fgd") / v.category / v.video / binName(n);
            const cv::Mat x = cv::imread((fs::path(one) / mask).string(), cv::IMREAD_UNCHANGED);
            const cv::Mat y = cv::imread((fs::path(four) / mask).string(), cv::IMREAD_UNCHANGED);
            ASSERT_FALSE(x.empty()) << mask;
            ASSERT_EQ(cv::countNonZero(x != y), 0) << mask;
        }
    fs::remove_all(one);
    fs::remove_all(four);
}

// Folders of the dataset that are no CDnet video are skipped with one note, and the run goes on.
TEST_F(CdnetRun, FoldersThatAreNoVideoAreSkippedWithOneNote) {
    const std::string root = dir_ + "/stray";
    const FixtureVideo& v = bgseg_test::fixtureVideos()[0];
    bgseg_test::writeFixtureVideo(root + "/" + v.category + "/" + v.video, v);
    fs::create_directories(root + "/results/baseline/street");
    fs::create_directories(root + "/" + v.category + "/notes");
    fs::create_directory_symlink(".", root + "/" + v.category + "/self");
    const bgseg_test::ToolResult r = runTool({"--dataset", root, "--method", "runavg", "--quiet"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "bgsegment: note: skipped 3 folders of the dataset that are no CDnet video "
                     "(neither input/ nor temporalROI.txt): baseline/notes, baseline/self, "
                     "results/baseline\n");
    EXPECT_NE(r.out.find(v.video), std::string::npos) << r.out;
    fs::remove_all(root);
}

// --overwrite takes a folder of an earlier run: its masks are replaced, none is left over.
TEST_F(CdnetRun, OverwriteLeavesNoMaskOfTheEarlierRun) {
    const FixtureVideo& v = bgseg_test::fixtureVideos()[0];
    const std::string out = dir_ + "/again";
    const std::vector<std::string> args = {
        "--input", "cdnet:" + videoDir(v), "--method", "runavg", "--output", out};
    ASSERT_EQ(runTool(args).status, 0);
    std::ofstream(out + "/notes.txt") << "kept";
    std::vector<std::string> shorter = args;
    shorter.insert(shorter.end(), {"--frames", "4"});
    const bgseg_test::ToolResult refused = runTool(shorter);
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(fs::exists(fs::path(out) / binName(v.frames))) << "the refusal removed a mask";
    shorter.push_back("--overwrite");
    const bgseg_test::ToolResult again = runTool(shorter);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(fs::exists(fs::path(out) / binName(4)));
    EXPECT_FALSE(fs::exists(fs::path(out) / binName(5))) << "a mask of the earlier run is left";
    EXPECT_TRUE(fs::exists(fs::path(out) / "notes.txt"));
    fs::remove_all(out);
}

} // namespace
