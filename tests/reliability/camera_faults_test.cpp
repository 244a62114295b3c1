// Camera faults while the program runs: acquisitions failing for a stretch, a stalled camera,
// faults during the warm-up. The program must keep looping (one key wait per iteration, so
// its windows stay responsive), print its frame-rate lines, end on space, and never hand the
// stages a picture whose red and blue are exchanged or a stale picture passed off as new.

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "app/app.h"
#include "app/stages.h"
#include "driver/sim/sim_control.h"
#include "tests/reliability/loop_harness.h"
#include "tests/reliability/process_util.h"

namespace {

constexpr long kWarmUp = 100; // warm-up frames; acquisition calls are numbered from 0

// Two flat pictures whose channel order is unmistakable: each differs by at least 80 levels
// in some channel from the other and from both with red and blue exchanged.
const cv::Scalar kPictureA(40, 120, 220);
const cv::Scalar kPictureB(40, 220, 120);

cv::Mat flatPicture(const cv::Scalar& bgr) {
    return cv::Mat(480, 640, CV_8UC3, bgr);
}

double channelGap(const cv::Scalar& a, const cv::Scalar& b) {
    double gap = 0;
    for (int c = 0; c < 3; ++c)
        gap = std::max(gap, std::abs(a[c] - b[c]));
    return gap;
}

struct FaultCase {
    const char* name;
    long failFirst, failCount; // acquisition calls that fail
    long stallFrom, stallTo;   // acquisition calls [from, to) that stall; to -1: never ends
    int method;
    long iterations; // space comes in this loop iteration
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class CameraFaults : public testing::TestWithParam<FaultCase> {
protected:
    void SetUp() override {
        sim::reset();
        reltest::useFakeClock();
    }
    void TearDown() override { sim::reset(); }
};

TEST_P(CameraFaults, LoopGoesOnAndTheStagesNeverSeeSwappedOrStalePictures) {
    const FaultCase& fc = GetParam();
    sim::failAcquisitions(fc.failFirst, fc.failCount);
    if (fc.stallFrom == 0)
        sim::setStall(true);

    long wrongPictures = 0, blackBeforeFirst = 0;
    std::string firstWrong;
    reltest::LoopRun run;
    run.spaceAt = fc.iterations;
    run.method = fc.method;
    // Alternate the camera's picture at every frame, so that a stale frame is told from a new
    // one, and toggle the stall at the acquisition calls the case names.
    sim::setTestPicture(flatPicture(kPictureA));
    run.onLive = [&](long index, const cv::Mat& live) {
        const cv::Mat taken = sim::lastFrameBgr();
        const cv::Scalar seen = cv::mean(live);
        if (taken.empty()) {
            // Nothing taken yet: the frame is still the black start picture.
            if (channelGap(seen, cv::Scalar::all(0)) > 0)
                ++blackBeforeFirst;
        } else if (channelGap(seen, cv::mean(taken)) > 12) {
            if (wrongPictures++ == 0)
                firstWrong = "show " + std::to_string(index) + ": frame mean " +
                             cv::format("(%.0f, %.0f, %.0f)", seen[0], seen[1], seen[2]) +
                             ", last picture taken " +
                             cv::format("(%.0f, %.0f, %.0f)", cv::mean(taken)[0],
                                        cv::mean(taken)[1], cv::mean(taken)[2]);
        }
        sim::setTestPicture(flatPicture(index % 2 == 0 ? kPictureB : kPictureA));
        const long nextCall = index + 1;
        if (nextCall == fc.stallFrom)
            sim::setStall(true);
        if (nextCall == fc.stallTo)
            sim::setStall(false);
    };

    const reltest::LoopResult r = reltest::runProgram(run);

    EXPECT_EQ(r.iterations, fc.iterations);
    EXPECT_EQ(r.keyWaits, fc.iterations) << "one key wait per iteration";
    EXPECT_EQ(r.liveShows, kWarmUp + fc.iterations);
    EXPECT_EQ(wrongPictures, 0) << firstWrong;
    EXPECT_EQ(blackBeforeFirst, 0);

    // Every failed or stalled acquisition says so once; the frame-rate lines keep their
    // rhythm (the first in the 31st iteration, then every 30).
    const long total = kWarmUp + fc.iterations;
    long failed = std::max(0L, std::min(total, fc.failFirst + fc.failCount) - fc.failFirst);
    if (fc.stallTo != fc.stallFrom) {
        const long stallEnd = fc.stallTo < 0 ? total : fc.stallTo;
        failed += std::max(0L, std::min(total, stallEnd) - fc.stallFrom);
    }
    EXPECT_EQ(reltest::countOccurrences(r.out, "\nCould not acquire image."),
              static_cast<std::size_t>(failed));
    EXPECT_EQ(reltest::countOccurrences(r.out, "FPS "),
              static_cast<std::size_t>((fc.iterations - 1) / 30));

    ASSERT_FALSE(bgModel.empty());
    EXPECT_TRUE(bgModel->stateIsFinite());
    EXPECT_TRUE(cv::checkRange(accImg)) << "running average holds a NaN or an infinity";
}

// Acquisition calls 0..99 are the warm-up, 100.. the loop iterations 1...
const FaultCase kFaultCases[] = {
    {"LoopFailsFor100FramesThenRecovers", 120, 100, -1, -1, 0, 200},
    {"WholeWarmUpFails", 0, 100, -1, -1, 0, 80},
    {"FailuresSpanWarmUpAndLoop", 60, 100, -1, -1, 0, 120},
    {"StallInTheLoopThenRecovers", 0, 0, 130, 180, 0, 120},
    {"StallDuringTheWarmUp", 0, 0, 20, 80, 0, 60},
    {"StalledFromTheStart", 0, 0, 0, -1, 0, 95},
    {"GaussianKindWholeWarmUpFails", 0, 100, -1, -1, 1, 80},
};

INSTANTIATE_TEST_SUITE_P(Reliability, CameraFaults, testing::ValuesIn(kFaultCases),
                         [](const testing::TestParamInfo<FaultCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
