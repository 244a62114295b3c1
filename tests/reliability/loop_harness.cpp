#include "tests/reliability/loop_harness.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/stages.h"
#include "driver/sim/sim_control.h"

namespace reltest {

namespace {

struct Current {
    const LoopRun* run = nullptr;
    LoopResult* result = nullptr;
    long iteration = 0;
};
Current current;

void createNothing(const char*) {}

void showToTest(const char* name, const cv::Mat& image) {
    if (std::strcmp(name, "Live") != 0)
        return;
    const long index = current.result->liveShows++;
    if (current.run->onLive)
        current.run->onLive(index, image);
}

int keyFromTest(int) {
    ++current.result->keyWaits;
    const long iteration = ++current.iteration;
    if (current.run->onKeyWait)
        current.run->onKeyWait(iteration);
    return iteration == current.run->spaceAt ? 32 : -1;
}

const Display testDisplay = {createNothing, showToTest, keyFromTest};

std::atomic<std::int64_t> fakeNow{0};

} // namespace

void useFakeClock() {
    sim::setPacing(false);
    fakeNow = 0;
    sim::setClock([] { return fakeNow.load(); },
                  [](std::int64_t t) {
                      if (fakeNow.load() < t)
                          fakeNow = t;
                  });
}

LoopResult runProgram(const LoopRun& run) {
    LoopResult result;
    current = Current{&run, &result, 0};
    stopRequested = 0;

    testing::internal::CaptureStdout();
    startUp(testDisplay, 0);
    warmUp(testDisplay);
    createModel(frame, run.method);
    result.iterations = runLoop(testDisplay, 0);
    shutDown(0);
    std::fflush(stdout);
    result.out = testing::internal::GetCapturedStdout();

    current = Current{};
    return result;
}

} // namespace reltest
