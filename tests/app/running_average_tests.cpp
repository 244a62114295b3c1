// The running-average stage: the one-sided difference mask, the background's settling, and
// the whole stage against a per-pixel reference computation.
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "app/stages.h"
#include "scene/scene.h"

namespace {

constexpr int kW = 640;
constexpr int kH = 480;

cv::Mat greyFrame(int level) {
    return cv::Mat(kH, kW, CV_8UC3, cv::Scalar::all(level));
}

// A fixed texture in [30, 220], so that +-20 levels never clip.
cv::Mat texturedFrame() {
    cv::Mat f(kH, kW, CV_8UC3);
    cv::RNG rng(12345);
    rng.fill(f, cv::RNG::UNIFORM, 30, 221);
    return f;
}

struct DiffCase {
    int grey;
    int background;
    int mask;
};

TEST(DiffThreshold, OneSidedMarginOfTen) {
    const DiffCase cases[] = {
        {100, 111, 255}, {100, 110, 0}, {200, 0, 0},   {0, 255, 255},   {255, 0, 0},   {0, 10, 0},
        {0, 11, 255},    {50, 50, 0},   {245, 255, 0}, {244, 255, 255}, {120, 100, 0},
    };
    for (const DiffCase& c : cases) {
        cv::Mat grey(3, 5, CV_8UC1, cv::Scalar(c.grey));
        cv::Mat bg(3, 5, CV_8UC1, cv::Scalar(c.background));
        cv::Mat mask(3, 5, CV_8UC1, cv::Scalar(77));
        diffThreshold(grey, mask, bg);
        EXPECT_EQ(cv::countNonZero(mask != c.mask), 0)
            << "grey " << c.grey << " over background " << c.background;
    }
}

TEST(DiffThreshold, ReadsAndWritesThroughEachImagesOwnRowStep) {
    // Three views into larger images with different row steps; bytes around each view must
    // stay untouched, and every pixel of the view follows the rule.
    cv::Mat greyBig(50, 70, CV_8UC1), maskBig(40, 90, CV_8UC1, cv::Scalar(77)),
        bgBig(45, 60, CV_8UC1);
    cv::RNG rng(7);
    rng.fill(greyBig, cv::RNG::UNIFORM, 0, 256);
    rng.fill(bgBig, cv::RNG::UNIFORM, 0, 256);
    const cv::Rect gRect(3, 5, 33, 21), mRect(11, 2, 33, 21), bRect(20, 9, 33, 21);
    cv::Mat grey = greyBig(gRect), bg = bgBig(bRect), mask = maskBig(mRect);
    const uchar* maskData = mask.data;

    diffThreshold(grey, mask, bg);

    EXPECT_EQ(mask.data, maskData) << "the mask view was reallocated";
    for (int y = 0; y < maskBig.rows; ++y)
        for (int x = 0; x < maskBig.cols; ++x) {
            const int m = maskBig.at<uchar>(y, x);
            if (!mRect.contains(cv::Point(x, y))) {
                ASSERT_EQ(m, 77) << "byte outside the mask view written at " << x << "," << y;
                continue;
            }
            const int vx = x - mRect.x, vy = y - mRect.y;
            const int d = int(bg.at<uchar>(vy, vx)) - int(grey.at<uchar>(vy, vx));
            ASSERT_EQ(m, d > 10 ? 255 : 0) << "pixel " << vx << "," << vy;
        }
}

TEST(DiffThreshold, ImagesNotAllEightBitSingleChannelOfOneSizeLeaveTheMask) {
    const cv::Mat grey(4, 6, CV_8UC1, cv::Scalar(0));
    const cv::Mat bg(4, 6, CV_8UC1, cv::Scalar(200));
    struct Case {
        const char* what;
        cv::Mat grey, mask, bg;
    };
    const Case cases[] = {
        {"smaller mask", grey, cv::Mat(3, 6, CV_8UC1, cv::Scalar(77)), bg},
        {"smaller background", grey, cv::Mat(4, 6, CV_8UC1, cv::Scalar(77)), bg.rowRange(0, 3)},
        {"wider grey", cv::Mat(4, 7, CV_8UC1, cv::Scalar(0)), cv::Mat(4, 6, CV_8UC1, 77.0), bg},
        {"three-channel mask", grey, cv::Mat(4, 6, CV_8UC3, cv::Scalar::all(77)), bg},
        {"16-bit grey", cv::Mat(4, 6, CV_16UC1, cv::Scalar(0)), cv::Mat(4, 6, CV_8UC1, 77.0), bg},
        {"float background", grey, cv::Mat(4, 6, CV_8UC1, 77.0), cv::Mat(4, 6, CV_32FC1, 200.0)},
        {"empty mask", grey, cv::Mat(), bg},
    };
    for (const Case& c : cases) {
        cv::Mat mask = c.mask;
        const cv::Mat before = c.mask.clone();
        diffThreshold(c.grey, mask, c.bg);
        EXPECT_EQ(mask.data, c.mask.data) << c.what;
        if (!before.empty())
            EXPECT_EQ(cv::norm(mask, before, cv::NORM_INF), 0.0) << c.what;
        else
            EXPECT_TRUE(mask.empty()) << c.what;
    }
}

// Runs the program's stage (on its globals) over a still grey scene of level base until it has
// settled, then over the scene darkened by d, and counts the frames the pixels stay foreground.
int framesForegroundAfterDarkening(int base, int d) {
    createRunningAverageImages();
    for (int i = 0; i < 5; ++i)
        runningAverageStep(greyFrame(base));
    EXPECT_EQ(cv::countNonZero(maskImg), 0);
    const cv::Mat dark = greyFrame(base - d);
    int frames = 0;
    for (int n = 1; n <= 400; ++n) {
        runningAverageStep(dark);
        const int fg = cv::countNonZero(maskImg);
        if (fg == kW * kH) {
            EXPECT_EQ(frames, n - 1) << "foreground again after it had gone, frame " << n;
            frames = n;
        } else {
            EXPECT_EQ(fg, 0) << "part of a uniform picture foreground, frame " << n;
        }
    }
    return frames;
}

TEST(RunningAverage, DarkenedStillSceneStaysForegroundWhileTheDecayedDifferenceRoundsAboveTen) {
    // After n frames the background lies d * 0.99^n above the darker picture; the pixels stay
    // 255 while that rounds to more than 10.
    struct Case {
        int d;
        int frames;
    };
    const Case cases[] = {{11, 4}, {20, 64}, {100, 224}, {255, 317}};
    for (const Case& c : cases) {
        int expected = 0;
        while (std::nearbyint(c.d * std::pow(0.99, expected + 1)) > 10)
            ++expected;
        ASSERT_EQ(expected, c.frames) << "d " << c.d;
        EXPECT_EQ(framesForegroundAfterDarkening(255, c.d), c.frames) << "d " << c.d;
    }
}

TEST(RunningAverage, SuddenChangeOfTheSettledScene) {
    const cv::Mat scene = texturedFrame();
    cv::Mat darker, brighter;
    scene.convertTo(darker, -1, 1.0, -20.0);
    scene.convertTo(brighter, -1, 1.0, 20.0);

    createRunningAverageImages();
    runningAverageStep(scene);
    EXPECT_EQ(cv::countNonZero(maskImg), 0) << "first frame";
    for (int i = 0; i < 300; ++i)
        runningAverageStep(scene);
    EXPECT_EQ(cv::countNonZero(maskImg), 0) << "settled";

    runningAverageStep(darker);
    EXPECT_EQ(cv::countNonZero(maskImg), kW * kH) << "darkened by 20";

    createRunningAverageImages();
    for (int i = 0; i < 300; ++i)
        runningAverageStep(scene);
    runningAverageStep(brighter);
    EXPECT_EQ(cv::countNonZero(maskImg), 0) << "brightened by 20";
}

TEST(RunningAverage, BackgroundStartsAsTheFirstFrameNotBlack) {
    // A dark object in the second frame is foreground at once; an average that started black
    // would lie far below the picture and report nothing for hundreds of frames.
    const cv::Mat scene = texturedFrame();
    cv::Mat withObject = scene.clone();
    withObject(cv::Rect(100, 100, 50, 40)).setTo(cv::Scalar::all(0));

    createRunningAverageImages();
    runningAverageStep(scene);
    runningAverageStep(withObject);
    EXPECT_EQ(cv::countNonZero(maskImg), 50 * 40);
    EXPECT_EQ(cv::countNonZero(maskImg(cv::Rect(100, 100, 50, 40))), 50 * 40);

    // The tools' form starts from any empty or mismatched accumulator the same way.
    cv::Mat acc(10, 10, CV_32FC1, cv::Scalar(0)), grey, mask, bg;
    runningAverageUpdate(scene, acc, grey, mask, bg);
    runningAverageUpdate(withObject, acc, grey, mask, bg);
    EXPECT_EQ(cv::norm(mask, maskImg, cv::NORM_INF), 0.0);
}

// The stage's steps written out per pixel: grey with the first byte weighted as red (the
// library's fixed-point weights and rounding), the average in double, rounding to 8 bits,
// the one-sided margin.
struct Reference {
    std::vector<double> acc;
    bool seeded = false;

