// Descriptors 0, 1 and 2 on /dev/null when they are closed.
#include "app/standard_streams.h"

#ifndef _WIN32
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>
#endif

void openStandardStreams() {
#ifndef _WIN32
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free number is fd itself, since the ones below it are open by now.
        const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened == fd)
            continue;
        if (opened >= 0 && dup2(opened, fd) == fd) {
            close(opened);
            continue;
        }
        _exit(1);
    }
#endif
}

#if defined(__GNUC__) && !defined(_WIN32)
// Once more before the program's static objects are built (the global camera object may open
// its bus there); the call in main() is what links this file in.
__attribute__((constructor(101))) static void openStandardStreamsEarly() {
    openStandardStreams();
}
#endif
