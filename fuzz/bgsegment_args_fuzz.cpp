// Fuzz target: bgsegment's command-line and image-sequence pattern parsing.
//
// The input is split at each zero byte into argument strings, parsed as a command line, and
// each argument is also parsed as a pattern. What must hold: nothing throws or crashes; a
// refused command line is a usage error with a message; an accepted one names a source and
// known methods, each once; an accepted pattern has exactly one integer field, and the file
// names it builds are what the C library's formatting of that same field gives.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/bgsegment/methods.h"
#include "tools/bgsegment/options.h"
#include "tools/bgsegment/pattern.h"
#include "tools/bgsegment/status.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& text) {
    std::fprintf(stderr, "bgsegment args fuzz check failed: %s (text of %zu bytes)\n", what,
                 text.size());
    std::fflush(stderr);
    std::abort();
}

#define FUZZ_CHECK(cond, text)                                                                     \
    do {                                                                                           \
        if (!(cond))                                                                               \
            fail(#cond, text);                                                                     \
    } while (0)

void checkPattern(const std::string& text) {
    bgseg::SequencePattern pattern;
    std::string error;
    bool accepted = false;
    try {
        accepted = bgseg::parsePattern(text, pattern, error);
    } catch (...) {
        fail("parsePattern threw", text);
    }
    FUZZ_CHECK(accepted || !error.empty(), text);
    if (accepted)
        FUZZ_CHECK(bgseg::isPattern(text), text);
    if (!accepted)
        return;
    FUZZ_CHECK(pattern.width >= 0 && pattern.width <= 9, text);

    // Only a text without zero bytes can be handed to snprintf for comparison. It was accepted
    // as literal text, "%%" and one "%d" or "%0Nd", so it is safe to format with one int.
    if (text.find('\0') != std::string::npos)
        return;
    for (long index : {0L, 7L, 123456L}) {
        const std::string name = pattern.fileName(index);
        char buffer[8192];
        int n = std::snprintf(buffer, sizeof buffer, text.c_str(), static_cast<int>(index));
        FUZZ_CHECK(n >= 0 && static_cast<std::size_t>(n) < sizeof buffer, text);
        FUZZ_CHECK(name == std::string(buffer, static_cast<std::size_t>(n)), text);
    }
}

void checkCommandLine(const std::vector<std::string>& args) {
    std::vector<const char*> argv;
    argv.push_back("bgsegment");
    for (const auto& a : args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);

    bgseg::Options opts;
    std::string error;
    int status = -1;
    try {
        status = bgseg::parseArgs(static_cast<int>(argv.size() - 1), argv.data(), opts, error);
    } catch (...) {
        fail("parseArgs threw", args.empty() ? std::string() : args[0]);
    }
    const std::string first = args.empty() ? std::string() : args[0];
    FUZZ_CHECK(status == bgseg::kStatusOk || status == bgseg::kStatusUsageError, first);
    if (status == bgseg::kStatusUsageError) {
        FUZZ_CHECK(!error.empty(), first);
        return;
    }
    if (opts.help || opts.version || opts.helpParams)
        return;
    FUZZ_CHECK(opts.input.empty() != opts.dataset.empty(), first); // exactly one is read
    FUZZ_CHECK(!opts.methods.empty(), first);
    const auto& known = bgseg::methodNames();
    for (std::size_t i = 0; i < opts.methods.size(); ++i) {
        FUZZ_CHECK(std::find(known.begin(), known.end(), opts.methods[i]) != known.end(), first);
        FUZZ_CHECK(std::count(opts.methods.begin(), opts.methods.end(), opts.methods[i]) == 1,
                   first);
    }
    FUZZ_CHECK(opts.frames >= 0 && opts.skip >= 0 && opts.threads >= 0 && opts.jobs >= 0, first);
    // Parameters only of methods run, each set whole and valid.
    for (const auto& [name, set] : opts.params) {
        FUZZ_CHECK(std::count(opts.methods.begin(), opts.methods.end(), name) == 1, name);
        FUZZ_CHECK(name == set.method().name, name);
        try {
            set.check();
        } catch (...) {
            fail("a parameter set that parseArgs accepted is invalid", name);
        }
    }
    FUZZ_CHECK(!opts.outputIsAvi || opts.methods.size() == 1, first);
    if (bgseg::isPattern(opts.input) && opts.input.rfind("scene:", 0) != 0 &&
        opts.input.rfind("cdnet:", 0) != 0) {
        bgseg::SequencePattern pattern;
        std::string why;
        FUZZ_CHECK(bgseg::parsePattern(opts.input, pattern, why), opts.input);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args;
    std::string current;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    args.push_back(current);

    checkPattern(std::string(reinterpret_cast<const char*>(data), size));
    for (const auto& a : args)
        checkPattern(a);
    checkCommandLine(args);
    return 0;
}
