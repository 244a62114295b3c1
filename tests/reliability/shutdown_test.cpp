// Stop signals on the real program, bgremoval-sim, under a display: SIGINT, SIGTERM and SIGHUP
// during the warm-up and during the loop end it with status 0 after its exit handlers ran (the
// camera object's destruction is the last entry of the simulated camera's trace); a second
// signal right behind the first still ends it. A closed or broken standard output changes
// none of that. Every wait is bounded.

#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/reliability/process_util.h"

namespace {

using std::chrono::seconds;

enum class Phase { WarmUp, Loop };

struct SignalCase {
    const char* name;
    int sig;
    Phase phase;
    bool twice; // a second signal right behind the first
};

void PrintTo(const SignalCase& c, std::ostream* os) {
    *os << c.name;
}

std::string lastLine(const std::string& text) {
    std::size_t end = text.find_last_not_of('\n');
    if (end == std::string::npos)
        return {};
    std::size_t begin = text.rfind('\n', end);
    return text.substr(begin == std::string::npos ? 0 : begin + 1,
                       end - (begin == std::string::npos ? 0 : begin + 1) + 1);
}

class StopSignals : public testing::TestWithParam<SignalCase> {};

TEST_P(StopSignals, EndTheRunCleanly) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0')
        GTEST_SKIP() << "needs a display (scripts/test runs the tests under xvfb-run)";
    const SignalCase& sc = GetParam();
    const std::string dir = reltest::scratchDir(std::string("signal-") + sc.name);
    const std::string trace = dir + "/trace";

    reltest::Child c =
        reltest::spawnChild(BGR_SIM_PROGRAM, {}, {"BGR_SIM_TRACE=" + trace}, dir + "/program");
    ASSERT_GT(c.pid, 0);

    // Warm-up: acquisitions have begun and fewer than the 100 warm-up frames are taken (at the
    // camera's 30 frames per second they last over 3 s). Loop: a frame-rate line was printed.
    bool reached = false;
    if (sc.phase == Phase::WarmUp) {
        reached = reltest::waitFor(
            [&] {
                const std::size_t n =
                    reltest::countOccurrences(reltest::readFile(trace), "AcquireImage()");
                return n >= 3 && n < 60;
            },
            seconds(60));
    } else {
        reached = reltest::waitFor(
            [&] { return reltest::readFile(c.stdoutPath).find("FPS ") != std::string::npos; },
            seconds(120));
    }
    if (!reached) {
        reltest::waitChild(c.pid, std::chrono::milliseconds(0));
        FAIL() << "the program did not reach the phase; output:\n"
               << reltest::readFile(c.stdoutPath) << reltest::readFile(c.stderrPath);
    }
    ASSERT_EQ(kill(c.pid, sc.sig), 0);
    if (sc.twice) {
        ASSERT_EQ(kill(c.pid, sc.sig), 0);
    }

    const reltest::Exit e = reltest::waitChild(c.pid, seconds(30));
    const std::string err = reltest::readFile(c.stderrPath);
    ASSERT_TRUE(e.ended) << "still running 30 s after the signal";
    EXPECT_FALSE(e.coreDump);
    const std::string log = reltest::readFile(trace);
    if (sc.twice) {
        // The second signal may end it at once (its default action) or find it already gone.
        EXPECT_TRUE((e.exited && e.status == 0) || (!e.exited && e.signal == sc.sig))
            << "status " << e.status << ", signal " << e.signal << "\n"
            << err;
        return;
    }
    EXPECT_TRUE(e.exited) << "ended by signal " << e.signal << "\n" << err;
    EXPECT_EQ(e.status, 0) << err;
    EXPECT_EQ(lastLine(log), "~C1394Camera()") << "the exit handler did not destroy the camera";
    if (sc.phase == Phase::WarmUp) {
        EXPECT_LT(reltest::countOccurrences(log, "AcquireImage()"), 100u)
            << "the warm-up went on after the signal";
    }
}

const SignalCase kSignalCases[] = {
    {"SigintDuringWarmUp", SIGINT, Phase::WarmUp, false},
    {"SigtermDuringWarmUp", SIGTERM, Phase::WarmUp, false},
    {"SigintDuringLoop", SIGINT, Phase::Loop, false},
    {"SigtermDuringLoop", SIGTERM, Phase::Loop, false},
    {"SecondSigintDuringLoop", SIGINT, Phase::Loop, true},
    {"SighupDuringWarmUp", SIGHUP, Phase::WarmUp, false},
    {"SighupDuringLoop", SIGHUP, Phase::Loop, false},
};

INSTANTIATE_TEST_SUITE_P(Reliability, StopSignals, testing::ValuesIn(kSignalCases),
                         [](const testing::TestParamInfo<SignalCase>& info) {
                             return std::string(info.param.name);
                         });

