#include "tests/tools/cdnet_fixture.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "scene/scene.h"

namespace fs = std::filesystem;

namespace bgseg_test {

namespace {

std::string numbered(const char* prefix, long number, const char* suffix) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%06ld%s", prefix, number, suffix);
    return name;
}

} // namespace

const std::vector<FixtureVideo>& fixtureVideos() {
    static const std::vector<FixtureVideo> videos = {
        {"baseline", "street", "still", 1, 10, 4, 9, 20, 35, false, true},
        {"baseline", "yard", "still", 2, 9, 3, 9, 0, 15, false, false},
        {"dynamicBackground", "fountain", "dynamic", 3, 10, 5, 8, 40, 60, false, true},
        {"dynamicBackground", "trees", "dynamic", 4, 8, 4, 8, 25, 45, true, false},
    };
    return videos;
}

void writeFixtureVideo(const std::string& dir, const FixtureVideo& v) {
    fs::create_directories(fs::path(dir) / "input");
    fs::create_directories(fs::path(dir) / "groundtruth");
    const scene::Scene sc(v.preset, kFixtureSize.width, kFixtureSize.height, v.seed);
    cv::Mat bgr, truth;
    for (long n = 1; n <= v.frames; ++n) {
        sc.render(n - 1, bgr, truth);
        ASSERT_TRUE(
            cv::imwrite((fs::path(dir) / "input" / numbered("in", n, ".jpg")).string(), bgr));
        if (v.truthOutsideRegion || (n >= v.first && n <= v.last)) {
            ASSERT_TRUE(cv::imwrite(
                (fs::path(dir) / "groundtruth" / numbered("gt", n, ".png")).string(), truth));
        }
    }
    cv::Mat roi(kFixtureSize, CV_8UC1, cv::Scalar(255));
    roi.rowRange(v.bandTop, v.bandBottom).setTo(cv::Scalar(0));
    ASSERT_TRUE(cv::imwrite((fs::path(dir) / (v.roiAsJpg ? "ROI.jpg" : "ROI.bmp")).string(), roi));
    std::ofstream(fs::path(dir) / "temporalROI.txt") << v.first << " " << v.last << "\n";
}

void writeFixtureDataset(const std::string& root) {
    for (const FixtureVideo& v : fixtureVideos())
        writeFixtureVideo((fs::path(root) / v.category / v.video).string(), v);
}

} // namespace bgseg_test
