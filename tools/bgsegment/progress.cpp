#include "tools/bgsegment/progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>

namespace bgseg {

namespace {

// M:SS, or H:MM:SS from an hour on; seconds rounded up so that "0:00" means done.
std::string duration(double seconds) {
    const long total = static_cast<long>(std::ceil(std::max(0.0, seconds)));
    char text[32];
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60,
                      total % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    return text;
}

} // namespace

std::string progressText(long done, long total, double elapsedSeconds) {
    constexpr int kWidth = 30;
    if (total <= 0)
        return "frame " + std::to_string(done) + ", " + duration(elapsedSeconds);
    done = std::clamp(done, 0L, total);
    const long filled = done * kWidth / total;
    const long percent = done * 100 / total;
    std::string text = "[" + std::string(static_cast<std::size_t>(filled), '#') +
                       std::string(static_cast<std::size_t>(kWidth - filled), '.') + "] " +
                       std::to_string(done) + "/" + std::to_string(total) + " " +
                       std::string(percent < 10    ? 2
                                   : percent < 100 ? 1
                                                   : 0,
                                   ' ') +
                       std::to_string(percent) + "% ";
    if (done == 0)
        return text + "-:-- left";
    const double left =
        elapsedSeconds / static_cast<double>(done) * static_cast<double>(total - done);
    return text + duration(left) + " left";
}

ProgressBar::ProgressBar(std::ostream& err, bool shown)
    : err_(err), shown_(shown), start_(std::chrono::steady_clock::now()) {}

void ProgressBar::update(long done, long total) {
    if (!shown_)
        return;
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    std::string text = progressText(done, total, elapsed);
    const std::size_t length = text.size();
    if (length < drawn_) // a shorter text must cover the longer one before it
        text += std::string(drawn_ - length, ' ');
    err_ << '\r' << text << std::flush;
    drawn_ = std::max(drawn_, length);
}

void ProgressBar::clear() {
    if (shown_ && drawn_ > 0)
        err_ << '\r' << std::string(drawn_, ' ') << '\r' << std::flush;
    drawn_ = 0;
}

} // namespace bgseg
