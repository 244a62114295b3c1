// bgsegment: offline segmentation and scoring; see bgsegment.h.
#include <iostream>

#include <unistd.h>

#include "tools/bgsegment/bgsegment.h"

int main(int argc, char** argv) {
    return bgseg::runMain(argc, argv, std::cout, std::cerr, isatty(STDERR_FILENO) != 0);
}
