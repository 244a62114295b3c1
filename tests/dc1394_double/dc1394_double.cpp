// The double of libdc1394's camera, video and capture functions (see dc1394_double.h).
#include "tests/dc1394_double/dc1394_double.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

// The library's opaque context.
struct __dc1394_t {
    int unused = 0;
};

namespace dc1394_double {
namespace {

using Clock = std::chrono::steady_clock;

enum class BufferState { Queued, Filled, Error, Out };

struct Buffer {
    dc1394video_frame_t frame{};
    std::vector<unsigned char> bytes;
    BufferState state = BufferState::Queued;
    bool corrupt = false;
};

struct Device;

// One handle's capture: the ring and the descriptor that poll waits on.
struct Capture {
    std::vector<Buffer> buffers;
    std::deque<uint32_t> queued; // in the order they were queued: the order they fill
    std::deque<uint32_t> filled; // in the order they filled: the order they are dequeued
    int readFd = -1;
    int writeFd = -1;
    bool queueBroken = false; // usb: an enqueue failed on a lost device
};

struct Handle {
    std::unique_ptr<dc1394camera_t> pub;
    Device* device = nullptr;
    int generation = 0;
    std::unique_ptr<Capture> capture;
};

struct Device {
    CameraSetup setup;
    bool present = true;
    int generation = 0; // a replug makes a new device node: older handles stay dead
    dc1394video_mode_t mode = DC1394_VIDEO_MODE_640x480_YUV411;
    dc1394framerate_t rate = DC1394_FRAMERATE_15;
    dc1394speed_t speed = DC1394_ISO_SPEED_400;
    dc1394operation_mode_t operationMode = DC1394_OPERATION_MODE_LEGACY;
    bool transmitting = false;
    int failTransfers = 0;
    int corruptFrames = 0;
    std::vector<unsigned char> image;
    uint64_t sequence = 0;
    Clock::time_point nextFrame{};
    std::map<dc1394feature_t, FeatureState> features;

    const FeatureSetup* featureSetup(dc1394feature_t id) const {
        for (const FeatureSetup& f : setup.features) {
            if (f.id == id) {
                return &f;
            }
        }
        return nullptr;
    }

    void powerOn() {
        features.clear();
        for (const FeatureSetup& f : setup.features) {
            features[f.id] = FeatureState{true, DC1394_FEATURE_MODE_MANUAL, f.value, f.value2};
        }
        mode = setup.ignoresSetMode ? setup.fixedMode : setup.modes.front();
        rate = setup.rates.front();
        speed = DC1394_ISO_SPEED_400;
        operationMode = DC1394_OPERATION_MODE_LEGACY;
        transmitting = setup.transmitting;
    }
};

struct Bus {
    std::mutex mutex;
    std::condition_variable wake;
    bool populated = false;
    std::vector<std::unique_ptr<Device>> devices;
    std::map<const dc1394camera_t*, std::unique_ptr<Handle>> handles;
    int contexts = 0;
    std::vector<std::string> calls;
    std::vector<std::string> failing; // calls that fail the next time they are made
    Counters counters;
    bool pacerRunning = false;
    std::map<dc1394log_t, std::pair<void (*)(dc1394log_t, const char*, void*), void*>> loggers;
};

// Never destroyed: the pacing thread and the exit-time log may still use it.
Bus& bus() {
    static Bus* b = new Bus;
    return *b;
}

using Lock = std::unique_lock<std::mutex>;

void logError(Bus& b, const char* format, ...) {
    auto it = b.loggers.find(DC1394_LOG_ERROR);
    if (it == b.loggers.end() || it->second.first == nullptr) {
        return;
    }
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    it->second.first(DC1394_LOG_ERROR, text, it->second.second);
}

// The cameras of BGR_DC1394_DOUBLE_CAMERAS, on first use unless a test set the bus up.
void populate(Bus& b) {
    if (b.populated) {
        return;
    }
    b.populated = true;
    const char* env = std::getenv("BGR_DC1394_DOUBLE_CAMERAS");
    const int n = env != nullptr ? std::atoi(env) : 1;
    for (int i = 0; i < n; ++i) {
        CameraSetup setup;
        setup.guid += static_cast<uint64_t>(i);
        setup.model = "VGA colour " + std::to_string(i + 1);
        setup.paced = true;
        auto d = std::make_unique<Device>();
        d->setup = setup;
        d->powerOn();
        b.devices.push_back(std::move(d));
    }
}

Bus& lockedBus(Lock& lock) {
    Bus& b = bus();
    lock = Lock(b.mutex);
    populate(b);
    return b;
}

Device* findDevice(Bus& b, uint64_t guid) {
    for (auto& d : b.devices) {
        if (d->setup.guid == guid) {
            return d.get();
        }
    }
    return nullptr;
}

// The handle, when it is one of ours; nullptr records the misuse.
Handle* handleOf(Bus& b, const dc1394camera_t* camera, const char* call) {
    auto it = b.handles.find(camera);
    if (it == b.handles.end()) {
        b.counters.misuse.push_back(std::string("unknown camera handle: ") + call);
        return nullptr;
    }
    return it->second.get();
}

bool alive(const Handle& h) {
    return h.device->present && h.device->generation == h.generation;
}

// A call that writes a setting; on a streaming camera that is a misuse.
void noteConfiguration(Bus& b, const Handle& h, const char* call) {
    if (h.device->transmitting) {
        b.counters.misuse.push_back(std::string("configured while streaming: ") + call);
    }
}

uint32_t bitsPerPixel(dc1394color_coding_t coding) {
    switch (coding) {
    case DC1394_COLOR_CODING_MONO8:
        return 8;
    case DC1394_COLOR_CODING_YUV411:
        return 12;
    case DC1394_COLOR_CODING_YUV422:
    case DC1394_COLOR_CODING_MONO16:
        return 16;
    default:
        return 24;
    }
}

// The moving ramp: grey (x + y + sequence) mod 256 written in the frame's coding.
void writeRamp(dc1394video_frame_t& f, uint64_t sequence) {
    const uint32_t w = f.size[0];
    const uint32_t h = f.size[1];
    unsigned char* p = f.image;
    const uint32_t shift = f.data_depth >= 8 && f.data_depth <= 16 ? f.data_depth - 8 : 8;
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const auto g = static_cast<unsigned char>((x + y + sequence) & 0xFF);
            switch (f.color_coding) {
            case DC1394_COLOR_CODING_MONO8:
                *p++ = g;
                break;
            case DC1394_COLOR_CODING_MONO16: {
                const uint32_t v = static_cast<uint32_t>(g) << shift;
                *p++ = static_cast<unsigned char>(v >> 8);
                *p++ = static_cast<unsigned char>(v & 0xFF);
                break;
            }
            case DC1394_COLOR_CODING_YUV411: // U Y0 Y1 V Y2 Y3
                if (x % 4 == 0 || x % 4 == 2) {
                    *p++ = 128;
                }
                *p++ = g;
                break;
            case DC1394_COLOR_CODING_YUV422: // U Y0 V Y1
                *p++ = 128;
                *p++ = g;
                break;
            case DC1394_COLOR_CODING_YUV444: // U Y V
                *p++ = 128;
                *p++ = g;
                *p++ = 128;
                break;
            default: // RGB8
                *p++ = g;
                *p++ = g;
                *p++ = g;
                break;
            }
        }
    }
}

