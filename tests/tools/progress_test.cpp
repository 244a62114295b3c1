// The progress bar's text: the bar, the count, the percentage and the time left.
#include <sstream>

#include <gtest/gtest.h>

#include "tools/bgsegment/progress.h"

namespace {

TEST(Progress, ShowsCountPercentageAndTimeLeft) {
    struct Case {
        long done, total;
        double elapsed;
        const char* text;
    };
    const Case cases[] = {
        {0, 300, 0.0, "[..............................] 0/300   0% -:-- left"},
        {1, 300, 0.5, "[..............................] 1/300   0% 2:30 left"},
        {150, 300, 10.0, "[###############...............] 150/300  50% 0:10 left"},
        {299, 300, 29.9, "[#############################.] 299/300  99% 0:01 left"},
        {300, 300, 30.0, "[##############################] 300/300 100% 0:00 left"},
        {1, 10000, 4.0, "[..............................] 1/10000   0% 11:06:36 left"},
        {7, 5, 1.0, "[##############################] 5/5 100% 0:00 left"}, // past the end
        {42, -1, 3.2, "frame 42, 0:04"},                                    // no known end
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        EXPECT_EQ(bgseg::progressText(k.done, k.total, k.elapsed), k.text);
    }
}

TEST(Progress, RedrawsInPlaceAndClearsWhatItDrew) {
    std::ostringstream err;
    bgseg::ProgressBar bar(err, true);
    bar.update(5, -1);
    bar.update(5, 10);
    const std::string drawn = err.str();
    const std::size_t second = drawn.rfind('\r');
    ASSERT_NE(second, std::string::npos);
    const std::string last = drawn.substr(second + 1);
    EXPECT_EQ(last.rfind("[###############...............] 5/10  50% ", 0), 0u) << last;
    err.str("");
    bar.clear();
    EXPECT_EQ(err.str(), "\r" + std::string(last.size(), ' ') + "\r");

    std::ostringstream hidden;
    bgseg::ProgressBar off(hidden, false);
    off.update(1, 2);
    off.clear();
    EXPECT_EQ(hidden.str(), "");
}

} // namespace
