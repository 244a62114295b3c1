// Runs the program's start-up, warm-up, model creation, loop and shutdown in this process on
// the simulated camera, with a display of the test's own: nothing is shown, the key wait
// returns at once, and the test decides when space comes.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include <opencv2/core.hpp>

namespace reltest {

struct LoopRun {
    // Loop iteration (1 = the first) in whose key wait space arrives.
    long spaceAt = 200;
    int method = 0; // model kind, as bgMethod
    // Called at every show of "Live" (warm-up and loop alike) with its index from 0 and the
    // image shown, which is the frame the stages get.
    std::function<void(long showIndex, const cv::Mat& live)> onLive;
    // Called at every key wait with the loop iteration (1 = the first).
    std::function<void(long iteration)> onKeyWait;
};

struct LoopResult {
    long iterations = 0; // what runLoop returned
    long keyWaits = 0;   // key waits made (one per iteration keeps the windows responsive)
    long liveShows = 0;
    std::string out; // standard output of the whole run
};

// Camera faults must be configured on the sim before the call (after sim::reset()).
LoopResult runProgram(const LoopRun& run);

// Pacing off and a fake clock that only moves when something waits on it, so that stalls and
// time-outs cost no wall time.
void useFakeClock();

} // namespace reltest
