// bgsegment: offline segmentation and scoring; see run.h.
#include <iostream>

#include <unistd.h>

#include "tools/bgsegment/run.h"

int main(int argc, char** argv) {
    return bgseg::runMain(argc, argv, std::cout, std::cerr, isatty(STDERR_FILENO) != 0);
}
