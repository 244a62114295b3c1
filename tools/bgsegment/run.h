// bgsegment: runs the program's background-removal methods, and OpenCV's for comparison, on
// recorded footage, an image sequence or a built-in scene; times the model updates, writes the
// masks and scores them against ground truth.
#pragma once

#include <iosfwd>

#include "tools/bgsegment/options.h"

namespace bgseg {

// Runs the parsed options: results on out (a table, or JSON lines), messages on err, a
// progress bar on err when progress is true. Returns an exit status (status.h).
int run(const Options& opts, std::ostream& out, std::ostream& err, bool progress);

// The whole command: parse, then run (or print the usage or the version). The progress bar is
// shown when stderrIsTerminal is true and --quiet is not given.
int runMain(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
            bool stderrIsTerminal);

} // namespace bgseg
