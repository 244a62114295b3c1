// fatalError on a terminal: one key, taken without Enter and without echo, and the terminal's
// mode as it was afterwards. Closed standard descriptors are put on /dev/null before any file
// can take their numbers.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/standard_streams.h"

namespace {

using std::chrono::milliseconds;

TEST(FatalErrorOnATerminal, TakesOneKeyWithoutEchoAndRestoresTheMode) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slaveName = ptsname(master);
    const int slave = open(slaveName.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    termios before;
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    ASSERT_TRUE(before.c_lflag & ECHO);
    ASSERT_TRUE(before.c_lflag & ICANON);

    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(slave, STDIN_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        fatalError("terminal\n");
    }

    // Wait until the key read has switched echo off, then press one key (no Enter).
    termios t;
    bool raw = false;
    for (int i = 0; i < 500 && !raw; ++i) {
        raw = tcgetattr(slave, &t) == 0 && !(t.c_lflag & ECHO);
        if (!raw)
            std::this_thread::sleep_for(milliseconds(10));
    }
    EXPECT_TRUE(raw) << "echo was never switched off";
    ASSERT_EQ(write(master, "k", 1), 1);

    int status = 0;
    bool ended = false;
    for (int i = 0; i < 500 && !ended; ++i) {
        ended = waitpid(pid, &status, WNOHANG) == pid;
        if (!ended)
            std::this_thread::sleep_for(milliseconds(10));
    }
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    ASSERT_TRUE(ended) << "one key without Enter did not end the wait";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 255);

    // Nothing was echoed back, and the terminal is in its former mode.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    char echoed[16];
    EXPECT_LE(read(master, echoed, sizeof echoed), 0) << "the key was echoed";
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    EXPECT_EQ(t.c_lflag, before.c_lflag);
    EXPECT_EQ(t.c_cc[VMIN], before.c_cc[VMIN]);
    close(slave);
    close(master);
}

// In a child with the given descriptors closed: after openStandardStreams() each of 0, 1 and
// 2 is /dev/null, and a file opened next gets a number above 2. Exit status 0 when so, else
// the number of the first check that failed.
int childWithClosed(std::initializer_list<int> closed) {
    for (int fd : closed)
        close(fd);
    openStandardStreams();
    struct stat null {};
    if (stat("/dev/null", &null) != 0)
        return 10;
    for (int fd = 0; fd <= 2; ++fd) {
        struct stat st {};
        if (fstat(fd, &st) != 0)
            return 20 + fd;
        const bool isNull = S_ISCHR(st.st_mode) && st.st_rdev == null.st_rdev;
        const bool wasClosed = std::find(closed.begin(), closed.end(), fd) != closed.end();
        if (wasClosed && !isNull)
            return 30 + fd;
    }
    const int next = open("/dev/zero", O_RDONLY);
    return next > 2 ? 0 : 40;
}

TEST(StandardStreams, ClosedOnesAreOpenedOnDevNullSoNoFileTakesTheirPlace) {
    const std::initializer_list<int> cases[] = {{0}, {1}, {2}, {1, 2}, {0, 1, 2}};
    for (const auto& closed : cases) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0)
            _exit(childWithClosed(closed));
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        std::string which;
        for (int fd : closed)
            which += std::to_string(fd) + " ";
        EXPECT_EQ(WEXITSTATUS(status), 0) << "closed: " << which;
    }
}

} // namespace
