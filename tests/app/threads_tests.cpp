// The live program's thread count: BGR_THREADS as set when it is a whole number in range,
// otherwise the default with a warning that names the value.
#include <algorithm>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/core/utility.hpp>

#include "app/app.h"

namespace {

TEST(LiveThreads, SettingOrDefaultAtMostTheProcessors) {
    struct Case {
        const char* setting;
        int processors;
        int threads;
        bool warned;
    };
    const Case cases[] = {
        {nullptr, 16, kLiveThreads, false},
        {"", 16, kLiveThreads, false},
        {nullptr, 1, 1, false},
        {"1", 16, 1, false},
        {"8", 4, 8, false},
        {"1024", 16, 1024, false},
        {"0", 16, kLiveThreads, true},
        {"-2", 16, kLiveThreads, true},
        {"1025", 16, kLiveThreads, true},
        {"99999999999999999999", 16, kLiveThreads, true},
        {"4x", 16, kLiveThreads, true},
        // A space on either side is refused alike, as a sign does: digits only.
        {" 2", 16, kLiveThreads, true},
        {"2 ", 16, kLiveThreads, true},
        {"+2", 16, kLiveThreads, true},
        {"four", 1, 1, true},
    };
    for (const Case& c : cases) {
        const std::string name = c.setting ? c.setting : "(unset)";
        std::string warning;
        EXPECT_EQ(liveThreadCount(c.setting, c.processors, &warning), c.threads) << name;
        EXPECT_EQ(!warning.empty(), c.warned) << name << ": " << warning;
        if (c.warned) {
            EXPECT_NE(warning.find("BGR_THREADS=\"" + name + "\""), std::string::npos) << warning;
            EXPECT_NE(warning.find("using " + std::to_string(c.threads)), std::string::npos)
                << warning;
        }
    }
}

TEST(LiveThreads, TheImageOperationsGetThem) {
    const int before = cv::getNumThreads();
    ASSERT_EQ(setenv("BGR_THREADS", "3", 1), 0);
    useLiveThreads();
    EXPECT_EQ(cv::getNumThreads(), 3);
    ASSERT_EQ(unsetenv("BGR_THREADS"), 0);
    useLiveThreads();
    EXPECT_EQ(cv::getNumThreads(), std::min(kLiveThreads, cv::getNumberOfCPUs()));
    cv::setNumThreads(before);
}

} // namespace
