// bgsegment: runs the program's background-removal methods, and OpenCV's for comparison, on
// recorded footage, an image sequence or a built-in scene; times the model updates, writes the
// masks and scores them against ground truth.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "tools/bgsegment/options.h"
#include "tools/bgsegment/progress.h"
#include "tools/bgsegment/report.h"

namespace bgseg {

// Where one input's masks and mosaic go.
struct RunLayout {
    std::vector<std::string> maskDirs; // one per method in the order of opts.methods, "" none
    std::string mosaicDir;             // "" none
    bool checkFresh = false;           // refuse folders that hold files (checkFreshOutput)
};

// What one input gave.
struct VideoRun {
    RunSummary summary;
    long scoredFrames = 0;
    std::vector<MethodResult> results;
    std::string endNote;     // the source ended before the frames it announced
    std::string threadsNote; // more threads asked for than there are processors
};

// Refuses (RunError, input error) an output folder of option that exists and holds anything:
// the run would mix its masks with an earlier run's. With overwrite it is taken as it is (the
// run removes the masks of each folder it writes into first).
void checkFreshOutput(const std::string& option, const std::string& dir, bool overwrite);

// Removes the masks and mosaics (bin%06d.png, %04d.png) an earlier run wrote into dir.
void removeMasks(const std::string& dir);

// Runs opts.input through every method, writing where layout says (opts.output only for an AVI
// file, opts.mosaic not at all). Every failure throws RunError.
VideoRun runVideo(const Options& opts, const RunLayout& layout, ProgressBar& progress);

// Runs the parsed options: results on out (a table, or JSON lines), messages on err, a
// progress bar on err when progress is true. Returns an exit status (status.h).
int run(const Options& opts, std::ostream& out, std::ostream& err, bool progress);

// The whole command: parse, then run (or print the usage or the version). The progress bar is
// shown when stderrIsTerminal is true and --quiet is not given.
int runMain(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
            bool stderrIsTerminal);

} // namespace bgseg
