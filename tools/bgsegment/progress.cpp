#include "tools/bgsegment/progress.h"

#include <algorithm>
#include <ostream>

namespace bgseg {

std::string progressText(long done, long total) {
    constexpr int kWidth = 30;
    if (total <= 0)
        return "frame " + std::to_string(done);
    const long filled = std::min<long>(kWidth, done * kWidth / total);
    return "[" + std::string(static_cast<std::size_t>(filled), '#') +
           std::string(static_cast<std::size_t>(kWidth - filled), '.') + "] " +
           std::to_string(done) + "/" + std::to_string(total);
}

void ProgressBar::update(long done, long total) {
    if (shown_)
        err_ << '\r' << progressText(done, total) << std::flush;
}

void ProgressBar::clear() {
    if (shown_)
        err_ << '\r' << std::string(60, ' ') << '\r' << std::flush;
}

} // namespace bgseg