    // Returns the mask; ambiguous marks pixels whose average lies so close to a rounding
    // boundary that float and double may round it differently.
    cv::Mat step(const cv::Mat& bgrFrame, cv::Mat& ambiguous) {
        cv::Mat mask(kH, kW, CV_8UC1);
        ambiguous = cv::Mat::zeros(kH, kW, CV_8UC1);
        if (!seeded)
            acc.assign(std::size_t(kW) * kH, 0.0);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const cv::Vec3b p = bgrFrame.at<cv::Vec3b>(y, x);
                const int g = (p[0] * 9798 + p[1] * 19235 + p[2] * 3735 + (1 << 14)) >> 15;
                double& a = acc[std::size_t(y) * kW + x];
                if (!seeded)
                    a = g;
                a = 0.99 * a + 0.01 * g;
                const double frac = a - std::floor(a);
                if (std::abs(frac - 0.5) < 1e-3)
                    ambiguous.at<uchar>(y, x) = 1;
                const int bg = int(std::nearbyint(a));
                mask.at<uchar>(y, x) = bg - g > 10 ? 255 : 0;
            }
        seeded = true;
        return mask;
    }
};

TEST(RunningAverage, StageOnTheDynamicSceneMatchesAPerPixelComputation) {
    const scene::Scene sc("dynamic", kW, kH, 3);
    Reference ref;
    cv::Mat bgr, truth, ambiguous;
    long foreground = 0;
    createRunningAverageImages();
    for (long i = 0; i < 120; ++i) {
        sc.render(i, bgr, truth);
        runningAverageStep(bgr);
        const cv::Mat expected = ref.step(bgr, ambiguous);
        const cv::Mat differs = (expected != maskImg) & (ambiguous == 0);
        cv::Point at;
        cv::minMaxLoc(differs, nullptr, nullptr, nullptr, &at);
        ASSERT_EQ(cv::countNonZero(differs), 0)
            << "frame " << i << ", first differing pixel " << at << ": stage "
            << int(maskImg.at<uchar>(at)) << ", reference " << int(expected.at<uchar>(at));
        foreground += cv::countNonZero(maskImg);
    }
    EXPECT_GT(foreground, 0) << "the sequence never produced any foreground to compare";
}

} // namespace
