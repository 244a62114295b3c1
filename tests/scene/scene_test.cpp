#include "scene/scene.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace {

using scene::Scene;

bool sameMat(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// Grey under both weightings that the program may apply to a B, G, R frame.
void greys(const cv::Mat& bgr, cv::Mat& g1, cv::Mat& g2) {
    cv::cvtColor(bgr, g1, cv::COLOR_BGR2GRAY);
    cv::cvtColor(bgr, g2, cv::COLOR_RGB2GRAY);
}

TEST(ScenePresets, ListAndRefusals) {
    const std::vector<std::string> names = Scene::presets();
    EXPECT_NE(std::find(names.begin(), names.end(), "still"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "dynamic"), names.end());
    for (const std::string& n : names) {
        EXPECT_EQ(Scene(n, 320, 240).name(), n);
    }
    EXPECT_THROW(Scene("stil"), cv::Exception);
    EXPECT_THROW(Scene(""), cv::Exception);
    const cv::Size badSizes[] = {{0, 480}, {640, 0}, {-640, 480}, {8, 8}, {100000, 480}};
    for (const cv::Size& sz : badSizes) {
        EXPECT_THROW(Scene("still", sz.width, sz.height), cv::Exception) << sz;
    }
}

class ScenePreset : public ::testing::TestWithParam<std::string> {};

TEST_P(ScenePreset, DeterministicAndRandomAccess) {
    const Scene a(GetParam(), 640, 480, 42);
    const Scene b(GetParam(), 640, 480, 42);
    const Scene other(GetParam(), 640, 480, 43);
    cv::Mat fa, ta, fb, tb, fo, to;
    // Sequential on a, out of order on b: every frame equal.
    const long order[] = {250, 3, 0, 1, 199, 201, 2};
    std::vector<std::pair<cv::Mat, cv::Mat>> seq(251);
    for (long k = 0; k <= 250; ++k) {
        a.render(k, seq[k].first, seq[k].second);
        seq[k].first = seq[k].first.clone();
        seq[k].second = seq[k].second.clone();
    }
    for (long k : order) {
        b.render(k, fb, tb);
        EXPECT_TRUE(sameMat(seq[k].first, fb)) << "frame " << k;
        EXPECT_TRUE(sameMat(seq[k].second, tb)) << "truth " << k;
    }
    other.render(5, fo, to);
    EXPECT_FALSE(sameMat(seq[5].first, fo)) << "another seed gives another scene";
    // Consecutive frames differ (objects move, noise changes).
    EXPECT_FALSE(sameMat(seq[10].first, seq[11].first));
    EXPECT_FALSE(sameMat(seq[10].second, seq[11].second));
    EXPECT_THROW(a.render(-1, fa, ta), cv::Exception);
}

// The truth is exactly the object pixels: elsewhere the frame equals the object-free
// rendering of the same index, and on every object pixel it differs clearly in grey.
TEST_P(ScenePreset, TruthIsExactlyWhereObjectsAre) {
    for (const cv::Size sz : {cv::Size(640, 480), cv::Size(320, 240)}) {
        const Scene s(GetParam(), sz.width, sz.height, 3);
        EXPECT_EQ(s.size(), sz);
        cv::Mat f, t, bg, f1, f2, b1, b2;
        for (long k : {0L, 57L, 150L, 400L, 1001L}) {
            s.render(k, f, t);
            s.renderBackground(k, bg);
            ASSERT_EQ(f.size(), sz);
            ASSERT_EQ(f.type(), CV_8UC3);
            ASSERT_EQ(t.size(), sz);
            ASSERT_EQ(t.type(), CV_8UC1);
            greys(f, f1, f2);
            greys(bg, b1, b2);
            long covered = 0;
            for (int y = 0; y < sz.height; ++y) {
                for (int x = 0; x < sz.width; ++x) {
                    const std::uint8_t label = t.at<std::uint8_t>(y, x);
                    ASSERT_TRUE(label == scene::kBackground || label == scene::kMotion ||
                                label == scene::kUnknown)
                        << int(label);
                    if (label == scene::kBackground) {
                        ASSERT_EQ(f.at<cv::Vec3b>(y, x), bg.at<cv::Vec3b>(y, x))
                            << "frame " << k << " at " << x << "," << y;
                        continue;
                    }
                    ++covered;
                    const int d1 = std::abs(f1.at<std::uint8_t>(y, x) - b1.at<std::uint8_t>(y, x));
                    const int d2 = std::abs(f2.at<std::uint8_t>(y, x) - b2.at<std::uint8_t>(y, x));
                    ASSERT_GT(std::min(d1, d2), 10)
                        << "frame " << k << " object pixel " << x << "," << y;
                }
            }
            EXPECT_GT(covered, 0) << "frame " << k;
            EXPECT_LT(covered, sz.area() / 4) << "frame " << k;
        }
    }
}

// Dark and bright objects, so that a one-sided threshold misses some of them.
TEST_P(ScenePreset, ObjectsOnBothSidesOfTheBackground) {
    const Scene s(GetParam());
    cv::Mat f, t, bg, fg, bgg;
    long darker = 0, brighter = 0;
    for (long k = 0; k < 100; k += 10) {
        s.render(k, f, t);
        s.renderBackground(k, bg);
        cv::cvtColor(f, fg, cv::COLOR_RGB2GRAY);
        cv::cvtColor(bg, bgg, cv::COLOR_RGB2GRAY);
        for (int i = 0; i < static_cast<int>(t.total()); ++i) {
            if (t.data[i] != scene::kMotion) {
                continue;
            }
            const int d = int(bgg.data[i]) - int(fg.data[i]);
            darker += d > 10;
            brighter += d < -10;
        }
    }
    EXPECT_GT(darker, 10000);
    EXPECT_GT(brighter, 10000);
}

// Sensor noise is small, illumination drifts by a few levels, slowly.
TEST_P(ScenePreset, NoiseAndSlowIllumination) {
    const Scene s(GetParam());
    cv::Mat b0, b1, b300, g0, g1, g300;
    s.renderBackground(0, b0);
    s.renderBackground(1, b1);
    s.renderBackground(300, b300);
    cv::cvtColor(b0, g0, cv::COLOR_BGR2GRAY);
    cv::cvtColor(b1, g1, cv::COLOR_BGR2GRAY);
    cv::cvtColor(b300, g300, cv::COLOR_BGR2GRAY);
    const cv::Mat still = 255 - s.dynamicBackgroundMask();
    cv::Mat d01, d0300;
    cv::subtract(g1, g0, d01, cv::noArray(), CV_32F);
    cv::subtract(g300, g0, d0300, cv::noArray(), CV_32F);
    cv::Scalar mean01, sd01;
    cv::meanStdDev(d01, mean01, sd01, still);
    EXPECT_GT(sd01[0], 0.8) << "noise present";
    EXPECT_LT(sd01[0], 4.0) << "noise small";
    EXPECT_LT(std::abs(mean01[0]), 0.1) << "illumination changes slowly";
    const double drift = cv::mean(d0300, still)[0];
    EXPECT_GT(std::abs(drift), 2.0) << "illumination changes";
    EXPECT_LT(std::abs(drift), 8.0);
}

INSTANTIATE_TEST_SUITE_P(Presets, ScenePreset, ::testing::Values("still", "dynamic"));

TEST(SceneDynamic, FoliageSwaysAndAnObjectStops) {
    const Scene still("still");
    const Scene dyn("dynamic");
    EXPECT_EQ(cv::countNonZero(still.dynamicBackgroundMask()), 0);
    const cv::Mat leaves = dyn.dynamicBackgroundMask();
    ASSERT_GT(cv::countNonZero(leaves), 5000);

    // The foliage moves by far more than the noise, and is background in the truth.
    cv::Mat a, b, t, ga, gb, diff;
    dyn.renderBackground(10, a);
    dyn.renderBackground(20, b);
    cv::cvtColor(a, ga, cv::COLOR_BGR2GRAY);
    cv::cvtColor(b, gb, cv::COLOR_BGR2GRAY);
    cv::absdiff(ga, gb, diff);
    EXPECT_GT(cv::mean(diff, leaves)[0], 8.0);

    // No undecided label until the object stops, its pixels from the next frame on; never in
    // "still".
    long unknownEarly = 0, unknownStill = 0;
    for (long k : {0L, 60L, scene::kEnterFrame + 10, scene::kStopFrame}) {
        dyn.render(k, a, t);
        unknownEarly += cv::countNonZero(t == scene::kUnknown);
        still.render(k, a, t);
        unknownStill += cv::countNonZero(t == scene::kUnknown);
    }
    EXPECT_EQ(unknownEarly, 0);
    EXPECT_EQ(unknownStill, 0);
    cv::Mat tStop, t300, t900;
    dyn.render(scene::kStopFrame, a, tStop);
    dyn.render(scene::kStopFrame + 1, a, t);
    EXPECT_GT(cv::countNonZero(t == scene::kUnknown), 1000);
    EXPECT_EQ(cv::countNonZero((t == scene::kUnknown) & (tStop != scene::kMotion)), 0)
        << "it does not move after it stops";
    // It stays where it stopped: the same pixels are undecided or covered by a passer-by.
    dyn.render(300, a, t300);
    dyn.render(900, a, t900);
    EXPECT_GT(cv::countNonZero(t300 == scene::kUnknown), 1000);
    EXPECT_EQ(cv::countNonZero((t300 == scene::kUnknown) & (t900 == scene::kBackground)), 0);
}

} // namespace
