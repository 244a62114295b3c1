// The shared frame check and mask clean-up.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bgmodels/bgmodels.h"
#include "bgmodels/common.h"
#include "bgmodels/program_params.h"
#include "tests/bgmodels/change_cleanup_reference.h"
#include "tests/bgmodels/footage.h"

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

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

// Masks that exercise the clean-up's corner cases: specks, thin 4- and 8-connected lines and
// closed diagonal loops (holes enclosed only diagonally), nested rings with islands in their
// holes, shapes cut off by the border, and blobs of blurred noise. Nonzero values other than
// 255 appear too: only whether a pixel is set counts.
cv::Mat randomMask(cv::RNG& rng, cv::Size size, int kind) {
    cv::Mat m = cv::Mat::zeros(size, CV_8UC1);
    auto point = [&] {
        return cv::Point(rng.uniform(-5, size.width + 5), rng.uniform(-5, size.height + 5));
    };
    auto shapes = [&](int n) {
        for (int i = 0; i < n; ++i) {
            const cv::Point c = point();
            const int r = rng.uniform(1, 4 + std::max(size.width, size.height) / 3);
            // rings within rings: alternately set and clear, down to islands in holes
            for (int level = 0; r - 3 * level > 0 && level < 4; ++level) {
                const cv::Scalar v(level % 2 ? 0 : 255);
                const int rr = r - 3 * level;
                if (rng.uniform(0, 2))
                    cv::circle(m, c, rr, v, cv::FILLED, cv::LINE_8);
                else
                    cv::rectangle(m, cv::Rect(c.x - rr, c.y - rr / 2, 2 * rr, rr + 1), v,
                                  cv::FILLED);
            }
        }
    };
    auto lines = [&](int n) {
        for (int i = 0; i < n; ++i) {
            const int type = rng.uniform(0, 2) ? cv::LINE_8 : cv::LINE_4;
            if (rng.uniform(0, 2)) {
                cv::line(m, point(), point(), cv::Scalar(255), 1, type);
            } else { // a closed loop, often diagonal only
                const cv::Point c = point();
                const int r = rng.uniform(2, 12);
                const std::vector<cv::Point> loop = {
                    {c.x, c.y - r}, {c.x + r, c.y}, {c.x, c.y + r}, {c.x - r, c.y}};
                cv::polylines(m, loop, true, cv::Scalar(255), 1, type);
            }
        }
    };
    auto specks = [&](int percent) {
        cv::Mat noise(size, CV_8UC1);
        rng.fill(noise, cv::RNG::UNIFORM, 0, 100);
        m.setTo(255, noise < percent);
    };
    switch (kind) {
    case 0:
        specks(rng.uniform(1, 60));
        break;
    case 1:
        shapes(rng.uniform(1, 6));
        break;
    case 2:
        lines(rng.uniform(1, 12));
        break;
    case 3: {
        cv::Mat noise(size, CV_8UC1);
        rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
        cv::GaussianBlur(noise, noise, cv::Size(0, 0), rng.uniform(0.8, 3.0));
        m = noise > rng.uniform(120, 140);
        break;
    }
    default:
        shapes(rng.uniform(0, 4));
        lines(rng.uniform(0, 6));
        specks(rng.uniform(0, 8));
        break;
    }
    if (rng.uniform(0, 4) == 0) { // other nonzero values
        cv::Mat values(size, CV_8UC1);
        rng.fill(values, cv::RNG::UNIFORM, 1, 256);
        values.copyTo(m, m);
    }
    return m;
}

// Every byte of the clean-up agrees with the reference form (OpenCV's morphology, contours drawn
// filled, connected components), for each combination of the clean-up's settings; so do the
// pixels set by the clean-up of the mask packed row by row, bottom row first, into bits that
// are used again for masks of every size.
void expectSameAsReference(const cv::Mat& mask, const std::string& what) {
    static bgm::MaskBits packed;
    for (int morph : {0, 1, 2})
        for (double minArea : {0.0, 0.5, 1.0, 15.0, 60.0, 400.0})
            for (bool fillHoles : {false, true}) {
                cv::Mat expected = mask.clone(), got = mask.clone(), fromBits = mask.clone();
                reference::cleanupMask(expected, morph, minArea, fillHoles);
                bgm::cleanupMask(got, morph, minArea, fillHoles);
                packed.create(mask.size());
                for (int y = mask.rows - 1; y >= 0; --y)
                    packed.packRow(y, mask.ptr<std::uint8_t>(y));
                bgm::cleanupMask(fromBits, packed, morph, minArea, fillHoles);
                const std::string settings = what + ", morph " + std::to_string(morph) +
                                             ", minArea " + std::to_string(minArea) +
                                             ", fillHoles " + std::to_string(fillHoles);
                ASSERT_EQ(cv::countNonZero(got != expected), 0) << settings;
                ASSERT_EQ(cv::countNonZero((fromBits != 0) != (expected != 0)), 0)
                    << settings << ", packed";
            }
}

