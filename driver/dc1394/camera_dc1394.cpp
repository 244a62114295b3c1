// C1394Camera for real IIDC (DCAM) cameras through libdc1394, FireWire or USB.
//
// Bring-up: context, enumeration and camera (CheckLink / InitCamera), mode and rate, then ISO
// speed, a small DMA ring and transmission (StartImageAcquisition). Tear-down is the reverse.
// A camera that stops answering (unplugged) is freed, looked for again on each acquisition, and
// brought back with the set-up it had.
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <dc1394/dc1394.h>

#include "driver/1394Camera.h"
#include "driver/dc1394/controls.h"
#include "driver/dc1394/dcam_map.h"
#include "driver/dc1394/device_nodes.h"
#include "driver/dc1394/frame.h"
#include "driver/dcam_table.h"

namespace {

constexpr uint32_t kDmaBuffers = 4;

// The library's own log lines would mix with the program's console output; they go to
// standard error only when BGR_DC1394_DEBUG is set (and not "0"), for diagnosing a camera.
void onLibraryLog(dc1394log_t type, const char* message, void*) {
    const char* debug = std::getenv("BGR_DC1394_DEBUG");
    if (debug == nullptr || *debug == '\0' || std::strcmp(debug, "0") == 0) {
        return;
    }
    const char* kind = type == DC1394_LOG_ERROR     ? "error"
                       : type == DC1394_LOG_WARNING ? "warning"
                                                    : "debug";
    std::fprintf(stderr, "libdc1394 %s: %s\n", kind, message != nullptr ? message : "");
}

void routeLibraryLog() {
    static std::once_flag once;
    std::call_once(once, [] {
        dc1394_log_register_handler(DC1394_LOG_ERROR, onLibraryLog, nullptr);
        dc1394_log_register_handler(DC1394_LOG_WARNING, onLibraryLog, nullptr);
        dc1394_log_register_handler(DC1394_LOG_DEBUG, onLibraryLog, nullptr);
    });
}

// A device node this user cannot open for reading and writing, with its group's name.
bool lacksPermission(const std::string& path, std::string* group) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        return false;
    }
    if (access(path.c_str(), R_OK | W_OK) == 0 || errno != EACCES) {
        return false;
    }
    const struct group* gr = getgrgid(st.st_gid);
    *group = gr != nullptr ? gr->gr_name : std::to_string(st.st_gid);
    return true;
}

// When no camera could be opened, says why once per process in one line: a camera device that
// this user may not open, with the remedy, else what the library found. seen: cameras the
// library enumerated (-1 when it could not start or enumerate).
void sayNoCameraOnce(long seen) {
    static bool warned = false;
    if (warned) {
        return;
    }
    warned = true;
    for (const std::string& node : dc1394_nodes::cameraDeviceNodes()) {
        std::string group;
        if (lacksPermission(node, &group)) {
            std::fprintf(stderr,
                         "Camera device %s exists but cannot be opened (permission denied). "
                         "Join its group '%s' (then log in again) or add a udev rule that "
                         "gives your user access to it.\n",
                         node.c_str(), group.c_str());
            std::fflush(stderr);
            return;
        }
    }
    if (seen < 0) {
        std::fprintf(stderr, "IIDC: libdc1394 cannot reach any FireWire or USB bus (no "
                             "/dev/fw* node it may open, no USB access)\n");
    } else if (seen == 0) {
        std::fprintf(stderr,
                     "IIDC: libdc1394 found no camera on any FireWire or USB bus (plugged in, "
                     "powered, cable seated? /dev/fw* needs scripts/60-iidc-camera.rules)\n");
    } else {
        std::fprintf(stderr, "IIDC: libdc1394 found %ld camera(s) but none at this index\n", seen);
    }
    std::fflush(stderr);
}

int64_t monotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The camera asked for by BGR_DC1394_GUID: 1 to 16 hexadecimal digits, "0x" optional. Returns
// false when it is unset; *valid tells whether the value is a GUID.
bool wantedGuid(uint64_t* guid, std::string* text, bool* valid) {
    const char* env = std::getenv("BGR_DC1394_GUID");
    if (env == nullptr || *env == '\0') {
        return false;
    }
    *text = env;
    const char* digits = env;
    if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits += 2;
    }
    const std::size_t n = std::strlen(digits);
    *valid = n >= 1 && n <= 16 && std::strspn(digits, "0123456789abcdefABCDEF") == n;
    *guid = *valid ? std::strtoull(digits, nullptr, 16) : 0;
    return true;
}

