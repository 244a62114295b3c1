// Control of the simulated camera, for tests and tools. The simulated camera's state is one
// per process and shared by every C1394Camera object of the sim driver, so that a test can
// reach the camera module's global camera object through these functions.
//
// The camera: there is one, node 0. Set calls are refused while it acquires and whenever the
// table does not offer the value; changing the format forgets the mode and the rate, changing
// the mode forgets a rate it does not offer. StartImageAcquisition checks the whole
// configuration against the table; a second start restarts the stream at frame 0. Frame k of
// a stream is due k frame periods after its start. All functions may be called from any
// thread; waits on the clock do not hold the camera.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace sim {

// One offered (format, mode) and the rate codes offered in it.
struct ModeCaps {
    int format;
    int mode;
    std::vector<int> rates;
};
using Capabilities = std::vector<ModeCaps>;

// Format 0 modes 1 to 5 at rate codes 1 to 4, mode 1 also at code 5.
Capabilities defaultCapabilities();
void setCapabilities(const Capabilities& caps);

// Steps that can be made to fail (return non-zero).
enum class Step {
    InitCamera,
    SetVideoFormat,
    SetVideoMode,
    SetVideoFrameRate,
    StartImageAcquisition
};

// Restores everything below to its default: default capabilities, link present, no faults,
// pacing on with the steady clock, empty call log, dropped count 0, default scene, camera in
// its start state (nothing configured, not acquiring).
void reset();

// Pacing: when on, AcquireImage waits for the next frame at the configured rate.
void setPacing(bool on);

// Replaces the clock that pacing reads. now() gives nanoseconds of a monotonic clock;
// sleepUntil(t) must return once now() >= t (a fake clock simply advances to t). Passing
// empty functions restores the steady clock.
void setClock(std::function<std::int64_t()> now, std::function<void(std::int64_t)> sleepUntil);

// Faults.
void setLink(bool present);
void failStep(Step step, bool fail = true);
// AcquireImage calls numbered from 0 since the last StartImageAcquisition: calls first to
// first + count - 1 fail.
void failAcquisitions(long first, long count);
// While on, every AcquireImage waits timeout (on the pacing clock) and then fails.
void setStall(bool on, std::chrono::milliseconds timeout = std::chrono::milliseconds(100));

// Log of driver calls, in order, one entry per call: the operation's name and its arguments,
// e.g. "CheckLink()", "InitCamera(0)", "SetVideoMode(2)", "AcquireImage()", "getRGB(921600)",
// "HasVideoFrameRate(0,2,4)"; construction and destruction of a camera object log
// "C1394Camera()" and "~C1394Camera()". The newest kCallLogLimit entries are kept.
// When the environment variable BGR_SIM_TRACE names a file, every entry is also appended to
// that file as one line, written through at once so that nothing is lost at exit.
constexpr std::size_t kCallLogLimit = 100000;
std::vector<std::string> callLog();
void clearCallLog();

// Frames the stream produced that no AcquireImage took (a late caller gets the newest frame),
// counted since reset().
long droppedFrames();
// Stream index of the last frame taken (0 is the first frame after StartImageAcquisition);
// -1 before the first frame.
long lastFrameIndex();

// The scene the camera renders: a preset name of scene/ ("still", "dynamic") and a seed.
// Throws cv::Exception for an unknown preset. Frame k of a stream is the scene's frame k.
void setScene(const std::string& preset, std::uint64_t seed = 1);
// Ground-truth mask (8-bit, one channel, scene labels) of the last frame taken; empty before
// the first frame.
cv::Mat groundTruth();
// The last frame taken, as the scene rendered it, in B, G, R order (before the camera's
// coding); empty before the first frame.
cv::Mat lastFrameBgr();
// The last frame taken in the mode's own coding, as the camera sent it; empty before the first
// frame.
std::vector<std::uint8_t> lastFrameRaw();

// While bgr (CV_8UC3, any size) is not empty, frames show it instead of the scene, repeated
// from the top-left corner to fill the frame, with an all-background truth. An empty picture
// returns to the scene.
void setTestPicture(const cv::Mat& bgr);

} // namespace sim