TEST(CleanupMask, SameAsReferenceFormOnRandomMasks) {
    cv::RNG rng(2024);
    const std::vector<cv::Size> sizes = {{1, 1},  {1, 9},   {9, 1},   {2, 2},   {63, 5},
                                         {64, 7}, {65, 40}, {128, 3}, {130, 70}};
    for (int k = 0; k < 600; ++k) {
        const cv::Size size =
            k < 100 ? sizes[k % sizes.size()] : cv::Size(rng.uniform(1, 150), rng.uniform(1, 110));
        const int kind = k % 5;
        const cv::Mat mask = randomMask(rng, size, kind);
        expectSameAsReference(mask, "mask " + std::to_string(k) + " (kind " + std::to_string(kind) +
                                        ", " + std::to_string(size.width) + " x " +
                                        std::to_string(size.height) + ")");
        if (HasFatalFailure())
            return;
    }
}

TEST(CleanupMask, SameAsReferenceFormOnViewsAndFootage) {
    // A view into a larger mask: rows are not contiguous; the view is cleaned as a mask of its
    // own (pixels around it neither count nor change).
    cv::RNG rng(3);
    const cv::Mat big = randomMask(rng, cv::Size(200, 150), 4);
    const cv::Rect inner(13, 7, 150, 120);
    for (bool fillHoles : {false, true}) {
        cv::Mat expected = big(inner).clone();
        reference::cleanupMask(expected, 1, 15, fillHoles);
        cv::Mat got = big.clone();
        cv::Mat view = got(inner);
        bgm::cleanupMask(view, 1, 15, fillHoles);
        EXPECT_EQ(cv::countNonZero(view != expected), 0) << "fillHoles " << fillHoles;
        got(inner).setTo(0);
        cv::Mat around = big.clone();
        around(inner).setTo(0);
        EXPECT_EQ(cv::countNonZero(got != around), 0) << "fillHoles " << fillHoles;
    }

    // Masks of the FGD model on the vtest footage, before any clean-up.
    const std::vector<cv::Mat> frames = footage::vtestFrames(80);
    if (frames.size() < 80)
        GTEST_SKIP() << "cannot read " << footage::vtestPath();
    bgm::FGDStatModelParams raw = bgm::programFGDParams();
    raw.is_obj_without_holes = 0;
    raw.perform_morphing = 0;
    raw.minArea = 0;
    auto model = bgm::createFGDStatModel(frames[0], raw);
    cv::Mat mask;
    for (int i = 1; i < static_cast<int>(frames.size()); ++i) {
        model->apply(frames[i], mask);
        if (i % 4 == 0) {
            expectSameAsReference(mask, "vtest frame " + std::to_string(i));
            if (HasFatalFailure())
                return;
        }
    }
}

#if defined(__linux__)
// The packed form does not write the rows that were clear and stay clear, those more than
// morphIterations rows away from every set pixel, so that other threads may read them while it
// runs: here they lie in read-only pages, and a write would crash.
TEST(CleanupMask, PackedFormLeavesFarClearRowsUnwritten) {
    const int page = static_cast<int>(sysconf(_SC_PAGESIZE));
    const int rows = 40;
    char* mem = static_cast<char*>(mmap(nullptr, std::size_t(page) * rows, PROT_READ | PROT_WRITE,
                                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(mem, MAP_FAILED);
    cv::Mat mask(rows, page, CV_8UC1, mem); // a row per page
    bgm::MaskBits packed;
    for (int morph : {0, 1, 2})
        for (double minArea : {0.0, 15.0})
            for (bool fillHoles : {false, true}) {
                mask.setTo(0);
                mask(cv::Rect(10, 12, 50, 10)).setTo(255); // rows 12 .. 21, with a hole
                mask(cv::Rect(14, 15, 40, 4)).setTo(0);
                mask(cv::Rect(100, 15, 2, 2)).setTo(255); // dropped
                cv::Mat expected = mask.clone();
                bgm::cleanupMask(expected, morph, minArea, fillHoles);
                packed.create(mask.size());
                for (int y = 0; y < rows; ++y)
                    packed.packRow(y, mask.ptr<std::uint8_t>(y));
                const int above = 12 - morph, below = 22 + morph; // rows [above, below) may change
                ASSERT_EQ(mprotect(mem, std::size_t(page) * above, PROT_READ), 0);
                ASSERT_EQ(mprotect(mem + std::size_t(page) * below,
                                   std::size_t(page) * (rows - below), PROT_READ),
                          0);
                bgm::cleanupMask(mask, packed, morph, minArea, fillHoles);
                ASSERT_EQ(mprotect(mem, std::size_t(page) * rows, PROT_READ | PROT_WRITE), 0);
                EXPECT_EQ(cv::countNonZero((mask != 0) != (expected != 0)), 0)
                    << "morph " << morph << ", minArea " << minArea << ", fillHoles " << fillHoles;
            }
    munmap(mem, std::size_t(page) * rows);
}
#endif

TEST(CleanupMask, EmptyMaskIsLeftAsItIs) {
    for (int morph : {0, 1})
        for (bool fillHoles : {false, true}) {
            cv::Mat empty(0, 0, CV_8UC1);
            bgm::cleanupMask(empty, morph, 15, fillHoles);
            EXPECT_TRUE(empty.empty());
        }
}

} // namespace