// The program's console output is lost when standard output is closed or its reader went away;
// the program must neither hang, nor die, nor write its lines into another file.
class BrokenStdout : public testing::TestWithParam<reltest::StdoutTo> {};

const char* stdoutName(reltest::StdoutTo to) {
    return to == reltest::StdoutTo::Closed ? "Closed" : "ReaderGoneAfterTheFirstLine";
}

TEST_P(BrokenStdout, LeavesTheLoopRunningUntilASignalEndsIt) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0')
        GTEST_SKIP() << "needs a display (scripts/test runs the tests under xvfb-run)";
    const reltest::StdoutTo to = GetParam();
    const std::string dir = reltest::scratchDir(
        to == reltest::StdoutTo::Closed ? "stdout-closed" : "stdout-broken-pipe");
    const std::string trace = dir + "/trace";
    reltest::Child c = reltest::spawnChild(BGR_SIM_PROGRAM, {}, {"BGR_SIM_TRACE=" + trace},
                                           dir + "/program", false, to);
    ASSERT_GT(c.pid, 0);
    const auto acquisitions = [&] {
        return reltest::countOccurrences(reltest::readFile(trace), "AcquireImage()");
    };

    if (to == reltest::StdoutTo::Pipe) {
        // Read up to the first frame-rate line, then go away as `head -1` does.
        std::string got;
        char buf[256];
        while (got.find('\n') == std::string::npos) {
            const ssize_t n = read(c.stdoutFd, buf, sizeof buf);
            if (n <= 0)
                break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        close(c.stdoutFd);
        ASSERT_EQ(got.rfind("FPS ", 0), 0u) << got;
        // The next line (30 frames on) meets the broken pipe; its failure is reported once.
        const bool reported = reltest::waitFor(
            [&] {
                return reltest::readFile(c.stderrPath).find("standard output") != std::string::npos;
            },
            seconds(60));
        EXPECT_TRUE(reported) << reltest::readFile(c.stderrPath);
    }
    // Well past the first frame-rate lines: 100 warm-up frames and 90 loop frames.
    const std::size_t reachedAt = acquisitions();
    const bool reached = reltest::waitFor(
        [&] { return acquisitions() >= reachedAt + 90 && acquisitions() >= 190; }, seconds(120));
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(c.pid), &info, WEXITED | WNOHANG | WNOWAIT), 0);
    EXPECT_EQ(info.si_pid, 0) << "the program ended on its own (signal " << info.si_status << ")";
    EXPECT_TRUE(reached) << "the loop stopped taking frames";
    ASSERT_EQ(kill(c.pid, SIGTERM), 0);
    const reltest::Exit e = reltest::waitChild(c.pid, seconds(30));
    ASSERT_TRUE(e.ended) << "still running 30 s after SIGTERM";
    EXPECT_TRUE(e.exited) << "ended by signal " << e.signal;
    EXPECT_EQ(e.status, 0) << reltest::readFile(c.stderrPath);
    EXPECT_EQ(lastLine(reltest::readFile(trace)), "~C1394Camera()");
}

INSTANTIATE_TEST_SUITE_P(Reliability, BrokenStdout,
                         testing::Values(reltest::StdoutTo::Closed, reltest::StdoutTo::Pipe),
                         [](const testing::TestParamInfo<reltest::StdoutTo>& info) {
                             return std::string(stdoutName(info.param));
                         });

#ifdef BGR_REAL_PROGRAM
// Without a camera the program waits in fatalError for one key on its console. With the
// console held open and silent, a stop signal must still end that wait.
TEST(StopSignalsInFatalError, EndTheKeyWait) {
    const std::string dir = reltest::scratchDir("fatal-wait");
    reltest::Child c = reltest::spawnChild(BGR_REAL_PROGRAM, {}, {}, dir + "/program", true);
    ASSERT_GT(c.pid, 0);
    const bool waiting = reltest::waitFor(
        [&] { return reltest::readFile(c.stderrPath).find("Error: ") != std::string::npos; },
        seconds(60));
    if (!waiting) {
        c.closeStdin();
        reltest::waitChild(c.pid, seconds(30));
        GTEST_SKIP() << "a camera is connected: the program did not stop at a fatal error";
    }
    // Still waiting for its key: it has not ended on its own.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(c.pid), &info, WEXITED | WNOHANG | WNOWAIT), 0);
    EXPECT_EQ(info.si_pid, 0) << "it ended before any key or signal came";
    ASSERT_EQ(kill(c.pid, SIGINT), 0);
    const reltest::Exit e = reltest::waitChild(c.pid, seconds(30));
    c.closeStdin();
    ASSERT_TRUE(e.ended) << "the key wait went on after SIGINT";
    EXPECT_TRUE(e.exited) << "ended by signal " << e.signal;
    EXPECT_EQ(e.status, 255); // fatalError's status -1
}
#endif

} // namespace