// The handle whose capture listens to the device, if any.
Handle* listener(Bus& b, Device& d) {
    for (auto& [pub, h] : b.handles) {
        if (h->device == &d && h->capture != nullptr && alive(*h)) {
            return h.get();
        }
    }
    return nullptr;
}

void notify(Capture& c) {
    const char plus = '+';
    if (c.writeFd >= 0 && write(c.writeFd, &plus, 1) != 1) {
        std::perror("dc1394 double: notify");
    }
}

// One frame from the device: into the next queued buffer, or dropped.
bool sendFrame(Bus& b, Device& d) {
    if (!d.present || !d.transmitting) {
        return false;
    }
    const uint64_t sequence = d.sequence++;
    Handle* h = listener(b, d);
    if (h == nullptr || h->capture->queued.empty()) {
        ++b.counters.dropped;
        return false;
    }
    Capture& c = *h->capture;
    const uint32_t id = c.queued.front();
    c.queued.pop_front();
    Buffer& buf = c.buffers[id];
    const bool usb = d.setup.platform == Platform::Usb;
    if (usb && d.failTransfers > 0) {
        --d.failTransfers;
        buf.state = BufferState::Error;
        logError(b, "usb: Bulk transfer %u failed with code %d", id, 1);
    } else {
        buf.state = BufferState::Filled;
        buf.corrupt = d.corruptFrames > 0;
        d.corruptFrames -= buf.corrupt ? 1 : 0;
        if (d.image.empty()) {
            writeRamp(buf.frame, sequence);
        } else {
            std::fill(buf.bytes.begin(), buf.bytes.end(), 0);
            std::copy_n(d.image.begin(), std::min(d.image.size(), buf.bytes.size()),
                        buf.bytes.begin());
        }
    }
    buf.frame.timestamp = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
            .count());
    c.filled.push_back(id);
    ++b.counters.delivered;
    notify(c);
    return true;
}

float frameRateOf(const Device& d) {
    float fps = 0.0f;
    if (dc1394_framerate_as_float(d.rate, &fps) != DC1394_SUCCESS || fps <= 0.0f) {
        fps = 15.0f;
    }
    return fps;
}

// Paced cameras send their frames from this thread, at their frame rate.
void pace() {
    Bus& b = bus();
    Lock lock(b.mutex);
    for (;;) {
        bool any = false;
        Clock::time_point due = Clock::now() + std::chrono::milliseconds(100);
        for (auto& d : b.devices) {
            if (!d->setup.paced || !d->present || !d->transmitting) {
                continue;
            }
            any = true;
            const auto now = Clock::now();
            const auto period = std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>(1.0 / frameRateOf(*d)));
            if (d->nextFrame == Clock::time_point{} || d->nextFrame + 10 * period < now) {
                d->nextFrame = now + period;
            }
            if (now >= d->nextFrame) {
                sendFrame(b, *d);
                d->nextFrame += period;
            }
            due = std::min(due, d->nextFrame);
        }
        if (!any) {
            b.pacerRunning = false;
            return;
        }
        b.wake.wait_until(lock, due);
    }
}

