#include "tests/tools/tool_runner.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace bgseg_test {

std::string freshDir(const std::string& name) {
    const fs::path dir =
        fs::path(testing::TempDir()) / ("bgsegment_" + name + "_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir.string();
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

ToolResult runTool(const std::vector<std::string>& args, int seconds) {
    static int serial = 0;
    const std::string base = freshDir("run" + std::to_string(serial++));
    const std::string outPath = base + "/stdout", errPath = base + "/stderr";

    // timeout(1) bounds the run; execv passes the arguments untouched.
    std::vector<std::string> argvText = {"/usr/bin/timeout", "-s", "KILL", std::to_string(seconds),
                                         BGSEGMENT_EXE};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argvText)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    ToolResult result;
    const pid_t pid = fork();
    if (pid == 0) {
        if (!freopen(outPath.c_str(), "w", stdout) || !freopen(errPath.c_str(), "w", stderr))
            _exit(127);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int wstatus = 0;
    if (pid > 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus))
        result.status = WEXITSTATUS(wstatus);
    if (result.status == 124 || result.status == 137)
        result.status = -1; // hit the bound
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    fs::remove_all(base);
    return result;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        result.push_back(line);
    return result;
}

// The value of "key" in a one-line JSON object: nullopt for null; fails the test when absent.
std::optional<double> jsonValue(const std::string& line, const std::string& key) {
    const std::string tag = "\"" + key + "\":";
    const std::size_t at = line.find(tag);
    if (at == std::string::npos) {
        ADD_FAILURE() << "no key " << key << " in " << line;
        return std::nullopt;
    }
    const char* value = line.c_str() + at + tag.size();
    if (std::string(value, 4) == "null")
        return std::nullopt;
    return std::strtod(value, nullptr);
}

} // namespace bgseg_test