enum class Wait { Frame, TimedOut, Failed };

} // namespace

struct C1394Camera::Impl {
    dc1394_t* context = nullptr;
    dc1394camera_t* cam = nullptr;
    int node = -1;
    bool triedOpen = false;
    bool reportedMissingGuid = false;
    bool saidControl = false; // a control the camera refused was said

    int format = -1;
    int mode = -1;
    int rate = -1;
    bool capturing = false;
    bool transmitting = false;

    // The set-up asked for, kept when the camera is lost (unplugged, powered off), so that the
    // camera is brought back as it was once it is found again.
    bool lost = false;
    int wantNode = 0;
    int wantFormat = -1;
    int wantMode = -1;
    int wantRate = -1;
    bool wantStreaming = false;

    bool modesRead = false;
    dc1394video_modes_t modes{};

    // A copy of the newest frame, so that its DMA buffer goes back to the ring at once.
    bool haveFrame = false;
    bool frameIsModeSize = false; // the frame has the size of the mode set
    dc1394_frame::Frame frame;

    ~Impl() {
        stopStream();
        closeCamera();
        if (context != nullptr) {
            dc1394_free(context);
        }
    }

    void stopStream() {
        if (transmitting) {
            dc1394_video_set_transmission(cam, DC1394_OFF);
            transmitting = false;
        }
        if (capturing) {
            dc1394_capture_stop(cam);
            capturing = false;
        }
    }

    void closeCamera() {
        if (cam != nullptr) {
            dc1394_camera_free(cam);
            cam = nullptr;
        }
        node = -1;
        modesRead = false;
        format = mode = rate = -1;
        haveFrame = false;
    }

    // True while the open camera answers a register read.
    bool answers() {
        dc1394switch_t on = DC1394_OFF;
        return cam != nullptr && dc1394_video_get_transmission(cam, &on) == DC1394_SUCCESS;
    }

    // The camera no longer answers: its handle is freed, and the set-up is kept for its return.
    void loseCamera() {
        lost = true;
        stopStream();
        closeCamera();
    }

    // Opens the index-th camera on the buses, or the one BGR_DC1394_GUID names; true when it is
    // open. quiet: no messages (looking again for a lost camera).
    bool open(int index, bool quiet = false) {
        triedOpen = true;
        if (cam != nullptr && node == index) {
            return true;
        }
        stopStream();
        closeCamera();
        if (index < 0) {
            return false;
        }
        if (context == nullptr) {
            context = dc1394_new();
        }
        uint64_t guid = 0;
        std::string guidText;
        bool guidValid = true;
        const bool byGuid = wantedGuid(&guid, &guidText, &guidValid);
        if (byGuid && !guidValid) {
            if (!quiet && !reportedMissingGuid) {
                reportedMissingGuid = true;
                std::fprintf(stderr,
                             "BGR_DC1394_GUID \"%s\" is not a GUID (1 to 16 hexadecimal digits, "
                             "0x optional)\n",
                             guidText.c_str());
                std::fflush(stderr);
            }
            return false;
        }
        long seen = -1;
        if (context != nullptr) {
            dc1394camera_list_t* list = nullptr;
            if (dc1394_camera_enumerate(context, &list) == DC1394_SUCCESS && list != nullptr) {
                seen = list->num;
                for (uint32_t i = 0; i < list->num; ++i) {
                    if (byGuid ? list->ids[i].guid == guid : i == static_cast<uint32_t>(index)) {
                        cam = dc1394_camera_new_unit(context, list->ids[i].guid, list->ids[i].unit);
                        break;
                    }
                }
                if (cam == nullptr && byGuid && !quiet && !reportedMissingGuid) {
                    reportedMissingGuid = true;
                    std::fprintf(stderr, "No camera with GUID %s (BGR_DC1394_GUID); ",
                                 guidText.c_str());
                    if (list->num == 0) {
                        std::fprintf(stderr, "no camera found.");
                    } else {
                        std::fprintf(stderr, "%u found:", list->num);
                    }
                    for (uint32_t i = 0; i < list->num; ++i) {
                        std::fprintf(stderr, " %016" PRIx64, list->ids[i].guid);
                    }
                    std::fprintf(stderr, "\n");
                    std::fflush(stderr);
                }
                dc1394_camera_free_list(list);
            }
        }
        if (cam == nullptr) {
            if (!quiet && !(byGuid && seen >= 0)) {
                sayNoCameraOnce(seen);
            }
            return false;
        }
        node = index;
        // A camera left streaming (the last run was killed or crashed: the library never stops
        // it) is stopped before anything is written into it.
        dc1394switch_t on = DC1394_OFF;
        if (dc1394_video_get_transmission(cam, &on) == DC1394_SUCCESS && on == DC1394_ON) {
            dc1394_video_set_transmission(cam, DC1394_OFF);
        }
        std::printf("Camera %016" PRIx64 " (%s %s)\n", cam->guid,
                    cam->vendor != nullptr ? cam->vendor : "",
                    cam->model != nullptr ? cam->model : "");
        std::fflush(stdout);
        return true;
    }

