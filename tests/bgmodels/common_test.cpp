// The shared frame check and mask clean-up.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bgmodels/common.h"

namespace {

struct FrameCase {
    const char* name;
    cv::Mat frame;
    cv::Size expected;
    const char* message; // empty: accepted
};

TEST(CheckFrame, NamesTheProblem) {
    const cv::Size vga(640, 480);
    const std::vector<FrameCase> cases = {
        {"good", cv::Mat(vga, CV_8UC3), vga, ""},
        {"any size when none expected", cv::Mat(7, 5, CV_8UC3), cv::Size(), ""},
        {"empty", cv::Mat(), vga, "FGD: frame is empty"},
        {"grey", cv::Mat(vga, CV_8UC1), vga,
         "FGD: frame must be 8-bit 3-channel (CV_8UC3), got CV_8UC1"},
        {"16-bit", cv::Mat(vga, CV_16UC3), vga, "got CV_16UC3"},
        {"size", cv::Mat(240, 320, CV_8UC3), vga,
         "FGD: frame size 320x240 differs from the model's 640x480"},
    };
    for (const FrameCase& c : cases) {
        const std::string expected = c.message;
        try {
            bgm::checkFrame(c.frame, c.expected, "FGD");
            EXPECT_TRUE(expected.empty()) << c.name << ": accepted";
        } catch (const cv::Exception& e) {
            EXPECT_FALSE(expected.empty()) << c.name << ": refused with " << e.what();
            EXPECT_NE(std::string(e.what()).find(expected), std::string::npos)
                << c.name << ": " << e.what();
        }
    }
}

cv::Mat blank() {
    return cv::Mat::zeros(60, 80, CV_8UC1);
}

TEST(CleanupMask, DropsRegionsWithSmallBoundingBoxes) {
    cv::Mat mask = blank();
    mask(cv::Rect(2, 2, 3, 4)).setTo(255);  // box 12
    mask(cv::Rect(20, 2, 4, 4)).setTo(255); // box 16
    // A thin diagonal: few pixels, but a large bounding box, so it stays.
    for (int i = 0; i < 10; ++i)
        mask.at<uchar>(30 + i, 40 + i) = 255;
    const cv::Mat before = mask.clone();
    bgm::cleanupMask(mask, 0, 15, false);
    EXPECT_EQ(cv::countNonZero(mask(cv::Rect(2, 2, 3, 4))), 0);
    cv::Mat kept = before.clone();
    kept(cv::Rect(2, 2, 3, 4)).setTo(0);
    EXPECT_EQ(cv::countNonZero(mask != kept), 0) << "kept regions are redrawn exactly";
}

TEST(CleanupMask, FillsHolesOnlyWhenAsked) {
    cv::Mat ring = blank();
    ring(cv::Rect(10, 10, 30, 30)).setTo(255);
    ring(cv::Rect(18, 18, 10, 10)).setTo(0);
    ring(cv::Rect(21, 21, 4, 4)).setTo(255); // an island in the hole, box 16

    cv::Mat open = ring.clone();
    bgm::cleanupMask(open, 0, 15, false);
    EXPECT_EQ(cv::countNonZero(open != ring), 0) << "without fillHoles holes stay holes";

    cv::Mat filled = ring.clone();
    bgm::cleanupMask(filled, 0, 15, true);
    EXPECT_EQ(cv::countNonZero(filled(cv::Rect(10, 10, 30, 30))), 900);
    EXPECT_EQ(cv::countNonZero(filled), 900);

    // A small hole-free region is still dropped when filling.
    cv::Mat speck = blank();
    speck(cv::Rect(50, 50, 2, 2)).setTo(255);
    bgm::cleanupMask(speck, 0, 15, true);
    EXPECT_EQ(cv::countNonZero(speck), 0);
}

TEST(CleanupMask, OpeningThenClosing) {
    cv::Mat mask = blank();
    mask(cv::Rect(10, 10, 20, 20)).setTo(255);
    mask.at<uchar>(45, 60) = 255;           // an isolated pixel: removed by the opening
    mask(cv::Rect(19, 10, 1, 20)).setTo(0); // a one-pixel crack: closed by the closing
    bgm::cleanupMask(mask, 1, 0, false);
    EXPECT_EQ(mask.at<uchar>(45, 60), 0);
    EXPECT_EQ(cv::countNonZero(mask(cv::Rect(10, 10, 20, 20))), 400);
    EXPECT_EQ(cv::countNonZero(mask), 400);

    // Nothing to do: the mask is left as it was, noise included.
    cv::Mat noise(60, 80, CV_8UC1);
    cv::RNG rng(5);
    rng.fill(noise, cv::RNG::UNIFORM, 0, 2);
    noise *= 255;
    const cv::Mat before = noise.clone();
    bgm::cleanupMask(noise, 0, 0, false);
    EXPECT_EQ(cv::countNonZero(noise != before), 0);
    // Regions that all pass are redrawn exactly, however ragged.
    bgm::cleanupMask(noise, 0, 0.5, false);
    EXPECT_EQ(cv::countNonZero(noise != before), 0);
}

// Plain form of dropping small regions: 8-connected regions by flood fill, each kept when its
// bounding box holds at least minArea pixels.
cv::Mat dropSmallRegionsByFlooding(const cv::Mat& mask, double minArea) {
    cv::Mat out = cv::Mat::zeros(mask.size(), CV_8UC1);
    cv::Mat seen = cv::Mat::zeros(mask.size(), CV_8UC1);
    for (int y0 = 0; y0 < mask.rows; ++y0)
        for (int x0 = 0; x0 < mask.cols; ++x0) {
            if (!mask.at<uchar>(y0, x0) || seen.at<uchar>(y0, x0))
                continue;
            std::vector<cv::Point> region{{x0, y0}};
            seen.at<uchar>(y0, x0) = 1;
            cv::Rect box(x0, y0, 1, 1);
            for (std::size_t i = 0; i < region.size(); ++i) {
                const cv::Point p = region[i];
                box |= cv::Rect(p.x, p.y, 1, 1);
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const cv::Point q(p.x + dx, p.y + dy);
                        if (q.x < 0 || q.y < 0 || q.x >= mask.cols || q.y >= mask.rows)
                            continue;
                        if (mask.at<uchar>(q) && !seen.at<uchar>(q)) {
                            seen.at<uchar>(q) = 1;
                            region.push_back(q);
                        }
                    }
            }
            if (box.area() >= minArea)
                for (const cv::Point& p : region)
                    out.at<uchar>(p) = 255;
        }
    return out;
}

TEST(CleanupMask, DropsTheSameRegionsAsFloodFilling) {
    cv::RNG rng(11);
    for (int k = 0; k < 60; ++k) {
        cv::Mat noise(37 + k % 13, 53 + k % 17, CV_8UC1);
        rng.fill(noise, cv::RNG::UNIFORM, 0, 100);
        const cv::Mat mask = noise < 10 + k % 50; // sparse specks to large merged blobs
        const double minArea = 1 + k % 30;
        cv::Mat cleaned = mask.clone();
        bgm::cleanupMask(cleaned, 0, minArea, false);
        const cv::Mat expected = dropSmallRegionsByFlooding(mask, minArea);
        ASSERT_EQ(cv::countNonZero(cleaned != expected), 0) << "case " << k;
    }
}

} // namespace