void startPacer(Bus& b) {
    if (!b.pacerRunning) {
        b.pacerRunning = true;
        std::thread(pace).detach();
    }
}

void freeCapture(Capture& c) {
    if (c.readFd >= 0) {
        close(c.readFd);
    }
    if (c.writeFd >= 0) {
        close(c.writeFd);
    }
    c.readFd = c.writeFd = -1;
}

void unplugLocked(Bus& b, Device& d) {
    if (!d.present) {
        return;
    }
    if (Handle* h = listener(b, d)) {
        Capture& c = *h->capture;
        if (d.setup.platform == Platform::Juju) {
            // The device file goes away: no more events, and poll reports the hang-up.
            char drain[64];
            while (read(c.readFd, drain, sizeof drain) > 0) {
            }
            close(c.writeFd);
            c.writeFd = -1;
            c.filled.clear();
        } else {
            // Every pending transfer completes with an error.
            while (!c.queued.empty()) {
                const uint32_t id = c.queued.front();
                c.queued.pop_front();
                c.buffers[id].state = BufferState::Error;
                c.filled.push_back(id);
                notify(c);
            }
        }
    }
    d.present = false;
    d.transmitting = false;
}

void writeLogAtExit() {
    const char* path = std::getenv("BGR_DC1394_DOUBLE_LOG");
    if (path == nullptr || *path == '\0') {
        return;
    }
    Bus& b = bus();
    Lock lock(b.mutex);
    FILE* f = std::fopen(path, "w");
    if (f == nullptr) {
        return;
    }
    for (const std::string& c : b.calls) {
        std::fprintf(f, "call %s\n", c.c_str());
    }
    const Counters& n = b.counters;
    std::fprintf(f, "delivered %d\ndropped %d\ndequeued %d\nenqueued %d\noutstanding %d\n",
                 n.delivered, n.dropped, n.dequeued, n.enqueued, n.outstanding);
    std::fprintf(f, "handles %d\ncontexts %d\n", static_cast<int>(b.handles.size()), b.contexts);
    for (const std::string& m : n.misuse) {
        std::fprintf(f, "misuse %s\n", m.c_str());
    }
    std::fclose(f);
}

// After the program's own exit handlers, so that the camera's tear-down is in the log.
__attribute__((destructor)) void onUnload() {
    writeLogAtExit();
}

} // namespace

// ---- control ------------------------------------------------------------------------------

void reset() {
    Bus& b = bus();
    Lock lock(b.mutex);
    for (auto& [pub, h] : b.handles) {
        if (h->capture != nullptr) {
            freeCapture(*h->capture);
        }
    }
    b.handles.clear();
    b.devices.clear();
    b.contexts = 0;
    b.calls.clear();
    b.counters = Counters{};
    b.populated = true;
    b.wake.notify_all();
}

void addCamera(const CameraSetup& setup) {
    Lock lock;
    Bus& b = lockedBus(lock);
    auto d = std::make_unique<Device>();
    d->setup = setup;
    d->powerOn();
    if (setup.paced && d->transmitting) {
        startPacer(b);
    }
    b.devices.push_back(std::move(d));
}

int deliver(uint64_t guid, int n) {
    Lock lock;
    Bus& b = lockedBus(lock);
    Device* d = findDevice(b, guid);
    int reached = 0;
    for (int i = 0; d != nullptr && i < n; ++i) {
        reached += sendFrame(b, *d) ? 1 : 0;
    }
    return reached;
}

void failTransfers(uint64_t guid, int n) {
    Lock lock;
    if (Device* d = findDevice(lockedBus(lock), guid)) {
        d->failTransfers = n;
    }
}

void corruptFrames(uint64_t guid, int n) {
    Lock lock;
    if (Device* d = findDevice(lockedBus(lock), guid)) {
        d->corruptFrames = n;
    }
}

void setImage(uint64_t guid, std::vector<unsigned char> bytes) {
    Lock lock;
    if (Device* d = findDevice(lockedBus(lock), guid)) {
        d->image = std::move(bytes);
    }
}

void unplug(uint64_t guid) {
    Lock lock;
    Bus& b = lockedBus(lock);
    if (Device* d = findDevice(b, guid)) {
        unplugLocked(b, *d);
    }
}

void replug(uint64_t guid) {
    Lock lock;
    Bus& b = lockedBus(lock);
    if (Device* d = findDevice(b, guid); d != nullptr && !d->present) {
        d->present = true;
        ++d->generation;
        d->setup.transmitting = false;
        d->powerOn();
        d->sequence = 0;
    }
}

void failNext(const std::string& call) {
    Lock lock;
    lockedBus(lock).failing.push_back(call);
}

Counters counters() {
    Lock lock;
    Bus& b = lockedBus(lock);
    Counters n = b.counters;
    n.handles = static_cast<int>(b.handles.size());
    n.contexts = b.contexts;
    return n;
}