    // The index-th camera, open and answering: a camera that stopped answering is freed and
    // looked for again.
    bool ensureOpen(int index) {
        if (cam != nullptr && node == index && answers()) {
            return true;
        }
        if (cam != nullptr) {
            loseCamera();
        }
        return open(index);
    }

    // The camera for a query: opened on first use, so that the queries work before CheckLink.
    bool queryable() {
        if (cam == nullptr && !triedOpen) {
            open(0);
        }
        return cam != nullptr;
    }

    bool offers(dc1394video_mode_t videoMode) {
        if (!modesRead) {
            if (dc1394_video_get_supported_modes(cam, &modes) != DC1394_SUCCESS) {
                return false;
            }
            modesRead = true;
        }
        for (uint32_t i = 0; i < modes.num && i < DC1394_VIDEO_MODE_NUM; ++i) {
            if (modes.modes[i] == videoMode) {
                return true;
            }
        }
        return false;
    }

    // Packets wider than 400 Mb/s carries need a 1394b camera at 800 Mb/s.
    bool fitsTheBus(dc1394video_mode_t videoMode, dc1394framerate_t framerate) {
        const uint32_t packet = dc1394_map::packetBytes(videoMode, framerate);
        return packet <= dc1394_map::kMaxPacketS400 ||
               (packet <= dc1394_map::kMaxPacketS800 && cam->bmode_capable == DC1394_TRUE);
    }

    bool offers(dc1394video_mode_t videoMode, dc1394framerate_t framerate) {
        if (!offers(videoMode) || !fitsTheBus(videoMode, framerate)) {
            return false;
        }
        dc1394framerates_t rates{};
        if (dc1394_video_get_supported_framerates(cam, videoMode, &rates) != DC1394_SUCCESS) {
            return false;
        }
        for (uint32_t i = 0; i < rates.num && i < DC1394_FRAMERATE_NUM; ++i) {
            if (rates.framerates[i] == framerate) {
                return true;
            }
        }
        return false;
    }

    // The controls taken from the command line, through libdc1394's feature calls: the feature
    // present, the mode (automatic or manual) among those it offers, a value within its
    // boundaries, and read back where the camera reads out. False, said once, when it lacks one.
    bool applyControls() {
        static const struct {
            iidc::Control control;
            dc1394feature_t feature;
        } kFeatures[] = {
            {iidc::Control::Exposure, DC1394_FEATURE_EXPOSURE},
            {iidc::Control::Gain, DC1394_FEATURE_GAIN},
            {iidc::Control::Shutter, DC1394_FEATURE_SHUTTER},
            {iidc::Control::Brightness, DC1394_FEATURE_BRIGHTNESS},
            {iidc::Control::WhiteBalance, DC1394_FEATURE_WHITE_BALANCE},
        };
        for (const auto& k : kFeatures) {
            const iidc::Setting& s = iidc::setting(k.control);
            if (!s.given) {
                continue;
            }
            const std::string why = applyControl(k.feature, iidc::controlName(k.control), s);
            if (!why.empty()) {
                if (!saidControl) {
                    saidControl = true;
                    std::fprintf(stderr, "IIDC camera %016" PRIx64 ": %s\n", cam->guid,
                                 why.c_str());
                    std::fflush(stderr);
                }
                return false;
            }
        }
        return true;
    }

