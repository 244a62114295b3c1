// C1394Camera for real IIDC (DCAM) cameras through libdc1394, FireWire or USB.
//
// Bring-up: context, enumeration and camera (CheckLink / InitCamera), mode and rate, then ISO
// speed, a small DMA ring and transmission (StartImageAcquisition). Tear-down is the reverse.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <dirent.h>
#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <dc1394/dc1394.h>

#include "driver/1394Camera.h"
#include "driver/dc1394/dcam_map.h"
#include "driver/dc1394/frame.h"

namespace {

constexpr uint32_t kDmaBuffers = 4;
constexpr int kFrameTimeoutMs = 1000;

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

std::string readFirstLine(const std::string& path) {
    std::string line;
    if (FILE* f = std::fopen(path.c_str(), "r")) {
        char buf[64];
        if (std::fgets(buf, sizeof buf, f) != nullptr) {
            line = buf;
        }
        std::fclose(f);
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.pop_back();
    }
    return line;
}

// FireWire device nodes, and the USB device nodes of the vendor whose USB IIDC cameras
// libdc1394's USB back end drives.
std::vector<std::string> cameraDeviceNodes() {
    std::vector<std::string> nodes;
    if (DIR* dev = opendir("/dev")) {
        while (const dirent* e = readdir(dev)) {
            if (std::strncmp(e->d_name, "fw", 2) == 0) {
                nodes.push_back(std::string("/dev/") + e->d_name);
            }
        }
        closedir(dev);
    }
    const std::string usb = "/sys/bus/usb/devices/";
    if (DIR* dir = opendir(usb.c_str())) {
        while (const dirent* e = readdir(dir)) {
            const std::string base = usb + e->d_name + "/";
            if (e->d_name[0] == '.' || readFirstLine(base + "idVendor") != "1e10") {
                continue;
            }
            const int bus = std::atoi(readFirstLine(base + "busnum").c_str());
            const int devnum = std::atoi(readFirstLine(base + "devnum").c_str());
            char path[64];
            std::snprintf(path, sizeof path, "/dev/bus/usb/%03d/%03d", bus, devnum);
            nodes.push_back(path);
        }
        closedir(dir);
    }
    return nodes;
}

// When no camera could be opened and a camera device exists that this user may not open,
// says so once per process, with the remedy.
void warnInaccessibleDevicesOnce() {
    static bool warned = false;
    if (warned) {
        return;
    }
    for (const std::string& node : cameraDeviceNodes()) {
        std::string group;
        if (lacksPermission(node, &group)) {
            warned = true;
            std::fprintf(stderr,
                         "Camera device %s exists but cannot be opened (permission denied). "
                         "Join its group '%s' (then log in again) or add a udev rule that "
                         "gives your user access to it.\n",
                         node.c_str(), group.c_str());
            std::fflush(stderr);
            return;
        }
    }
}

int64_t monotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

} // namespace

struct C1394Camera::Impl {
    dc1394_t* context = nullptr;
    dc1394camera_t* cam = nullptr;
    int node = -1;
    bool triedOpen = false;

    int format = -1;
    int mode = -1;
    int rate = -1;
    bool capturing = false;
    bool transmitting = false;

    bool modesRead = false;
    dc1394video_modes_t modes{};

    // A copy of the newest frame, so that its DMA buffer goes back to the ring at once.
    bool haveFrame = false;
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