std::vector<std::string> calls() {
    Lock lock;
    return lockedBus(lock).calls;
}

Registers registers(uint64_t guid) {
    Lock lock;
    Device* d = findDevice(lockedBus(lock), guid);
    if (d == nullptr) {
        return Registers{};
    }
    return Registers{d->mode, d->rate, d->speed, d->operationMode, d->transmitting};
}

FeatureState feature(uint64_t guid, dc1394feature_t id) {
    Lock lock;
    Device* d = findDevice(lockedBus(lock), guid);
    if (d == nullptr || d->features.count(id) == 0) {
        return FeatureState{};
    }
    return d->features[id];
}

} // namespace dc1394_double

// ---- the library's functions ---------------------------------------------------------------

using namespace dc1394_double;

namespace {

// Locks the bus, logs the call and finds a live handle; nullptr when the camera is gone.
struct Call {
    Lock lock;
    Bus* b = nullptr;
    Handle* h = nullptr;
    Call(const char* name, const dc1394camera_t* camera, bool log = true) {
        b = &lockedBus(lock);
        if (log) {
            b->calls.push_back(name);
        }
        if (camera != nullptr) {
            h = handleOf(*b, camera, name);
        }
        auto it = std::find(b->failing.begin(), b->failing.end(), name);
        injected = it != b->failing.end();
        if (injected) {
            b->failing.erase(it);
        }
    }
    bool injected = false; // the call fails as a test asked
    bool live() const { return h != nullptr && alive(*h) && !injected; }
};

} // namespace

dc1394error_t dc1394_log_register_handler(dc1394log_t type,
                                          void (*handler)(dc1394log_t, const char*, void*),
                                          void* user) {
    Call call("dc1394_log_register_handler", nullptr);
    call.b->loggers[type] = {handler, user};
    return DC1394_SUCCESS;
}

dc1394_t* dc1394_new(void) {
    Call call("dc1394_new", nullptr);
    if (call.injected) {
        return nullptr;
    }
    ++call.b->contexts;
    return new dc1394_t;
}

void dc1394_free(dc1394_t* context) {
    Call call("dc1394_free", nullptr);
    if (!call.b->handles.empty()) {
        call.b->counters.misuse.push_back("dc1394_free with cameras not freed");
    }
    --call.b->contexts;
    delete context;
}

dc1394error_t dc1394_camera_enumerate(dc1394_t*, dc1394camera_list_t** list) {
    Call call("dc1394_camera_enumerate", nullptr);
    *list = nullptr;
    if (call.injected) {
        return DC1394_FAILURE;
    }
    auto* l = new dc1394camera_list_t{};
    std::vector<dc1394camera_id_t> ids;
    for (auto& d : call.b->devices) {
        if (d->present) {
            ids.push_back(dc1394camera_id_t{0, d->setup.guid});
        }
    }
    l->num = static_cast<uint32_t>(ids.size());
    l->ids = ids.empty() ? nullptr : new dc1394camera_id_t[ids.size()];
    std::copy(ids.begin(), ids.end(), l->ids);
    *list = l;
    return DC1394_SUCCESS;
}

void dc1394_camera_free_list(dc1394camera_list_t* list) {
    Call call("dc1394_camera_free_list", nullptr);
    if (list != nullptr) {
        delete[] list->ids;
        delete list;
    }
}

dc1394camera_t* dc1394_camera_new_unit(dc1394_t*, uint64_t guid, int unit) {
    Call call("dc1394_camera_new_unit", nullptr);
    Device* d = findDevice(*call.b, guid);
    if (d == nullptr || !d->present || unit != 0 || call.injected) {
        return nullptr;
    }
    auto h = std::make_unique<Handle>();
    h->pub = std::make_unique<dc1394camera_t>();
    dc1394camera_t& pub = *h->pub;
    pub.guid = guid;
    pub.unit = 0;
    pub.unit_spec_ID = 0x00A02D;
    pub.iidc_version = d->setup.iidcVersion;
    pub.vendor = const_cast<char*>(d->setup.vendor.c_str());
    pub.model = const_cast<char*>(d->setup.model.c_str());
    pub.bmode_capable = d->setup.bmodeCapable ? DC1394_TRUE : DC1394_FALSE;
    h->device = d;
    h->generation = d->generation;
    dc1394camera_t* out = h->pub.get();
    call.b->handles[out] = std::move(h);
    return out;
}

dc1394camera_t* dc1394_camera_new(dc1394_t* context, uint64_t guid) {
    return dc1394_camera_new_unit(context, guid, 0);
}

void dc1394_camera_free(dc1394camera_t* camera) {
    {
        Call call("dc1394_camera_free", camera);
        if (call.h == nullptr) {
            return;
        }
        if (call.h->capture != nullptr) {
            call.b->counters.misuse.push_back("dc1394_camera_free while capturing");
            freeCapture(*call.h->capture);
        }
        call.b->handles.erase(camera);
    }
}

