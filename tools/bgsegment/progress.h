// The progress bar a run draws on standard error when it is a terminal.
#pragma once

#include <iosfwd>
#include <string>

namespace bgseg {

// The bar's text after done of total frames; total <= 0 when the length is unknown.
std::string progressText(long done, long total);

// Draws the bar in place (carriage return, no new line) and clears it at the end. Does nothing
// when not shown.
class ProgressBar {
public:
    ProgressBar(std::ostream& err, bool shown) : err_(err), shown_(shown) {}
    void update(long done, long total);
    void clear();

private:
    std::ostream& err_;
    bool shown_;
};

} // namespace bgseg
