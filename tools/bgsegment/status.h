// bgsegment's exit statuses. Nothing in bgsegment calls exit(); errors come back as one of these
// with a message.
#pragma once

#include <string>

namespace bgseg {

constexpr int kStatusOk = 0;
constexpr int kStatusInputError = 1; // a file, frame or ground truth that cannot be used
constexpr int kStatusUsageError = 2; // the command line

// An error that ends a run with a status and a message; thrown inside the run, caught by run().
struct RunError {
    int status;
    std::string message;
};

} // namespace bgseg
