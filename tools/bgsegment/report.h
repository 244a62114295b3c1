// The results of a run, as a table or as JSON lines.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "scoring/metrics.h"

namespace bgseg {

// What one method gave over the run.
struct MethodResult {
    std::string name;
    std::vector<double> ms; // one update time per frame after the first, in milliseconds
    Confusion confusion;    // over the scored frames
};

struct RunSummary {
    long frames = 0;       // frames read
    long scoredFrames = 0; // frames scored among them
    long announced = -1;   // frames a video's header announces; -1 when it announces none
    int threads = 0;       // OpenCV's thread count
    bool scored = false;
};

// With json, one object per method per line; otherwise a header line and one row per method.
// The measures appear only when the run was scored.
void report(const std::vector<MethodResult>& results, const RunSummary& summary, bool json,
            std::ostream& out);

// The median and the mean of the values; 0 for none.
double median(std::vector<double> values);
double mean(const std::vector<double>& values);

} // namespace bgseg