    // One control; the reason it cannot be set, or "".
    std::string applyControl(dc1394feature_t f, const std::string& name, const iidc::Setting& s) {
        const bool wb = f == DC1394_FEATURE_WHITE_BALANCE;
        dc1394bool_t present = DC1394_FALSE;
        if (dc1394_feature_is_present(cam, f, &present) != DC1394_SUCCESS ||
            present != DC1394_TRUE) {
            return "has no " + name + " feature";
        }
        dc1394feature_modes_t modes{};
        if (dc1394_feature_get_modes(cam, f, &modes) != DC1394_SUCCESS) {
            return "cannot read the modes of its " + name;
        }
        const dc1394feature_mode_t want =
            s.isAuto ? DC1394_FEATURE_MODE_AUTO : DC1394_FEATURE_MODE_MANUAL;
        bool offered = false;
        for (uint32_t i = 0; i < modes.num && i < DC1394_FEATURE_MODE_NUM; ++i) {
            offered = offered || modes.modes[i] == want;
        }
        if (!offered) {
            return s.isAuto ? "offers no automatic " + name
                            : "its " + name + " cannot be set by value (automatic only)";
        }
        if (!s.isAuto) {
            uint32_t mn = 0, mx = 0;
            if (dc1394_feature_get_boundaries(cam, f, &mn, &mx) != DC1394_SUCCESS) {
                return "cannot read the range of its " + name;
            }
            for (const uint32_t v :
                 wb ? std::vector<uint32_t>{s.value, s.value2} : std::vector<uint32_t>{s.value}) {
                if (v < mn || v > mx) {
                    return name + " " + std::to_string(v) + " is outside the camera's " +
                           std::to_string(mn) + " to " + std::to_string(mx);
                }
            }
        }
        if (dc1394_feature_set_mode(cam, f, want) != DC1394_SUCCESS) {
            return "cannot set its " + name + " to " + (s.isAuto ? "automatic" : "manual");
        }
        if (s.isAuto) {
            return {};
        }
        const dc1394error_t set = wb ? dc1394_feature_whitebalance_set_value(cam, s.value, s.value2)
                                     : dc1394_feature_set_value(cam, f, s.value);
        if (set != DC1394_SUCCESS) {
            return "cannot set its " + name;
        }
        dc1394bool_t readable = DC1394_FALSE;
        if (dc1394_feature_is_readable(cam, f, &readable) == DC1394_SUCCESS &&
            readable == DC1394_TRUE) {
            uint32_t got = 0, got2 = 0;
            const dc1394error_t read = wb ? dc1394_feature_whitebalance_get_value(cam, &got, &got2)
                                          : dc1394_feature_get_value(cam, f, &got);
            if (read == DC1394_SUCCESS && (got != s.value || (wb && got2 != s.value2))) {
                return name + " reads " + std::to_string(got) +
                       (wb ? "," + std::to_string(got2) : std::string()) + " after it was set";
            }
        }
        return {};
    }

    // ISO speed, a small DMA ring and transmission, for the mode and rate set.
    bool startStream() {
        dc1394video_mode_t vm;
        dc1394framerate_t fr;
        if (cam == nullptr || rate < 0 ||
            !dc1394_map::toVideoMode(static_cast<unsigned long>(format),
                                     static_cast<unsigned long>(mode), &vm) ||
            !dc1394_map::toFramerate(static_cast<unsigned long>(rate), &fr)) {
            return false;
        }
        if (capturing) {
            return true;
        }
        if (dc1394_map::packetBytes(vm, fr) > dc1394_map::kMaxPacketS400) {
            if (dc1394_video_set_operation_mode(cam, DC1394_OPERATION_MODE_1394B) !=
                    DC1394_SUCCESS ||
                dc1394_video_set_iso_speed(cam, DC1394_ISO_SPEED_800) != DC1394_SUCCESS) {
                return false;
            }
        } else {
            // 400 Mb/s needs the legacy (1394a) operation mode on 1394b cameras; a camera
            // without 1394b is in that mode already.
            dc1394_video_set_operation_mode(cam, DC1394_OPERATION_MODE_LEGACY);
            if (dc1394_video_set_iso_speed(cam, DC1394_ISO_SPEED_400) != DC1394_SUCCESS) {
                return false;
            }
        }
        if (!applyControls()) {
            return false;
        }
        if (dc1394_capture_setup(cam, kDmaBuffers, DC1394_CAPTURE_FLAGS_DEFAULT) !=
            DC1394_SUCCESS) {
            return false;
        }
        capturing = true;
        if (dc1394_video_set_transmission(cam, DC1394_ON) != DC1394_SUCCESS) {
            stopStream();
            return false;
        }
        transmitting = true;
        return true;
    }

    int timeoutMs(int rateCode) const {
        dc1394framerate_t fr = DC1394_FRAMERATE_30;
        dc1394_map::toFramerate(static_cast<unsigned long>(rateCode), &fr);
        return dc1394_map::frameTimeoutMs(fr);
    }

