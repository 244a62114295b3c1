// A shell command's standard output, for the tests that ask the system about the programs they
// run (pgrep, ls of /proc, ...): bounded by timeout(1) to 10 s, its standard error dropped.
#pragma once

#include <array>
#include <cstdio>
#include <string>

inline std::string shell(const std::string& command) {
    const std::string bounded = "timeout 10 " + command + " 2>/dev/null";
    std::string out;
    if (FILE* p = popen(bounded.c_str(), "r")) {
        std::array<char, 4096> buf;
        std::size_t n;
        while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0)
            out.append(buf.data(), n);
        pclose(p);
    }
    return out;
}
