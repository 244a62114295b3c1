#include "tests/reliability/process_util.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace reltest {

std::size_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t total = 0, resident = 0;
    if (!(statm >> total >> resident))
        return 0;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

Child spawnChild(const std::string& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& env, const std::string& outputStem, bool stdinPipe,
                 StdoutTo stdoutTo) {
    Child child;
    child.stdoutPath = outputStem + ".out";
    child.stderrPath = outputStem + ".err";

    std::vector<std::string> argStore;
    argStore.push_back(program);
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // The environment is built here, before fork: the child of a threaded process may only
    // make async-signal-safe calls until exec.
    std::vector<std::string> envStore;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& extra : env)
            replaced = replaced || extra.substr(0, extra.find('=')) == name;
        if (!replaced)
            envStore.push_back(entry);
    }
    envStore.insert(envStore.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (auto& e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int pipeFds[2] = {-1, -1};
    if (stdinPipe && pipe2(pipeFds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe failed: " << std::strerror(errno);
        return child;
    }

    int outFds[2] = {-1, -1};
    if (stdoutTo == StdoutTo::Pipe && pipe2(outFds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe failed: " << std::strerror(errno);
        return child;
    }

    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork failed: " << std::strerror(errno);
        return child;
    }
    if (pid == 0) {
        const int in = stdinPipe ? pipeFds[0] : open("/dev/null", O_RDONLY);
        const int out = stdoutTo == StdoutTo::Pipe
                            ? outFds[1]
                            : open(child.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(child.stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0)
            _exit(126);
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        if (stdoutTo == StdoutTo::Closed)
            close(STDOUT_FILENO);
        // The test's own signal dispositions must not leak into the program.
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        signal(SIGHUP, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    child.pid = pid;
    if (stdoutTo == StdoutTo::Pipe) {
        close(outFds[1]);
        child.stdoutFd = outFds[0];
    }
    if (stdinPipe) {
        close(pipeFds[0]);
        child.stdinFd = pipeFds[1];
    }
    return child;
}

void Child::closeStdin() {
    if (stdinFd >= 0)
        close(stdinFd);
    stdinFd = -1;
}

Exit waitChild(pid_t pid, std::chrono::milliseconds bound) {
    Exit result;
    if (pid <= 0)
        return result;
    const auto end = std::chrono::steady_clock::now() + bound;
    int status = 0;
    rusage usage{};
    while (true) {
        const pid_t r = wait4(pid, &status, WNOHANG, &usage);
        if (r == pid)
            break;
        if (r < 0 && errno != EINTR) {
            ADD_FAILURE() << "wait4 failed: " << std::strerror(errno);
            return result;
        }
        if (std::chrono::steady_clock::now() >= end) {
            kill(pid, SIGKILL);
            wait4(pid, &status, 0, &usage);
            return result; // ended stays false: it had to be killed
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    result.ended = true;
    result.maxRssKb = usage.ru_maxrss;
    if (WIFEXITED(status)) {
        result.exited = true;
        result.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
        result.coreDump = WCOREDUMP(status);
    }
    return result;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::size_t countOccurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + what.size()))
        ++n;
    return n;
}

namespace {

// The folders scratchDir made in this process, removed after the last test when every test
// passed; a failed run keeps them for a look.
std::vector<std::string>& scratchDirs() {
    static std::vector<std::string> dirs;
    return dirs;
}

class RemoveScratchDirsWhenPassed : public testing::Environment {
public:
    void TearDown() override {
        if (testing::UnitTest::GetInstance()->Failed())
            return;
        std::error_code ignored;
        for (const std::string& dir : scratchDirs())
            std::filesystem::remove_all(dir, ignored);
        scratchDirs().clear();
    }
};

[[maybe_unused]] testing::Environment* const removeScratchDirs =
    testing::AddGlobalTestEnvironment(new RemoveScratchDirsWhenPassed);

} // namespace

XServer startXServer(int width, int height) {
    XServer server;
    int fds[2];
    if (pipe(fds) != 0)
        return server;
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    const std::string fd = std::to_string(fds[1]);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        // -displayfd: the server takes a free number and writes it, once it accepts clients.
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
               "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return server;
    }
    server.pid = pid;
    std::string number;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end && number.find('\n') == std::string::npos) {
        pollfd p = {fds[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buf[32];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0)
            break;
        number.append(buf, std::size_t(n));
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos) {
        stopXServer(server);
        return server;
    }
    server.display = ":" + number.substr(0, number.find('\n'));
    return server;
}

void stopXServer(XServer& server) {
    if (server.pid > 0) {
        kill(server.pid, SIGKILL);
        waitpid(server.pid, nullptr, 0);
    }
    server.pid = -1;
}

std::string onDisplay(const XServer& server, const std::string& command) {
    const std::string bounded =
        "DISPLAY=" + server.display + " timeout 10 " + command + " 2>/dev/null";
    std::string out;
    FILE* p = popen(bounded.c_str(), "r");
    if (p == nullptr)
        return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

std::string scratchDir(const std::string& name) {
    namespace fs = std::filesystem;
    const fs::path dir =
        fs::temp_directory_path() / ("bgr-reliability-" + std::to_string(getpid()) + "-" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    scratchDirs().push_back(dir.string());
    return dir.string();
}

} // namespace reltest
