// Helpers of the reliability tests: resident memory, and child processes with bounded waits.
#pragma once

#include <chrono>
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include <sys/types.h>

namespace reltest {

// Resident memory of this process in bytes (from /proc/self/statm); 0 when unreadable.
std::size_t residentBytes();

// Where a child's standard output goes: a file (stdoutPath), nowhere (descriptor 1 closed), or
// a pipe whose reading end the test holds (stdoutFd).
enum class StdoutTo { File, Closed, Pipe };
inline void PrintTo(StdoutTo to, std::ostream* os) {
    *os << (to == StdoutTo::File ? "File" : to == StdoutTo::Closed ? "Closed" : "Pipe");
}

// A child process: standard output and error into files; standard input from /dev/null, or
// from a pipe that the test holds open (stdinFd, closed by closeStdin()).
struct Child {
    pid_t pid = -1;
    std::string stdoutPath;
    std::string stderrPath;
    int stdinFd = -1;
    int stdoutFd = -1; // with StdoutTo::Pipe; the test closes it
    void closeStdin();
};

// Starts program with args and extra environment entries ("NAME=value"). Fails the test (and
// returns pid -1) when it cannot start.
Child spawnChild(const std::string& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& env, const std::string& outputStem,
                 bool stdinPipe = false, StdoutTo stdoutTo = StdoutTo::File);

// The outcome of a wait.
struct Exit {
    bool ended = false;  // false: still running when the bound passed (it was then killed)
    bool exited = false; // ended through exit() / return from main
    int status = -1;     // exit status when exited
    int signal = 0;      // the signal that ended it otherwise
    bool coreDump = false;
    long maxRssKb = 0; // peak resident memory of the child
};

// Waits up to bound for the child to end; kills it (SIGKILL) when the bound passes.
Exit waitChild(pid_t pid, std::chrono::milliseconds bound);

// Waits until pred() holds or bound passes, polling every few milliseconds.
template <class Pred> bool waitFor(Pred pred, std::chrono::milliseconds bound);

std::string readFile(const std::string& path);
std::size_t countOccurrences(const std::string& text, const std::string& what);
// A fresh, empty folder for one test's files, removed after the last test when all passed.
std::string scratchDir(const std::string& name);

// An X server of the test's own (Xvfb on a free display number, its screen of the given size,
// no TCP, no reset when its last client leaves), so that a test can choose the screen or end
// the server. display is ":N", empty when it did not start.
struct XServer {
    pid_t pid = -1;
    std::string display;
};
XServer startXServer(int width, int height);
// Ends it (SIGKILL: as a server that dies) and waits for it.
void stopXServer(XServer& server);
// Runs a shell command on that display (bounded by timeout(1)); returns its standard output.
std::string onDisplay(const XServer& server, const std::string& command);

} // namespace reltest

#include <thread>

template <class Pred> bool reltest::waitFor(Pred pred, std::chrono::milliseconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}
