// Long runs: 20,000 frames through the program's loop on the simulated camera (pacing off),
// and through bgsegment on the dynamic scene. Resident memory after the first hundred frames
// must not grow, and no number in the models' state may be NaN or infinite at the end.
//
// They take minutes, so they run only with BGR_LONG=1; BGR_LONG_FRAMES overrides the length.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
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

bool longRunsWanted() {
    const char* v = std::getenv("BGR_LONG");
    return v != nullptr && std::string(v) == "1";
}

long longRunFrames() {
    const char* v = std::getenv("BGR_LONG_FRAMES");
    const long n = v ? std::atol(v) : 0;
    return n > 200 ? n : 20000;
}

// Allowed growth of resident memory between frame 100 and the end: allocator noise and lazily
// touched pages, far below one frame's worth of leak per hundred frames (20,000 frames leaking
// one 640 x 480 grey picture each would be 6 GB).
constexpr double kRssToleranceMb = 8.0;

double mb(std::size_t bytes) {
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

class LongRun : public testing::TestWithParam<int> {};

TEST_P(LongRun, ProgramLoopKeepsItsMemoryAndAFiniteState) {
    if (!longRunsWanted())
        GTEST_SKIP() << "set BGR_LONG=1 to run";
    const long frames = longRunFrames();
    sim::reset();
    sim::setScene("dynamic");
    reltest::useFakeClock();

    std::vector<std::pair<long, std::size_t>> samples;
    std::size_t stateAt100 = 0; // the model's own count of its state bytes
    reltest::LoopRun run;
    run.spaceAt = frames;
    run.method = GetParam();
    run.onKeyWait = [&](long iteration) {
        // The simulated camera keeps its newest call-log entries (up to a fixed limit) for the
        // tests; emptying it keeps that test aid out of the program's measured memory.
        sim::clearCallLog();
        if (iteration == 100 || iteration % 2000 == 0 || iteration == frames)
            samples.emplace_back(iteration, reltest::residentBytes());
        if (iteration == 100)
            stateAt100 = bgModel->stateBytes();
    };
    const reltest::LoopResult r = reltest::runProgram(run);
    sim::reset();

    ASSERT_EQ(r.iterations, frames);
    ASSERT_GE(samples.size(), 2u);
    std::ostringstream log;
    for (const auto& s : samples)
        log << " " << s.first << ":" << cv::format("%.1f", mb(s.second)) << "MB";
    log << "; model state " << cv::format("%.1f", mb(stateAt100)) << "MB at 100, "
        << cv::format("%.1f", mb(bgModel->stateBytes())) << "MB at the end";
    std::printf("resident memory by loop iteration (method %d):%s\n", GetParam(),
                log.str().c_str());
    RecordProperty("rss", log.str());

    const double growth = mb(samples.back().second) - mb(samples.front().second);
    EXPECT_LT(growth, kRssToleranceMb)
        << "resident memory grew by " << growth << " MB after frame 100:" << log.str();
    ASSERT_FALSE(bgModel.empty());
    EXPECT_TRUE(bgModel->stateIsFinite());
    EXPECT_TRUE(cv::checkRange(accImg));
    EXPECT_TRUE(cv::checkRange(bgModel->background()));
}

INSTANTIATE_TEST_SUITE_P(Reliability, LongRun, testing::Values(0, 1),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::string(info.param == 1 ? "Gaussian" : "FGD");
                         });

#ifdef BGR_BGSEGMENT_PROGRAM
// The tool's peak resident memory over a short and a long run of the same methods: a leak per
// frame shows as a peak that grows with the number of frames.
TEST(LongRunTool, BgsegmentPeakMemoryDoesNotGrowWithTheFrames) {
    if (!longRunsWanted())
        GTEST_SKIP() << "set BGR_LONG=1 to run";
    const long frames = longRunFrames();
    const std::string dir = reltest::scratchDir("bgsegment-long");
    long peakKb[2] = {0, 0};
    const long lengths[2] = {200, frames};
    for (int i = 0; i < 2; ++i) {
        reltest::Child c =
            reltest::spawnChild(BGR_BGSEGMENT_PROGRAM,
                                {"--input", "scene:dynamic", "--method", "fgd,gmm,runavg",
                                 "--frames", std::to_string(lengths[i]), "--json", "--quiet"},
                                {}, dir + "/run" + std::to_string(i));
        const reltest::Exit e = reltest::waitChild(c.pid, std::chrono::minutes(40));
        ASSERT_TRUE(e.ended) << "bgsegment did not end within 40 minutes";
        ASSERT_TRUE(e.exited && e.status == 0)
            << "status " << e.status << " signal " << e.signal << "\n"
            << reltest::readFile(c.stderrPath);
        peakKb[i] = e.maxRssKb;
        const std::string out = reltest::readFile(c.stdoutPath);
        EXPECT_EQ(reltest::countOccurrences(out, "\"method\""), 3u) << out;
        // Scores of a model whose state went bad would read null or nan.
        EXPECT_EQ(reltest::countOccurrences(out, "nan"), 0u) << out;
        EXPECT_EQ(reltest::countOccurrences(out, "\"f_measure\":null"), 0u) << out;
    }
    std::printf("bgsegment peak resident memory: %ld frames %.1f MB, %ld frames %.1f MB\n",
                lengths[0], peakKb[0] / 1024.0, lengths[1], peakKb[1] / 1024.0);
    RecordProperty("peak_rss_kb_short", std::to_string(peakKb[0]));
    RecordProperty("peak_rss_kb_long", std::to_string(peakKb[1]));
    EXPECT_LT((peakKb[1] - peakKb[0]) / 1024.0, kRssToleranceMb);
}
#endif

} // namespace
