// Standard descriptors that every program of the project makes sure of before it opens a file.
#pragma once

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed. Otherwise the next file
// opened (the display connection, a recording) would take the free number, and console output
// would go into it. Call it first in main(). Ends the process with status 1 when /dev/null
// cannot be opened, since then no output is safe. Linking this file in also runs it before
// the program's static objects are built.
void openStandardStreams();
