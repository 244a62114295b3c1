// What the GenICam driver tells tests and tools beyond C1394Camera: the camera's frame number of
// the last frame taken, and the stream statistics. One set per process, shared by every
// C1394Camera object of this driver.
#pragma once

#include <cstdint>

namespace genicam {

// The camera's frame id (GigE Vision block id) of the frame the last successful AcquireImage
// took; 0 before the first.
std::uint64_t lastFrameId();

// Counts summed over every stream the driver opened in this process, the current one included.
struct StreamStats {
    std::uint64_t completed = 0;
    std::uint64_t failed = 0;
    std::uint64_t underruns = 0;
    std::uint64_t resendRequests = 0; // packets asked for again
    std::uint64_t resentPackets = 0;  // packets that came again
    std::uint64_t missingPackets = 0;
    int reconnects = 0; // times the camera came back after it was lost
    // Acquisitions that gave no frame (timed out, incomplete, or not convertible): each one a
    // "Could not acquire image." of the camera module.
    std::uint64_t noFrame = 0;
};
StreamStats streamStats();

} // namespace genicam