dc1394error_t dc1394_video_get_supported_modes(dc1394camera_t* camera, dc1394video_modes_t* modes) {
    Call call("dc1394_video_get_supported_modes", camera);
    if (!call.live()) {
        return DC1394_FAILURE;
    }
    const auto& offered = call.h->device->setup.modes;
    *modes = dc1394video_modes_t{};
    modes->num = static_cast<uint32_t>(std::min<size_t>(offered.size(), DC1394_VIDEO_MODE_NUM));
    std::copy_n(offered.begin(), modes->num, modes->modes);
    return DC1394_SUCCESS;
}

dc1394error_t dc1394_video_get_supported_framerates(dc1394camera_t* camera, dc1394video_mode_t mode,
                                                    dc1394framerates_t* rates) {
    Call call("dc1394_video_get_supported_framerates", camera);
    if (!call.live()) {
        return DC1394_FAILURE;
    }
    const CameraSetup& setup = call.h->device->setup;
    *rates = dc1394framerates_t{};
    if (std::find(setup.modes.begin(), setup.modes.end(), mode) == setup.modes.end()) {
        return DC1394_SUCCESS;
    }
    rates->num = static_cast<uint32_t>(std::min<size_t>(setup.rates.size(), DC1394_FRAMERATE_NUM));
    std::copy_n(setup.rates.begin(), rates->num, rates->framerates);
    return DC1394_SUCCESS;
}

dc1394error_t dc1394_video_set_mode(dc1394camera_t* camera, dc1394video_mode_t mode) {
    Call call("dc1394_video_set_mode", camera);
    if (!call.live()) {
        return DC1394_FAILURE;
    }
    if (mode < DC1394_VIDEO_MODE_MIN || mode > DC1394_VIDEO_MODE_MAX) {
        return DC1394_INVALID_VIDEO_MODE;
    }
    noteConfiguration(*call.b, *call.h, "dc1394_video_set_mode");
    if (!call.h->device->setup.ignoresSetMode) {
        call.h->device->mode = mode;
    }
    return DC1394_SUCCESS;
}

dc1394error_t dc1394_video_get_mode(dc1394camera_t* camera, dc1394video_mode_t* mode) {
    Call call("dc1394_video_get_mode", camera);
    if (!call.live()) {
        return DC1394_FAILURE;
    }
    *mode = call.h->device->mode;
    return DC1394_SUCCESS;
}

dc1394error_t dc1394_video_set_framerate(dc1394camera_t* camera, dc1394framerate_t rate) {
    Call call("dc1394_video_set_framerate", camera);
    if (!call.live()) {
        return DC1394_FAILURE;
    }
    if (rate < DC1394_FRAMERATE_MIN || rate > DC1394_FRAMERATE_MAX) {
        return DC1394_INVALID_FRAMERATE;
    }
    noteConfiguration(*call.b, *call.h, "dc1394_video_set_framerate");
    call.h->device->rate = rate;
    return DC1394_SUCCESS;
}

dc1394error_t dc1394_video_get_framerate(dc1394camera_t* camera, dc1394framerate_t* rate) {
    Call call("dc1394_video_get_framerate", camera);
    if (!call.live()) {
        return DC1394_FAILURE;
    }
    *rate = call.h->device->rate;
    return DC1394_SUCCESS;
}

dc1394error_t dc1394_video_set_operation_mode(dc1394camera_t* camera, dc1394operation_mode_t mode) {
    Call call("dc1394_video_set_operation_mode", camera);
    if (!call.live()) {
        return DC1394_FAILURE;
    }
    if (mode == DC1394_OPERATION_MODE_1394B && !call.h->device->setup.bmodeCapable) {
        return DC1394_FUNCTION_NOT_SUPPORTED;
    }
    noteConfiguration(*call.b, *call.h, "dc1394_video_set_operation_mode");
    call.h->device->operationMode = mode;
    return DC1394_SUCCESS;
}

dc1394error_t dc1394_video_get_operation_mode(dc1394camera_t* camera,
                                              dc1394operation_mode_t* mode) {
    Call call("dc1394_video_get_operation_mode", camera);
    if (!call.live()) {
        return DC1394_FAILURE;
    }
    *mode = call.h->device->operationMode;
    return DC1394_SUCCESS;
}

dc1394error_t dc1394_video_set_iso_speed(dc1394camera_t* camera, dc1394speed_t speed) {
    Call call("dc1394_video_set_iso_speed", camera);
    if (!call.live()) {
        return DC1394_FAILURE;
    }
    if (speed < DC1394_ISO_SPEED_MIN || speed > DC1394_ISO_SPEED_MAX) {
        return DC1394_INVALID_ISO_SPEED;
    }
    Device& d = *call.h->device;
    // Above 400 Mb/s only in 1394b operation mode.
    if (speed > DC1394_ISO_SPEED_400 &&
        !(d.setup.bmodeCapable && d.operationMode == DC1394_OPERATION_MODE_1394B)) {
        logError(*call.b, "An ISO speed >400Mbps was requested while the camera is in LEGACY "
                          "mode");
        return DC1394_INVALID_ISO_SPEED;
    }
    noteConfiguration(*call.b, *call.h, "dc1394_video_set_iso_speed");
    d.speed = speed;
    return DC1394_SUCCESS;
}