    // Looks for a lost camera; when it is back, sets it up again as it was asked. When it is
    // not, waits as long as for a frame, so that a caller that goes on asking for frames is not
    // answered at once, again and again.
    bool recover() {
        const int64_t deadline = monotonicMs() + timeoutMs(wantRate);
        dc1394video_mode_t vm;
        dc1394framerate_t fr;
        bool back = open(wantNode, true);
        if (back && wantMode >= 0) {
            back = dc1394_map::toVideoMode(static_cast<unsigned long>(wantFormat),
                                           static_cast<unsigned long>(wantMode), &vm) &&
                   dc1394_video_set_mode(cam, vm) == DC1394_SUCCESS;
        }
        if (back && wantRate >= 0) {
            back = dc1394_map::toFramerate(static_cast<unsigned long>(wantRate), &fr) &&
                   dc1394_video_set_framerate(cam, fr) == DC1394_SUCCESS;
        }
        if (back) {
            format = wantFormat;
            mode = wantMode;
            rate = wantRate;
            back = !wantStreaming || startStream();
        }
        if (!back) {
            loseCamera();
            const int64_t left = deadline - monotonicMs();
            if (left > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(left));
            }
            return false;
        }
        lost = false;
        return true;
    }

    // Waits until the capture descriptor is readable.
    Wait waitForFrame() {
        const int fd = dc1394_capture_get_fileno(cam);
        if (fd < 0) {
            return Wait::Failed;
        }
        const int64_t deadline = monotonicMs() + timeoutMs(rate);
        for (;;) {
            const int64_t left = deadline - monotonicMs();
            if (left <= 0) {
                return Wait::TimedOut;
            }
            pollfd pfd{fd, POLLIN, 0};
            const int ready = poll(&pfd, 1, static_cast<int>(left));
            if (ready > 0) {
                // A device that went away hangs up its descriptor.
                return (pfd.revents & POLLIN) != 0 ? Wait::Frame : Wait::Failed;
            }
            if (ready == 0) {
                return Wait::TimedOut;
            }
            if (errno != EINTR) {
                return Wait::Failed;
            }
        }
    }

    // Takes every frame that is queued and keeps a copy of the newest good one, so the picture
    // is never behind. Every frame handed out goes back to the ring, a failed one too: on usb a
    // failed transfer comes back as an error with its frame, and a frame kept out of the ring
    // is a transfer that never runs again. 0 when a good frame was taken.
    int takeFrames() {
        dc1394video_frame_t* newest = nullptr;
        // Bounded: a camera that fills buffers as fast as they come back cannot hold us here.
        for (uint32_t i = 0; i < 4 * kDmaBuffers; ++i) {
            dc1394video_frame_t* f = nullptr;
            const dc1394error_t err = dc1394_capture_dequeue(cam, DC1394_CAPTURE_POLICY_POLL, &f);
            if (f == nullptr) {
                break;
            }
            if (err != DC1394_SUCCESS) {
                dc1394_capture_enqueue(cam, f);
                continue;
            }
            if (newest != nullptr) {
                dc1394_capture_enqueue(cam, newest);
            }
            newest = f;
        }
        if (newest == nullptr) {
            return 1;
        }
        const bool corrupt = dc1394_capture_is_frame_corrupt(cam, newest) == DC1394_TRUE;
        if (!corrupt) {
            frame.image.assign(newest->image, newest->image + newest->image_bytes);
            frame.width = newest->size[0];
            frame.height = newest->size[1];
            frame.coding = newest->color_coding;
            frame.byteOrder = newest->yuv_byte_order;
            frame.depth = newest->data_depth;
            const dcam_table::ModeRow* row = dcam_table::findMode(
                static_cast<unsigned long>(format), static_cast<unsigned long>(mode));
            frameIsModeSize = row != nullptr && frame.width == static_cast<uint32_t>(row->width) &&
                              frame.height == static_cast<uint32_t>(row->height);
            haveFrame = true;
        }
        dc1394_capture_enqueue(cam, newest);
        return corrupt ? 1 : 0;
    }
};

C1394Camera::C1394Camera() : impl_(std::make_unique<Impl>()) {
    routeLibraryLog();
}

C1394Camera::~C1394Camera() = default;

int C1394Camera::CheckLink() {
    Impl& d = *impl_;
    return d.ensureOpen(d.node >= 0 ? d.node : d.wantNode) ? 0 : 1;
}

