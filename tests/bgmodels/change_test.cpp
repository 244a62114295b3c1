// FGD's change detection: the histograms of absolute differences and the change masks against
// plain per-byte loops, on widths that leave every kind of tail, on differences that switch
// between the counters' small-value and full forms, and on real footage.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bgmodels/fgd/change.h"
#include "bgmodels/fgd/levels.h"
#include "tests/bgmodels/fgd_reference.h"
#include "tests/bgmodels/footage.h"

namespace {

using bgm::detail::Histograms;

Histograms plainHistograms(const cv::Mat& frame, const cv::Mat& previous, const cv::Mat& background,
                           cv::Range rows) {
    Histograms h;
    for (int y = rows.start; y < rows.end; ++y)
        for (int i = 0; i < 3 * frame.cols; ++i) {
            const int c = i % 3;
            const int f = frame.ptr<std::uint8_t>(y)[i];
            ++h.td[c][std::abs(f - previous.ptr<std::uint8_t>(y)[i])];
            ++h.bd[c][std::abs(f - background.ptr<std::uint8_t>(y)[i])];
        }
    return h;
}

void expectSameHistograms(const Histograms& got, const Histograms& expected,
                          const std::string& what) {
    for (int c = 0; c < 3; ++c)
        for (int v = 0; v < 256; ++v) {
            ASSERT_EQ(got.td[c][v], expected.td[c][v]) << what << ": td channel " << c << " " << v;
            ASSERT_EQ(got.bd[c][v], expected.bd[c][v]) << what << ": bd channel " << c << " " << v;
        }
}

// other = base + a difference drawn per byte: mostly below limit, with a given share of bytes
// anywhere in 0..255 (so that 16- and 32-pixel blocks of every kind follow each other).
cv::Mat offsetFrame(cv::RNG& rng, const cv::Mat& base, int limit, int outliersPerMille) {
    cv::Mat other = base.clone();
    for (int y = 0; y < base.rows; ++y)
        for (int i = 0; i < 3 * base.cols; ++i) {
            const int b = base.ptr<std::uint8_t>(y)[i];
            const int d = rng.uniform(0, 1000) < outliersPerMille ? rng.uniform(0, 256)
                                                                  : rng.uniform(-limit + 1, limit);
            other.ptr<std::uint8_t>(y)[i] = cv::saturate_cast<std::uint8_t>(b + d);
        }
    return other;
}

cv::Mat randomFrame(cv::RNG& rng, cv::Size size) {
    cv::Mat f(size, CV_8UC3);
    rng.fill(f, cv::RNG::UNIFORM, 0, 256);
    return f;
}

const std::vector<int> kWidths = {1, 5, 15, 16, 17, 31, 32, 33, 47, 48, 63, 64, 65, 97, 129, 640};

// The histograms and quiet flags as the model's code of a level counts them.
Histograms levelHistograms(bgm::detail::CodeLevel level, const cv::Mat& frame,
                           const cv::Mat& previous, const cv::Mat& background, cv::Range rows,
                           cv::Mat* quiet = nullptr) {
    Histograms h;
    bgm::detail::addChangeHistogramsAt(level, frame, previous, background, rows, h.td, h.bd, quiet);
    return h;
}

std::string levelName(bgm::detail::CodeLevel level) {
    return std::string(", level ") + bgm::detail::codeLevelName(level);
}

TEST(ChangeHistograms, CountEveryDifferenceOnce) {
    cv::RNG rng(17);
    struct Mix {
        int limitTd, limitBd, outliersPerMille;
    };
    // all below 4, 8 or 16, mostly small with outliers, anything
    const std::vector<Mix> mixes = {{4, 4, 0}, {8, 4, 0},  {16, 16, 0},  {4, 16, 0},
                                    {4, 4, 5}, {3, 5, 30}, {16, 4, 100}, {256, 256, 0}};
    for (int width : kWidths)
        for (std::size_t m = 0; m < mixes.size(); ++m) {
            const int height = width == 640 ? 24 : 9;
            const cv::Mat frame = randomFrame(rng, cv::Size(width, height));
            const cv::Mat previous =
                offsetFrame(rng, frame, mixes[m].limitTd, mixes[m].outliersPerMille);
            const cv::Mat background =
                offsetFrame(rng, frame, mixes[m].limitBd, mixes[m].outliersPerMille);
            const std::string what =
                "width " + std::to_string(width) + ", mix " + std::to_string(m);
            const cv::Range rows(2, height - 1);
            const Histograms plain = plainHistograms(frame, previous, background, rows);
            Histograms got;
            bgm::detail::addChangeHistograms(frame, previous, background, rows, got);
            expectSameHistograms(got, plain, what);
            for (bgm::detail::CodeLevel level : bgm::detail::fgdCodeLevels())
                expectSameHistograms(levelHistograms(level, frame, previous, background, rows),
                                     plain, what + levelName(level));
            if (HasFatalFailure())
                return;

            const Histograms whole =
                plainHistograms(frame, previous, background, cv::Range(0, height));

            // Row by row, and added to what a histogram holds already.
            Histograms fromRows = plainHistograms(frame, previous, background, cv::Range(0, 1));
            bgm::detail::StripeCounter counter;
            for (int y = 1; y < height; ++y)
                counter.addRow(frame.ptr<std::uint8_t>(y), previous.ptr<std::uint8_t>(y),
                               background.ptr<std::uint8_t>(y), width);
            counter.addTo(fromRows);
            expectSameHistograms(fromRows, whole, what + ", from rows");
            if (HasFatalFailure())
                return;

            // Stripes out of order into one counter, as the threads of an update count them.
            bgm::detail::StripeCounter stripes;
            for (const cv::Range part : {cv::Range(height / 2, height), cv::Range(0, height / 2)})
                bgm::detail::addChangeHistograms(frame, previous, background, part, stripes);
            Histograms fromStripes;
            stripes.addTo(fromStripes);
            expectSameHistograms(fromStripes, whole, what + ", from stripes");
            if (HasFatalFailure())
                return;
        }
}

TEST(ChangeHistograms, SameOnFootage) {
    const std::vector<cv::Mat> frames = footage::vtestFrames(40);
    if (frames.size() < 40)
        GTEST_SKIP() << "cannot read " << footage::vtestPath();
    cv::Mat background;
    cv::GaussianBlur(frames[0], background, cv::Size(5, 5), 0);
    for (int i = 1; i < 40; i += 6) {
        const cv::Range all(0, frames[i].rows);
        const Histograms plain = plainHistograms(frames[i], frames[i - 1], background, all);
        Histograms got;
        bgm::detail::addChangeHistograms(frames[i], frames[i - 1], background, all, got);
        const std::string what = "frame " + std::to_string(i);
        expectSameHistograms(got, plain, what);
        for (bgm::detail::CodeLevel level : bgm::detail::fgdCodeLevels())
            expectSameHistograms(levelHistograms(level, frames[i], frames[i - 1], background, all),
                                 plain, what + levelName(level));
        if (HasFatalFailure())
            return;
    }
}

// The threshold as described, from the reference form.
int plainThreshold(const bgm::detail::Histogram& h) {
    std::array<long long, 256> counts{};
    std::copy(h.begin(), h.end(), counts.begin());
    return fgdref::changeThreshold(counts);
}

// Empty bins, at either end too, change nothing of the sets the threshold looks at.
TEST(ChangeThreshold, SameAsPlainForm) {
    using bgm::detail::Histogram;
    auto with = [](std::initializer_list<std::pair<int, std::int64_t>> bins) {
        Histogram h{};
        for (const auto& [v, count] : bins)
            h[v] = count;
        return h;
    };
    std::vector<std::pair<std::string, Histogram>> cases = {
        {"empty", Histogram{}},
        {"only 255", with({{255, 7}})},
        {"only 254", with({{254, 3}})},
        {"0 and 255", with({{0, 300000}, {255, 5}})},
        {"254 and 255", with({{254, 1}, {255, 1}})},
        {"far apart", with({{0, 1000}, {3, 50}, {90, 2}, {200, 1}})},
        {"all at 0", with({{0, 307200}})},
    };
    cv::RNG rng(5);
    for (int k = 0; k < 40; ++k) {
        Histogram h{};
        const int bins = k < 20 ? rng.uniform(1, 6) : 256; // sparse, then dense
        for (int i = 0; i < bins; ++i)
            h[k < 20 ? rng.uniform(0, 256) : i] += rng.uniform(0, k % 2 ? 5 : 100000);
        cases.emplace_back("random " + std::to_string(k), h);
    }
    for (const auto& [what, h] : cases)
        EXPECT_EQ(bgm::detail::changeThreshold(h), plainThreshold(h)) << what;
}

// 255 where any channel's difference exceeds its threshold.
std::vector<std::uint8_t> plainMask(const std::uint8_t* cur, const std::uint8_t* other,
                                    const std::array<int, 3>& thr, int width) {
    std::vector<std::uint8_t> m(width);
    for (int x = 0; x < width; ++x) {
        bool changed = false;
        for (int c = 0; c < 3; ++c)
            changed = changed || std::abs(int(cur[3 * x + c]) - int(other[3 * x + c])) > thr[c];
        m[x] = changed ? 255 : 0;
    }
    return m;
}

// Differences at a channel's threshold, one below and one above, either sign, mixed with
// random ones.
cv::Mat nearThresholds(cv::RNG& rng, const cv::Mat& cur, const std::array<int, 3>& thr) {
    cv::Mat other = cur.clone();
    for (int i = 0; i < 3 * cur.cols; ++i) {
        const int c = i % 3;
        const int v = cur.ptr<std::uint8_t>(0)[i];
        int d = rng.uniform(0, 4) == 0 ? rng.uniform(-255, 256) : thr[c] + rng.uniform(-1, 2);
        if (rng.uniform(0, 2))
            d = -d;
        other.ptr<std::uint8_t>(0)[i] = cv::saturate_cast<std::uint8_t>(v + d);
    }
    return other;
}

TEST(ChangeMasks, ExceedThresholdsAsPlainLoop) {
    cv::RNG rng(29);
    const std::vector<std::array<int, 3>> thresholds = {
        {10, 10, 10}, {10, 37, 127}, {0, 1, 2}, {254, 255, 100}, {127, 12, 64}};
    for (int width : kWidths)
        for (const std::array<int, 3>& thrTd : thresholds)
            for (int k = 0; k < 4; ++k) {
                const std::array<int, 3>& thrBd = thresholds[(k + width) % thresholds.size()];
                const cv::Mat cur = randomFrame(rng, cv::Size(width, 1));
                const cv::Mat previous = nearThresholds(rng, cur, thrTd);
                const cv::Mat background = nearThresholds(rng, cur, thrBd);
                const std::uint8_t* c = cur.ptr<std::uint8_t>(0);
                const std::uint8_t* p = previous.ptr<std::uint8_t>(0);
                const std::uint8_t* b = background.ptr<std::uint8_t>(0);
                const std::vector<std::uint8_t> td = plainMask(c, p, thrTd, width);
                const std::vector<std::uint8_t> bd = plainMask(c, b, thrBd, width);

                std::vector<std::uint8_t> gotTd(width, 7), gotBd(width, 7);
                bgm::detail::changeMasksRow(c, p, b, thrTd, thrBd, gotTd.data(), gotBd.data(),
                                            width);
                ASSERT_EQ(gotTd, td) << "changeMasksRow td, width " << width;
                ASSERT_EQ(gotBd, bd) << "changeMasksRow bd, width " << width;
            }
}

// Quiet flags mark exactly the whole blocks of 16 pixels with no difference above
// kQuietDiff; with them the masks stay as without, at the lowest thresholds, and the flags
// are ignored under thresholds below kQuietDiff.
TEST(ChangeMasks, QuietBlocksAreThoseNoThresholdMarks) {
    cv::RNG rng(31);
    const int q = bgm::detail::kQuietDiff;
    const std::vector<std::array<int, 3>> thresholds = {{q, q, q}, {q, 40, 12}, {3, q, q}};
    for (int width : kWidths)
        for (int limit : {q, q + 2, 4})
            for (const std::array<int, 3>& thr : thresholds) {
                const int height = 6;
                const cv::Mat frame = randomFrame(rng, cv::Size(width, height));
                const cv::Mat previous = offsetFrame(rng, frame, limit, 2);
                const cv::Mat background = offsetFrame(rng, frame, limit, 2);
                cv::Mat quiet(height, bgm::detail::quietBlocks(width), CV_8UC1, cv::Scalar(7));
                Histograms h;
                bgm::detail::addChangeHistograms(frame, previous, background, cv::Range(0, height),
                                                 h, &quiet);
                for (bgm::detail::CodeLevel level : bgm::detail::fgdCodeLevels()) {
                    cv::Mat atLevel(quiet.size(), CV_8UC1, cv::Scalar(7));
                    levelHistograms(level, frame, previous, background, cv::Range(0, height),
                                    &atLevel);
                    ASSERT_EQ(cv::countNonZero(atLevel != quiet), 0)
                        << "width " << width << levelName(level);
                }
                for (int y = 0; y < height; ++y) {
                    const std::uint8_t* c = frame.ptr<std::uint8_t>(y);
                    const std::uint8_t* p = previous.ptr<std::uint8_t>(y);
                    const std::uint8_t* b = background.ptr<std::uint8_t>(y);
                    for (int k = 0; k < quiet.cols; ++k) {
                        bool calm = 16 * k + 16 <= width;
                        for (int i = 48 * k; calm && i < 48 * k + 48; ++i)
                            calm = std::abs(c[i] - p[i]) <= q && std::abs(c[i] - b[i]) <= q;
                        ASSERT_EQ(quiet.at<std::uint8_t>(y, k), calm ? 1 : 0)
                            << "width " << width << ", row " << y << ", block " << k;
                    }
                    std::vector<std::uint8_t> td(width, 7), bd(width, 7);
                    bgm::detail::changeMasksRow(c, p, b, thr, thr, td.data(), bd.data(), width,
                                                quiet.ptr<std::uint8_t>(y));
                    ASSERT_EQ(td, plainMask(c, p, thr, width)) << "td, width " << width;
                    ASSERT_EQ(bd, plainMask(c, b, thr, width)) << "bd, width " << width;
                }
            }
}

} // namespace