dc1394error_t dc1394_video_get_iso_speed(dc1394camera_t* camera, dc1394speed_t* speed) {
    Call call("dc1394_video_get_iso_speed", camera);
    if (!call.live()) {
        return DC1394_FAILURE;
    }
    *speed = call.h->device->speed;
    return DC1394_SUCCESS;
}

dc1394error_t dc1394_video_get_data_depth(dc1394camera_t* camera, uint32_t* depth) {
    Call call("dc1394_video_get_data_depth", camera);
    *depth = 0;
    if (!call.live()) {
        return DC1394_FAILURE;
    }
    const Device& d = *call.h->device;
    if (d.setup.iidcVersion >= DC1394_IIDC_VERSION_1_31) {
        *depth = d.setup.depthRegister;
    }
    if (*depth == 0) {
        dc1394color_coding_t coding;
        dc1394_get_color_coding_from_video_mode(camera, d.mode, &coding);
        *depth = coding == DC1394_COLOR_CODING_MONO16 ? 16 : 8;
    }
    return DC1394_SUCCESS;
}

dc1394error_t dc1394_video_set_transmission(dc1394camera_t* camera, dc1394switch_t on) {
    Call call("dc1394_video_set_transmission", camera);
    call.b->calls.back() += on == DC1394_ON ? " ON" : " OFF";
    if (!call.live()) {
        return DC1394_FAILURE;
    }
    Device& d = *call.h->device;
    d.transmitting = on == DC1394_ON;
    d.nextFrame = {};
    if (d.transmitting && d.setup.paced) {
        startPacer(*call.b);
    }
    call.b->wake.notify_all();
    return DC1394_SUCCESS;
}

dc1394error_t dc1394_video_get_transmission(dc1394camera_t* camera, dc1394switch_t* on) {
    Call call("dc1394_video_get_transmission", camera);
    if (!call.live()) {
        return DC1394_FAILURE;
    }
    *on = call.h->device->transmitting ? DC1394_ON : DC1394_OFF;
    return DC1394_SUCCESS;
}

dc1394error_t dc1394_capture_setup(dc1394camera_t* camera, uint32_t buffers, uint32_t) {
    Call call("dc1394_capture_setup", camera);
    if (!call.live()) {
        return DC1394_FAILURE;
    }
    Handle& h = *call.h;
    if (h.capture != nullptr) {
        return DC1394_CAPTURE_IS_RUNNING;
    }
    if (buffers == 0) {
        return DC1394_INVALID_ARGUMENT_VALUE;
    }
    // Writes the ISO channel into the camera.
    noteConfiguration(*call.b, h, "dc1394_capture_setup");
    const Device& d = *h.device;
    dc1394video_frame_t proto{};
    dc1394_get_image_size_from_video_mode(camera, d.mode, &proto.size[0], &proto.size[1]);
    dc1394_get_color_coding_from_video_mode(camera, d.mode, &proto.color_coding);
    proto.data_depth = d.setup.iidcVersion >= DC1394_IIDC_VERSION_1_31 ? d.setup.depthRegister : 0;
    if (proto.data_depth == 0) {
        proto.data_depth = proto.color_coding == DC1394_COLOR_CODING_MONO16 ? 16 : 8;
    }
    proto.video_mode = d.mode;
    proto.yuv_byte_order = DC1394_BYTE_ORDER_UYVY;
    proto.stride = proto.size[0] * bitsPerPixel(proto.color_coding) / 8;
    proto.image_bytes = proto.stride * proto.size[1];
    proto.total_bytes = proto.image_bytes;
    proto.allocated_image_bytes = proto.total_bytes;
    proto.camera = camera;

    auto c = std::make_unique<Capture>();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        return DC1394_FAILURE;
    }
    c->readFd = fds[0];
    c->writeFd = fds[1];
    c->buffers.resize(buffers);
    for (uint32_t i = 0; i < buffers; ++i) {
        Buffer& b = c->buffers[i];
        b.bytes.assign(proto.image_bytes, 0);
        b.frame = proto;
        b.frame.image = b.bytes.data();
        b.frame.id = i;
        c->queued.push_back(i);
    }
    h.capture = std::move(c);
    return DC1394_SUCCESS;
}

dc1394error_t dc1394_capture_stop(dc1394camera_t* camera) {
    Call call("dc1394_capture_stop", camera);
    if (call.h == nullptr) {
        return DC1394_FAILURE;
    }
    if (call.h->capture == nullptr) {
        return DC1394_CAPTURE_IS_NOT_SET;
    }
    freeCapture(*call.h->capture);
    call.h->capture.reset();
    return DC1394_SUCCESS;
}

int dc1394_capture_get_fileno(dc1394camera_t* camera) {
    Call call("dc1394_capture_get_fileno", camera, false);
    if (call.h == nullptr || call.h->capture == nullptr) {
        return -1;
    }
    return call.h->capture->readFd;
}

