// CDnet's video folders as scoring reads them: a region of interest that selects no pixel is
// refused, naming the file and what it holds.
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "scoring/cdnet.h"

namespace fs = std::filesystem;

namespace {

TEST(CdnetRoi, ThatSelectsNoPixelIsRefusedSayingWhatItHolds) {
    char pattern[] = "/tmp/bgr_scoring_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    std::ofstream(dir / "temporalROI.txt") << "1 5\n";
    struct Case {
        const char* what;
        cv::Mat roi;
        const char* message; // "" when the ROI is usable
    };
    cv::Mat zeroOne(6, 8, CV_8UC1, cv::Scalar(0)), hundred = zeroOne.clone();
    zeroOne(cv::Rect(2, 2, 4, 2)).setTo(1);
    hundred(cv::Rect(2, 2, 4, 2)).setTo(100);
    cv::Mat red(6, 8, CV_8UC3, cv::Scalar(0, 0, 0)), cdnet = zeroOne.clone();
    red(cv::Rect(2, 2, 4, 2)).setTo(cv::Scalar(0, 0, 255)); // grey 76
    cdnet(cv::Rect(2, 2, 4, 2)).setTo(255);
    const Case cases[] = {
        {"0 and 1", zeroOne,
         "selects no pixel (its largest value is 1; CDnet's ROIs are 0 and 255"},
        {"0 and 100", hundred, "selects no pixel (its largest value is 100;"},
        {"red on black", red, "selects no pixel (its largest value is 76;"},
        {"all black", cv::Mat(6, 8, CV_8UC1, cv::Scalar(0)),
         "selects no pixel (its largest value is 0;"},
        {"CDnet's", cdnet, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(cv::imwrite((dir / "ROI.bmp").string(), c.roi));
        bgseg::CdnetVideo video;
        std::string error;
        const bool ok = bgseg::loadCdnetVideo(dir.string(), video, error);
        if (*c.message == '\0') {
            EXPECT_TRUE(ok) << error;
            EXPECT_EQ(cv::countNonZero(video.roi), 8);
            continue;
        }
        EXPECT_FALSE(ok);
        EXPECT_NE(error.find((dir / "ROI.bmp").string() + "' " + c.message), std::string::npos)
            << error;
    }
    fs::remove_all(dir);
}

} // namespace
