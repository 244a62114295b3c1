// bgsegment: offline segmentation and scoring; see run.h.
#include <iostream>

#include <unistd.h>

#include "app/standard_streams.h"
#include "tools/bgsegment/run.h"

int main(int argc, char** argv) {
    openStandardStreams(); // before an output file can take the place of a closed one
    return bgseg::runMain(argc, argv, std::cout, std::cerr, isatty(STDERR_FILENO) != 0);
}
