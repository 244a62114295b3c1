// bgsegment: offline segmentation and scoring; see run.h.
#include <cerrno>
#include <iostream>

#include <fcntl.h>
#include <unistd.h>

#include "tools/bgsegment/run.h"

namespace {

bool isClosed(int fd) {
    return fcntl(fd, F_GETFD) == -1 && errno == EBADF;
}

// Descriptors 0, 1 and 2 on /dev/null where they are closed, before an output file can take the
// number of a closed one. False when /dev/null cannot be had.
bool holdStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (!isClosed(fd))
            continue;
        const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened == fd)
            continue;
        if (opened < 0 || dup2(opened, fd) != fd)
            return false;
        close(opened);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // The results are what bgsegment writes on standard output: with it closed they would be
    // lost, so that is an error, as for the standard tools.
    const bool outputClosed = isClosed(STDOUT_FILENO);
    if (!holdStandardDescriptors())
        return 1;
    if (outputClosed) {
        std::cerr << "bgsegment: standard output is closed; the results would be lost\n";
        return 1;
    }
    return bgseg::runMain(argc, argv, std::cout, std::cerr, isatty(STDERR_FILENO) != 0);
}