int C1394Camera::InitCamera(int node) {
    Impl& d = *impl_;
    d.wantNode = node;
    if (!d.ensureOpen(node)) {
        return 1;
    }
    // Back to the start state: no stream, nothing configured.
    d.stopStream();
    d.format = d.mode = d.rate = -1;
    d.wantFormat = d.wantMode = d.wantRate = -1;
    d.wantStreaming = false;
    d.lost = false;
    d.haveFrame = false;
    return 0;
}

int C1394Camera::SetVideoFormat(unsigned long format) {
    Impl& d = *impl_;
    if (d.cam == nullptr || d.capturing) {
        return 1;
    }
    // A format is accepted when the camera offers at least one of its modes.
    for (unsigned long mode = 0; mode < 8; ++mode) {
        dc1394video_mode_t vm;
        if (dc1394_map::toVideoMode(format, mode, &vm) && d.offers(vm)) {
            d.format = d.wantFormat = static_cast<int>(format);
            d.mode = d.rate = d.wantMode = d.wantRate = -1;
            return 0;
        }
    }
    return 1;
}

int C1394Camera::SetVideoMode(unsigned long mode) {
    Impl& d = *impl_;
    dc1394video_mode_t vm;
    if (d.cam == nullptr || d.capturing || d.format < 0 ||
        !dc1394_map::toVideoMode(static_cast<unsigned long>(d.format), mode, &vm) ||
        !d.offers(vm) || dc1394_video_set_mode(d.cam, vm) != DC1394_SUCCESS) {
        return 1;
    }
    d.mode = d.wantMode = static_cast<int>(mode);
    d.rate = d.wantRate = -1;
    return 0;
}

int C1394Camera::SetVideoFrameRate(unsigned long rate) {
    Impl& d = *impl_;
    dc1394video_mode_t vm;
    dc1394framerate_t fr;
    if (d.cam == nullptr || d.capturing || d.mode < 0 ||
        !dc1394_map::toVideoMode(static_cast<unsigned long>(d.format),
                                 static_cast<unsigned long>(d.mode), &vm) ||
        !dc1394_map::toFramerate(rate, &fr) || !d.offers(vm, fr) ||
        dc1394_video_set_framerate(d.cam, fr) != DC1394_SUCCESS) {
        return 1;
    }
    d.rate = d.wantRate = static_cast<int>(rate);
    return 0;
}

int C1394Camera::StartImageAcquisition() {
    Impl& d = *impl_;
    if (!d.startStream()) {
        return 1;
    }
    d.wantStreaming = true;
    return 0;
}

int C1394Camera::AcquireImage() {
    Impl& d = *impl_;
    if (d.lost && !d.recover()) {
        return 1;
    }
    if (!d.capturing) {
        return 1;
    }
    if (d.waitForFrame() == Wait::Frame && d.takeFrames() == 0) {
        return 0;
    }
    // No frame: a camera that no longer answers was unplugged; it is looked for again on the
    // next call.
    if (!d.answers()) {
        d.loseCamera();
    }
    return 1;
}

int C1394Camera::getRGB(unsigned char* buffer, unsigned long length) {
    // A camera that ignored the mode set streams another size: that is not the picture asked
    // for, and a caller sized its buffer for the mode.
    if (!impl_->haveFrame || !impl_->frameIsModeSize) {
        return 1;
    }
    return dc1394_frame::toRgb(impl_->frame, buffer, length);
}

int C1394Camera::StopImageCapture() {
    Impl& d = *impl_;
    d.wantStreaming = false;
    if (d.cam == nullptr) {
        return 1;
    }
    d.stopStream();
    return 0;
}

int C1394Camera::GetVideoFormat() {
    return impl_->format;
}

int C1394Camera::GetVideoMode() {
    return impl_->mode;
}

int C1394Camera::HasVideoMode(unsigned long format, unsigned long mode) {
    dc1394video_mode_t vm;
    if (!dc1394_map::toVideoMode(format, mode, &vm) || !impl_->queryable()) {
        return 0;
    }
    return impl_->offers(vm) ? 1 : 0;
}

int C1394Camera::HasVideoFrameRate(unsigned long format, unsigned long mode, unsigned long rate) {
    dc1394video_mode_t vm;
    dc1394framerate_t fr;
    if (!dc1394_map::toVideoMode(format, mode, &vm) || !dc1394_map::toFramerate(rate, &fr) ||
        !impl_->queryable()) {
        return 0;
    }
    return impl_->offers(vm, fr) ? 1 : 0;
}