    // Opens the index-th camera on the buses; true when it is open.
    bool open(int index) {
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
        if (context != nullptr) {
            dc1394camera_list_t* list = nullptr;
            if (dc1394_camera_enumerate(context, &list) == DC1394_SUCCESS && list != nullptr) {
                if (static_cast<uint32_t>(index) < list->num) {
                    cam = dc1394_camera_new_unit(context, list->ids[index].guid,
                                                 list->ids[index].unit);
                }
                dc1394_camera_free_list(list);
            }
        }
        if (cam == nullptr) {
            warnInaccessibleDevicesOnce();
            return false;
        }
        node = index;
        return true;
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

    bool offers(dc1394video_mode_t videoMode, dc1394framerate_t framerate) {
        if (!offers(videoMode)) {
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

    // Waits until the capture descriptor is readable; false on time-out or error.
    bool waitForFrame() {
        const int fd = dc1394_capture_get_fileno(cam);
        if (fd < 0) {
            return false;
        }
        const int64_t deadline = monotonicMs() + kFrameTimeoutMs;
        for (;;) {
            const int64_t left = deadline - monotonicMs();
            if (left <= 0) {
                return false;
            }
            pollfd pfd{fd, POLLIN, 0};
            const int ready = poll(&pfd, 1, static_cast<int>(left));
            if (ready > 0) {
                return (pfd.revents & POLLIN) != 0;
            }
            if (ready == 0 || errno != EINTR) {
                return false;
            }
        }
    }
};

C1394Camera::C1394Camera() : impl_(std::make_unique<Impl>()) {
    routeLibraryLog();
}

C1394Camera::~C1394Camera() = default;

int C1394Camera::CheckLink() {
    if (impl_->cam != nullptr) {
        return 0;
    }
    return impl_->open(0) ? 0 : 1;
}

int C1394Camera::InitCamera(int node) {
    Impl& d = *impl_;
    if (!d.open(node)) {
        return 1;
    }
    // Back to the start state: no stream, nothing configured.
    d.stopStream();
    d.format = d.mode = d.rate = -1;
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
            d.format = static_cast<int>(format);
            d.mode = d.rate = -1;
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
    d.mode = static_cast<int>(mode);
    d.rate = -1;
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
    d.rate = static_cast<int>(rate);
    return 0;
}

int C1394Camera::StartImageAcquisition() {
    Impl& d = *impl_;
    if (d.cam == nullptr || d.rate < 0) {
        return 1;
    }
    if (d.capturing) {
        return 0;
    }
    // 400 Mb/s needs the legacy (1394a) operation mode on 1394b cameras; a camera without
    // 1394b is in that mode already.
    dc1394_video_set_operation_mode(d.cam, DC1394_OPERATION_MODE_LEGACY);
    if (dc1394_video_set_iso_speed(d.cam, DC1394_ISO_SPEED_400) != DC1394_SUCCESS) {
        return 1;
    }
    if (dc1394_capture_setup(d.cam, kDmaBuffers, DC1394_CAPTURE_FLAGS_DEFAULT) != DC1394_SUCCESS) {
        return 1;
    }
    d.capturing = true;
    if (dc1394_video_set_transmission(d.cam, DC1394_ON) != DC1394_SUCCESS) {
        d.stopStream();
        return 1;
    }
    d.transmitting = true;
    return 0;
}

int C1394Camera::AcquireImage() {
    Impl& d = *impl_;
    if (!d.capturing || !d.waitForFrame()) {
        return 1;
    }
    // Take every frame that is queued and keep the newest, so the picture is never behind;
    // the older ones go straight back to the ring.
    dc1394video_frame_t* newest = nullptr;
    for (;;) {
        dc1394video_frame_t* frame = nullptr;
        if (dc1394_capture_dequeue(d.cam, DC1394_CAPTURE_POLICY_POLL, &frame) != DC1394_SUCCESS ||
            frame == nullptr) {
            break;
        }
        if (newest != nullptr) {
            dc1394_capture_enqueue(d.cam, newest);
        }
        newest = frame;
    }
    if (newest == nullptr) {
        return 1;
    }
    const bool corrupt = dc1394_capture_is_frame_corrupt(d.cam, newest) == DC1394_TRUE;
    if (!corrupt) {
        d.frame.image.assign(newest->image, newest->image + newest->image_bytes);
        d.frame.width = newest->size[0];
        d.frame.height = newest->size[1];
        d.frame.coding = newest->color_coding;
        d.frame.byteOrder = newest->yuv_byte_order;
        d.frame.depth = newest->data_depth;
        d.haveFrame = true;
    }
    dc1394_capture_enqueue(d.cam, newest);
    return corrupt ? 1 : 0;
}

int C1394Camera::getRGB(unsigned char* buffer, unsigned long length) {
    if (!impl_->haveFrame) {
        return 1;
    }
    return dc1394_frame::toRgb(impl_->frame, buffer, length);
}

int C1394Camera::StopImageCapture() {
    if (impl_->cam == nullptr) {
        return 1;
    }
    impl_->stopStream();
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
