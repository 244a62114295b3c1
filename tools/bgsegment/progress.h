// The progress bar a run draws on standard error when it is a terminal.
#pragma once

#include <chrono>
#include <cstddef>
#include <iosfwd>
#include <string>

namespace bgseg {

// The bar's text after done of total frames, elapsedSeconds after the start: the bar, the
// count, the percentage and the time left at the pace so far. total <= 0 when the length is
// unknown: then the count and the time so far.
std::string progressText(long done, long total, double elapsedSeconds);

// Draws the bar in place (carriage return, no new line) and clears it at the end. Does nothing
// when not shown. The time counts from construction.
class ProgressBar {
public:
    ProgressBar(std::ostream& err, bool shown);
    void update(long done, long total);
    void clear();

private:
    std::ostream& err_;
    bool shown_;
    std::chrono::steady_clock::time_point start_;
    std::size_t drawn_ = 0; // length of the text on the line
};

} // namespace bgseg