dc1394error_t dc1394_capture_dequeue(dc1394camera_t* camera, dc1394capture_policy_t policy,
                                     dc1394video_frame_t** frame) {
    Call call("dc1394_capture_dequeue", camera, false);
    *frame = nullptr;
    if (call.h == nullptr || call.h->capture == nullptr) {
        if (call.h != nullptr) {
            call.b->counters.misuse.push_back("dc1394_capture_dequeue without capture");
        }
        return DC1394_CAPTURE_IS_NOT_SET;
    }
    if (policy != DC1394_CAPTURE_POLICY_POLL) {
        call.b->counters.misuse.push_back("dc1394_capture_dequeue that waits");
        return DC1394_INVALID_CAPTURE_POLICY;
    }
    Capture& c = *call.h->capture;
    const bool usb = call.h->device->setup.platform == Platform::Usb;
    if (!usb && !alive(*call.h)) {
        logError(*call.b, "Juju: dequeue failed to read a response");
        return DC1394_FAILURE;
    }
    if (c.filled.empty()) {
        return DC1394_SUCCESS;
    }
    if (c.queueBroken) {
        return DC1394_FAILURE;
    }
    char byte;
    if (read(c.readFd, &byte, 1) != 1) {
        return DC1394_FAILURE;
    }
    const uint32_t id = c.filled.front();
    c.filled.pop_front();
    Buffer& b = c.buffers[id];
    const bool error = b.state == BufferState::Error;
    b.state = BufferState::Out;
    b.frame.frames_behind = usb ? static_cast<uint32_t>(c.filled.size()) : 0;
    ++call.b->counters.dequeued;
    ++call.b->counters.outstanding;
    *frame = &b.frame;
    return error ? DC1394_FAILURE : DC1394_SUCCESS;
}

dc1394error_t dc1394_capture_enqueue(dc1394camera_t* camera, dc1394video_frame_t* frame) {
    Call call("dc1394_capture_enqueue", camera, false);
    if (call.h == nullptr || call.h->capture == nullptr || frame == nullptr) {
        call.b->counters.misuse.push_back("dc1394_capture_enqueue without capture");
        return DC1394_CAPTURE_IS_NOT_SET;
    }
    Capture& c = *call.h->capture;
    if (frame->camera != camera || frame->id >= c.buffers.size() ||
        &c.buffers[frame->id].frame != frame) {
        call.b->counters.misuse.push_back("dc1394_capture_enqueue of another camera's frame");
        return DC1394_INVALID_ARGUMENT_VALUE;
    }
    Buffer& b = c.buffers[frame->id];
    if (b.state != BufferState::Out) {
        call.b->counters.misuse.push_back("dc1394_capture_enqueue of a frame not dequeued");
        return DC1394_FAILURE;
    }
    // The buffer is the library's again, whether or not it can be queued.
    b.state = BufferState::Queued;
    --call.b->counters.outstanding;
    ++call.b->counters.enqueued;
    if (!alive(*call.h)) {
        if (call.h->device->setup.platform == Platform::Usb) {
            c.queueBroken = true;
        }
        return DC1394_FAILURE;
    }
    c.queued.push_back(frame->id);
    return DC1394_SUCCESS;
}

dc1394bool_t dc1394_capture_is_frame_corrupt(dc1394camera_t* camera, dc1394video_frame_t* frame) {
    Call call("dc1394_capture_is_frame_corrupt", camera, false);
    if (frame == nullptr || call.h == nullptr || call.h->capture == nullptr ||
        frame->id >= call.h->capture->buffers.size()) {
        return DC1394_TRUE;
    }
    return call.h->capture->buffers[frame->id].corrupt ? DC1394_TRUE : DC1394_FALSE;
}

// ---- features: the inquiry and control registers, as control.c reads and writes them -------

namespace {

bool validFeature(dc1394feature_t f) {
    return f >= DC1394_FEATURE_MIN && f <= DC1394_FEATURE_MAX;
}

} // namespace

dc1394error_t dc1394_feature_is_present(dc1394camera_t* camera, dc1394feature_t feature,
                                        dc1394bool_t* value) {
    Call call("dc1394_feature_is_present", camera);
    if (!validFeature(feature)) {
        return DC1394_INVALID_FEATURE;
    }
    if (!call.live()) {
        return DC1394_FAILURE;
    }
    *value = call.h->device->featureSetup(feature) != nullptr ? DC1394_TRUE : DC1394_FALSE;
    return DC1394_SUCCESS;
}

dc1394error_t dc1394_feature_is_readable(dc1394camera_t* camera, dc1394feature_t feature,
                                         dc1394bool_t* value) {
    Call call("dc1394_feature_is_readable", camera);
    if (!validFeature(feature)) {
        return DC1394_INVALID_FEATURE;
    }
    if (!call.live()) {
        return DC1394_FAILURE;
    }
    const FeatureSetup* f = call.h->device->featureSetup(feature);
    *value = f != nullptr && f->readable ? DC1394_TRUE : DC1394_FALSE;
    return DC1394_SUCCESS;
}

dc1394error_t dc1394_feature_get_modes(dc1394camera_t* camera, dc1394feature_t feature,
                                       dc1394feature_modes_t* modes) {
    Call call("dc1394_feature_get_modes", camera);
    if (!validFeature(feature)) {
        return DC1394_INVALID_FEATURE;
    }
    if (!call.live()) {
        return DC1394_FAILURE;
    }
    modes->num = 0;
    const FeatureSetup* f = call.h->device->featureSetup(feature);
    if (f != nullptr && f->manual) {
        modes->modes[modes->num++] = DC1394_FEATURE_MODE_MANUAL;
    }
    if (f != nullptr && f->autoMode) {
        modes->modes[modes->num++] = DC1394_FEATURE_MODE_AUTO;
    }
    return DC1394_SUCCESS;
}

