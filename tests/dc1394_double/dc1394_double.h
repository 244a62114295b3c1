// A test double of libdc1394 2.2: the library's camera, video and capture functions that the
// driver calls, over simulated IIDC cameras on a simulated bus. Linked ahead of the real
// library, so that the conversions (dc1394_convert_to_RGB8, the size and coding look-ups) stay
// the library's own.
//
// What it keeps from the library's source:
// - A camera's registers (mode, rate, ISO speed and channel, operation mode, transmission,
//   data depth) belong to the device and outlive a handle: freeing a handle never stops ISO.
// - Capture set-up reads the mode from the camera's register, as the library does, so a camera
//   that ignores set_mode streams its own mode; the frame's data depth comes from the depth
//   register (IIDC 1.31), else from the coding.
// - The DMA ring fills queued buffers in the order they were queued and drops a frame when no
//   buffer is queued; each filled buffer makes the capture descriptor readable by one byte.
// - juju: unplugging hangs the descriptor up (POLLHUP) and dequeue then fails without a frame.
// - usb: a failed transfer is dequeued as an error *with the frame set*; unplugging fails every
//   pending transfer that way, and an enqueue on the lost device breaks the queue for good.
// - Every call on a handle of an unplugged camera fails; a replugged camera is a new device
//   node, found again only by enumerating.
// Frames come when a test delivers them, or, for a paced camera, at the camera's frame rate.
// Without any set-up the bus holds the cameras named by BGR_DC1394_DOUBLE_CAMERAS (default 1),
// paced; at exit the call log is written to the file BGR_DC1394_DOUBLE_LOG when that is set.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <dc1394/dc1394.h>

namespace dc1394_double {

enum class Platform { Juju, Usb };

// A camera feature (brightness, exposure, shutter, gain, white balance, ...) as its inquiry
// register describes it; the control register starts at value (and value2, white balance's
// V/R) in manual mode. As in the library, a mode the camera does not offer is not taken (the
// camera ignores the bit), and set_value writes any 12-bit value without a range check.
struct FeatureSetup {
    dc1394feature_t id = DC1394_FEATURE_BRIGHTNESS;
    bool readable = true;
    bool manual = true;
    bool autoMode = true;
    uint32_t min = 0;
    uint32_t max = 4095;
    uint32_t value = 0;
    uint32_t value2 = 0;
};
// A feature's control register as it stands.
struct FeatureState {
    bool present = false;
    dc1394feature_mode_t mode = DC1394_FEATURE_MODE_MANUAL;
    uint32_t value = 0;
    uint32_t value2 = 0;
};

struct CameraSetup {
    uint64_t guid = 0x0814436100000001ull;
    std::string vendor = "Test";
    std::string model = "VGA colour";
    Platform platform = Platform::Juju;
    // Offered modes; every offered mode offers the rates below.
    std::vector<dc1394video_mode_t> modes = {
        DC1394_VIDEO_MODE_160x120_YUV444, DC1394_VIDEO_MODE_320x240_YUV422,
        DC1394_VIDEO_MODE_640x480_YUV411, DC1394_VIDEO_MODE_640x480_YUV422,
        DC1394_VIDEO_MODE_640x480_RGB8,   DC1394_VIDEO_MODE_640x480_MONO8,
        DC1394_VIDEO_MODE_640x480_MONO16,
    };
    std::vector<dc1394framerate_t> rates = {
        DC1394_FRAMERATE_1_875, DC1394_FRAMERATE_3_75, DC1394_FRAMERATE_7_5,
        DC1394_FRAMERATE_15,    DC1394_FRAMERATE_30,   DC1394_FRAMERATE_60,
    };
    bool bmodeCapable = false;
    dc1394iidc_version_t iidcVersion = DC1394_IIDC_VERSION_1_31;
    uint32_t depthRegister = 0;  // 0: the register reads 0, so the coding's depth is used
    bool ignoresSetMode = false; // set_mode succeeds but the camera streams fixedMode
    dc1394video_mode_t fixedMode = DC1394_VIDEO_MODE_320x240_YUV422;
    bool transmitting = false;          // ISO on from the start: left streaming by an earlier run
    bool paced = false;                 // frames at the camera's frame rate, else only deliver()
    std::vector<FeatureSetup> features; // none by default
};

// Empties the bus and the log; the cameras are added with addCamera.
void reset();
void addCamera(const CameraSetup& setup);

// Makes the camera send n frames now (when it is transmitting); returns how many reached a
// queued buffer (the rest were dropped, or nobody was capturing).
int deliver(uint64_t guid, int n);
// The camera's next n frames: usb transfers that fail, or frames marked corrupt.
void failTransfers(uint64_t guid, int n);
void corruptFrames(uint64_t guid, int n);
// The bytes of the camera's frames (cut or zero-padded to the frame); empty: the moving ramp,
// whose first pixel is the frame's sequence number modulo 256, as grey in every coding.
void setImage(uint64_t guid, std::vector<unsigned char> bytes);
// The named library call ("dc1394_capture_setup", ...) fails the next time it is made.
void failNext(const std::string& call);
void unplug(uint64_t guid);
void replug(uint64_t guid); // a power-cycled camera: registers back to their start values

struct Counters {
    int delivered = 0; // frames that reached a buffer
    int dropped = 0;   // frames sent with no buffer queued or no capture listening
    int dequeued = 0;  // frames handed out by dequeue, error frames included
    int enqueued = 0;  // frames given back (on a lost camera the call fails, yet gives it back)
    int outstanding = 0;
    int handles = 0;                 // camera handles not yet freed
    int contexts = 0;                // dc1394_t not yet freed
    std::vector<std::string> misuse; // e.g. "configured while streaming: dc1394_video_set_mode"
};
Counters counters();
// The library calls made, one name each ("dc1394_video_set_mode", ...), in order.
std::vector<std::string> calls();
// The camera's registers as they stand.
struct Registers {
    dc1394video_mode_t mode;
    dc1394framerate_t rate;
    dc1394speed_t speed;
    dc1394operation_mode_t operationMode;
    bool transmitting;
};
Registers registers(uint64_t guid);
FeatureState feature(uint64_t guid, dc1394feature_t id);

} // namespace dc1394_double
