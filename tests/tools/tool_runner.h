// Runs the bgsegment executable with a time bound and captures its status and output.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace bgseg_test {

struct ToolResult {
    int status = -1; // exit status; -1 when it did not exit normally (or hit the bound)
    std::string out, err;
};

// Runs BGSEGMENT_EXE with the arguments (no shell interprets them) under a bound of
// `seconds`; the process is killed when it runs longer.
ToolResult runTool(const std::vector<std::string>& args, int seconds = 120);

// A fresh empty directory for one test, under the test temp dir.
std::string freshDir(const std::string& name);

std::string readFile(const std::string& path);

// The lines of a text, without their newlines.
std::vector<std::string> lines(const std::string& text);

// The value of "key" in a one-line JSON object: nullopt for null; fails the test when absent.
std::optional<double> jsonValue(const std::string& line, const std::string& key);

} // namespace bgseg_test