dc1394error_t dc1394_feature_get_boundaries(dc1394camera_t* camera, dc1394feature_t feature,
                                            uint32_t* min, uint32_t* max) {
    Call call("dc1394_feature_get_boundaries", camera);
    if (!validFeature(feature) || feature == DC1394_FEATURE_TRIGGER) {
        return DC1394_INVALID_FEATURE;
    }
    if (!call.live()) {
        return DC1394_FAILURE;
    }
    const FeatureSetup* f = call.h->device->featureSetup(feature);
    *min = f != nullptr ? f->min : 0;
    *max = f != nullptr ? f->max : 0;
    return DC1394_SUCCESS;
}

dc1394error_t dc1394_feature_set_mode(dc1394camera_t* camera, dc1394feature_t feature,
                                      dc1394feature_mode_t mode) {
    Call call("dc1394_feature_set_mode", camera);
    if (!validFeature(feature)) {
        return DC1394_INVALID_FEATURE;
    }
    if (mode < DC1394_FEATURE_MODE_MIN || mode > DC1394_FEATURE_MODE_MAX) {
        return DC1394_INVALID_FEATURE_MODE;
    }
    if (!call.live()) {
        return DC1394_FAILURE;
    }
    Device& d = *call.h->device;
    const FeatureSetup* f = d.featureSetup(feature);
    // The register write succeeds; a camera ignores a mode bit it does not implement.
    if (f != nullptr && ((mode == DC1394_FEATURE_MODE_MANUAL && f->manual) ||
                         (mode == DC1394_FEATURE_MODE_AUTO && f->autoMode))) {
        d.features[feature].mode = mode;
    }
    return DC1394_SUCCESS;
}

dc1394error_t dc1394_feature_get_mode(dc1394camera_t* camera, dc1394feature_t feature,
                                      dc1394feature_mode_t* mode) {
    Call call("dc1394_feature_get_mode", camera);
    if (!validFeature(feature)) {
        return DC1394_INVALID_FEATURE;
    }
    if (!call.live()) {
        return DC1394_FAILURE;
    }
    *mode = call.h->device->features[feature].mode;
    return DC1394_SUCCESS;
}

dc1394error_t dc1394_feature_set_value(dc1394camera_t* camera, dc1394feature_t feature,
                                       uint32_t value) {
    Call call("dc1394_feature_set_value", camera);
    // These have setters of their own.
    if (!validFeature(feature) || feature == DC1394_FEATURE_WHITE_BALANCE ||
        feature == DC1394_FEATURE_TEMPERATURE || feature == DC1394_FEATURE_TRIGGER) {
        return DC1394_INVALID_FEATURE;
    }
    if (!call.live()) {
        return DC1394_FAILURE;
    }
    Device& d = *call.h->device;
    if (d.featureSetup(feature) != nullptr) {
        d.features[feature].value = value & 0xFFFu;
    }
    return DC1394_SUCCESS;
}

dc1394error_t dc1394_feature_get_value(dc1394camera_t* camera, dc1394feature_t feature,
                                       uint32_t* value) {
    Call call("dc1394_feature_get_value", camera);
    if (!validFeature(feature) || feature == DC1394_FEATURE_WHITE_BALANCE ||
        feature == DC1394_FEATURE_TEMPERATURE || feature == DC1394_FEATURE_TRIGGER) {
        return DC1394_INVALID_FEATURE;
    }
    if (!call.live()) {
        return DC1394_FAILURE;
    }
    *value = call.h->device->features[feature].value;
    return DC1394_SUCCESS;
}

dc1394error_t dc1394_feature_whitebalance_set_value(dc1394camera_t* camera, uint32_t u_b_value,
                                                    uint32_t v_r_value) {
    Call call("dc1394_feature_whitebalance_set_value", camera);
    if (!call.live()) {
        return DC1394_FAILURE;
    }
    Device& d = *call.h->device;
    if (d.featureSetup(DC1394_FEATURE_WHITE_BALANCE) != nullptr) {
        d.features[DC1394_FEATURE_WHITE_BALANCE].value = u_b_value & 0xFFFu;
        d.features[DC1394_FEATURE_WHITE_BALANCE].value2 = v_r_value & 0xFFFu;
    }
    return DC1394_SUCCESS;
}

dc1394error_t dc1394_feature_whitebalance_get_value(dc1394camera_t* camera, uint32_t* u_b_value,
                                                    uint32_t* v_r_value) {
    Call call("dc1394_feature_whitebalance_get_value", camera);
    if (!call.live()) {
        return DC1394_FAILURE;
    }
    const FeatureState& f = call.h->device->features[DC1394_FEATURE_WHITE_BALANCE];
    *u_b_value = f.value;
    *v_r_value = f.value2;
    return DC1394_SUCCESS;
}
