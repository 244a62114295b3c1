// C1394Camera for GenICam cameras (GigE Vision, USB3 Vision) through Aravis 0.8.
//
// Bring-up: the camera (CheckLink / InitCamera) and what it can deliver, read once; binning,
// region and pixel format (SetVideoMode) and the frame rate (SetVideoFrameRate); then for GigE
// Vision the packet size, a stream with packet resend on, a ring of buffers and continuous
// acquisition (StartImageAcquisition). Tear-down is the reverse.
//
// A camera that stops answering costs GVCP time-outs of seconds on every command, so a lost
// camera is not stopped nor released: its objects are kept until the process ends. A lost GigE
// Vision camera is watched for from a thread of its own and, once it answers again, opened and
// set up anew, so that frames flow again without a restart.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arv.h>

#include "driver/1394Camera.h"
#include "driver/aravis/controls.h"
#include "driver/aravis/genicam_control.h"
#include "driver/aravis/geometry.h"
#include "driver/aravis/pixel.h"
#include "driver/dcam_table.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kBuffers = 8;
constexpr std::uint16_t kGvcpPort = 3956;

std::atomic<std::uint64_t> gLastFrameId{0};
// Acquisitions that gave the camera module no frame: what the user saw as failures.
std::atomic<std::uint64_t> gNoFrame{0};
std::mutex gStatsMutex;
genicam::StreamStats gStats; // of the streams already released or left behind

// Objects of a camera that stopped answering, and the flags its threads may still write: kept,
// reachable, until the process ends.
std::mutex gKeptMutex;
std::vector<GObject*>& keptObjects() {
    static auto* objects = new std::vector<GObject*>;
    return *objects;
}

void keepUntilExit(gpointer object) {
    if (object != nullptr) {
        std::lock_guard<std::mutex> lock(gKeptMutex);
        keptObjects().push_back(G_OBJECT(object));
    }
}

bool anyCameraKept() {
    std::lock_guard<std::mutex> lock(gKeptMutex);
    return !keptObjects().empty();
}

// A flag that threads of a camera left behind may still write; never freed, always reachable.
std::atomic<bool>* newLastingFlag() {
    static auto* flags = new std::vector<std::atomic<bool>*>;
    std::lock_guard<std::mutex> lock(gKeptMutex);
    flags->push_back(new std::atomic<bool>(false));
    return flags->back();
}

// The stream whose counts streamStats() adds to those of gStats.
ArvStream* gCurrentStream = nullptr;

std::string errorText(GError* error) {
    return error != nullptr && error->message != nullptr ? error->message : "unknown error";
}

bool isIPv4(const std::string& text) {
    in_addr a{};
    return inet_pton(AF_INET, text.c_str(), &a) == 1;
}

// One GVCP command sent to the camera at address (its own address, never a broadcast) and its
// answer, read into ack: the answer's length, or -1 when the camera does not answer within
// timeout.
ssize_t gvcpExchange(const std::string& address, const unsigned char* cmd, std::size_t cmdSize,
                     unsigned char* ack, std::size_t ackSize, milliseconds timeout) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kGvcpPort);
    ssize_t got = -1;
    if (inet_pton(AF_INET, address.c_str(), &to.sin_addr) == 1 &&
        sendto(fd, cmd, cmdSize, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
            static_cast<ssize_t>(cmdSize)) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(timeout.count())) > 0) {
            got = recv(fd, ack, ackSize, 0);
        }
    }
    close(fd);
    return got;
}

// Whether the GigE Vision camera at address answers a discovery command within timeout: a cheap
// check before opening it costs GVCP time-outs.
bool gvcpAnswers(const std::string& address, milliseconds timeout) {
    // Key 0x42, flag "acknowledge", DISCOVERY_CMD (2), no payload, request id 1.
    const unsigned char cmd[8] = {0x42, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01};
    unsigned char ack[600];
    return gvcpExchange(address, cmd, sizeof cmd, ack, sizeof ack, timeout) >= 8 &&
           ack[2] == 0x00 && ack[3] == 0x03; // DISCOVERY_ACK
}

// Whether another program controls the GigE Vision camera at address: its Control Channel
// Privilege register (0x0A00), read with one GVCP READREG command, is not 0. Reading needs no
// control; false when the camera does not answer within timeout.
bool controlledElsewhere(const std::string& address, milliseconds timeout) {
    // Key 0x42, flag "acknowledge", READREG_CMD (0x0080), 4 bytes, request id 1; address.
    const unsigned char cmd[12] = {0x42, 0x01, 0x00, 0x80, 0x00, 0x04,
                                   0x00, 0x01, 0x00, 0x00, 0x0A, 0x00};
    unsigned char ack[64];
    // READREG_ACK (0x0081) with status 0 and the register's value.
    return gvcpExchange(address, cmd, sizeof cmd, ack, sizeof ack, timeout) >= 12 && ack[0] == 0 &&
           ack[1] == 0 && ack[2] == 0x00 && ack[3] == 0x81 &&
           (ack[8] | ack[9] | ack[10] | ack[11]) != 0;
}

// One opened camera with its stream.
struct Link {
    ArvCamera* camera = nullptr;
    ArvStream* stream = nullptr;
    bool acquiring = false;
    // Set from Aravis's heartbeat thread when the camera says another host controls it (it
    // restarted). Never freed: a camera left behind may still signal into it.
    std::atomic<bool>* controlLost = nullptr;

    static void onControlLost(ArvDevice*, gpointer flag) {
        static_cast<std::atomic<bool>*>(flag)->store(true);
    }

    bool lostControl() const { return controlLost != nullptr && controlLost->load(); }

    void watchControl() {
        controlLost = newLastingFlag();
        ArvDevice* device = arv_camera_get_device(camera);
        if (device != nullptr && arv_camera_is_gv_device(camera)) {
            g_signal_connect(device, "control-lost", G_CALLBACK(onControlLost), controlLost);
        }
    }
};

void addStats(ArvStream* stream, genicam::StreamStats& to) {
    guint64 completed = 0, failed = 0, underruns = 0;
    arv_stream_get_statistics(stream, &completed, &failed, &underruns);
    to.completed += completed;
    to.failed += failed;
    to.underruns += underruns;
    if (ARV_IS_GV_STREAM(stream)) {
        to.resendRequests += arv_stream_get_info_uint64_by_name(stream, "n_resend_requests");
        to.resentPackets += arv_stream_get_info_uint64_by_name(stream, "n_resent_packets");
        to.missingPackets += arv_stream_get_info_uint64_by_name(stream, "n_missing_packets");
    }
}

// A stream that is done with: its counts go to gStats.
void retireStream(ArvStream* stream) {
    if (stream == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(gStatsMutex);
    addStats(stream, gStats);
    if (gCurrentStream == stream) {
        gCurrentStream = nullptr;
    }
}

void setCurrentStream(ArvStream* stream) {
    std::lock_guard<std::mutex> lock(gStatsMutex);
    gCurrentStream = stream;
}

// Takes the stream's buffers as they are filled, from a thread of its own, keeping only the
// newest complete one and giving every other back at once: a consumer that is slow or stalls
// (a busy machine, a model that takes long on a frame) never leaves the stream without a free
// buffer, so the camera's frames are not dropped for want of one (underruns).
class Drain {
public:
    explicit Drain(ArvStream* stream) : stream_(stream), thread_([this] { run(); }) {}
    ~Drain() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        thread_.join();
        if (latest_ != nullptr) {
            arv_stream_push_buffer(stream_, latest_);
        }
    }
    Drain(const Drain&) = delete;
    Drain& operator=(const Drain&) = delete;

    // The newest complete buffer, waiting up to timeout for one; nullptr when none came. The
    // caller gives it back with arv_stream_push_buffer.
    // An incomplete buffer that comes meanwhile ends the wait too, with nullptr.
    ArvBuffer* take(std::chrono::microseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        const long incomplete = incomplete_;
        cv_.wait_for(lock, timeout,
                     [&] { return latest_ != nullptr || incomplete_ != incomplete; });
        ArvBuffer* b = latest_;
        latest_ = nullptr;
        return b;
    }

    // Buffers of any status seen so far, and when the last came.
    std::uint64_t seen(Clock::time_point* last = nullptr) const {
        std::lock_guard<std::mutex> lock(mutex_);
        if (last != nullptr) {
            *last = last_;
        }
        return seen_;
    }
    // Waits up to timeout for a buffer of any status after the count given.
    bool waitBeyond(std::uint64_t count, std::chrono::microseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] { return seen_ > count; });
    }
    // Incomplete buffers so far, and the status of the last one.
    long incomplete(int* status) const {
        std::lock_guard<std::mutex> lock(mutex_);
        *status = lastBadStatus_;
        return incomplete_;
    }

private:
    void run() {
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (stop_) {
                    return;
                }
            }
            ArvBuffer* b = arv_stream_timeout_pop_buffer(stream_, 20000);
            if (b == nullptr) {
                continue;
            }
            ArvBuffer* back = b;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ++seen_;
                last_ = Clock::now();
                if (arv_buffer_get_status(b) == ARV_BUFFER_STATUS_SUCCESS) {
                    back = latest_;
                    latest_ = b;
                } else {
                    ++incomplete_;
                    lastBadStatus_ = static_cast<int>(arv_buffer_get_status(b));
                }
            }
            if (back != nullptr) {
                arv_stream_push_buffer(stream_, back);
            }
            cv_.notify_all();
        }
    }

    ArvStream* stream_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    ArvBuffer* latest_ = nullptr;
    std::uint64_t seen_ = 0;
    Clock::time_point last_{};
    long incomplete_ = 0;
    int lastBadStatus_ = 0;
    bool stop_ = false;
    std::thread thread_; // last: started once the rest is in place
};

// The camera that featureValue reads: the one the current C1394Camera has open.
std::mutex gOpenMutex;
ArvCamera* gOpenCamera = nullptr;

void setOpenCamera(ArvCamera* camera) {
    std::lock_guard<std::mutex> lock(gOpenMutex);
    gOpenCamera = camera;
}

bool hasFeature(ArvCamera* c, const char* name) {
    GError* e = nullptr;
    const bool has = arv_camera_is_feature_available(c, name, &e) && e == nullptr;
    g_clear_error(&e);
    return has;
}

std::string number(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// Sets a float feature within the camera's bounds; false with the reason.
bool setBoundedFloat(ArvCamera* c, const char* name, double value, const char* unit,
                     std::string* why) {
    GError* e = nullptr;
    double mn = 0.0, mx = 0.0;
    arv_camera_get_float_bounds(c, name, &mn, &mx, &e);
    if (e == nullptr && (value < mn || value > mx)) {
        *why = std::string(name) + " " + number(value) + " is outside the camera's " + number(mn) +
               " to " + number(mx) + unit;
        return false;
    }
    g_clear_error(&e);
    arv_camera_set_float(c, name, value, &e);
    if (e != nullptr) {
        *why = std::string("cannot set ") + name + " to " + number(value) + ": " + errorText(e);
        g_clear_error(&e);
        return false;
    }
    return true;
}

bool setString(ArvCamera* c, const char* name, const char* value, std::string* why) {
    GError* e = nullptr;
    arv_camera_set_string(c, name, value, &e);
    if (e != nullptr) {
        *why = std::string("cannot set ") + name + " to " + value + ": " + errorText(e);
        g_clear_error(&e);
        return false;
    }
    return true;
}

// An automatic mode (auto) or a value with the automatic mode off, for exposure and gain.
bool applyAutoOrValue(ArvCamera* c, bool isAuto, double value, const char* autoName,
                      const std::vector<const char*>& valueNames, const char* unit,
                      const char* hint, std::string* why) {
    if (isAuto) {
        if (!hasFeature(c, autoName)) {
            *why = std::string("has no ") + autoName + " feature, so no automatic setting";
            return false;
        }
        return setString(c, autoName, "Continuous", why);
    }
    const char* name = nullptr;
    for (const char* n : valueNames) {
        if (name == nullptr && hasFeature(c, n)) {
            name = n;
        }
    }
    if (name == nullptr) {
        *why = std::string("has no ") + valueNames[0] + " feature" + hint;
        return false;
    }
    if (hasFeature(c, autoName) && !setString(c, autoName, "Off", why)) {
        return false;
    }
    return setBoundedFloat(c, name, value, unit, why);
}

// The controls given on the command line, applied right before the camera streams.
bool applyControls(ArvCamera* c, const std::string& who) {
    const genicam::Controls& k = genicam::controls();
    std::string why;
    bool ok = true;
    if (!k.triggerGiven() && hasFeature(c, "TriggerMode")) {
        GError* e = nullptr;
        arv_camera_clear_triggers(c, &e);
        if (e != nullptr) {
            why = "cannot turn its triggers off (TriggerMode=Off): " + errorText(e);
            g_clear_error(&e);
            ok = false;
        }
    }
    ArvDevice* device = arv_camera_get_device(c);
    for (const auto& f : k.features) {
        if (!ok) {
            break;
        }
        ArvGcNode* node = arv_device_get_feature(device, f.first.c_str());
        if (node == nullptr || !ARV_IS_GC_FEATURE_NODE(node)) {
            why = "has no feature " + f.first;
            ok = false;
            break;
        }
        GError* e = nullptr;
        if (ARV_IS_GC_COMMAND(node)) {
            arv_gc_command_execute(ARV_GC_COMMAND(node), &e);
        } else {
            arv_gc_feature_node_set_value_from_string(ARV_GC_FEATURE_NODE(node), f.second.c_str(),
                                                      &e);
        }
        if (e != nullptr) {
            why = "cannot set " + f.first + " to '" + f.second + "': " + errorText(e);
            g_clear_error(&e);
            ok = false;
        }
    }
    if (ok && k.exposureGiven) {
        ok = applyAutoOrValue(c, k.exposureAuto, k.exposureUs, "ExposureAuto",
                              {"ExposureTime", "ExposureTimeAbs"}, " microseconds",
                              " (nor ExposureTimeAbs)", &why);
    }
    if (ok && k.gainGiven) {
        ok = applyAutoOrValue(c, k.gainAuto, k.gainDb, "GainAuto", {"Gain"}, " dB",
                              hasFeature(c, "GainRaw")
                                  ? " in decibels (its GainRaw, in its own units, is set with "
                                    "--feature GainRaw=N)"
                                  : "",
                              &why);
    }
    if (!ok) {
        std::fprintf(stderr, "GenICam camera %s: %s\n", who.c_str(), why.c_str());
        std::fflush(stderr);
    }
    return ok;
}

// How the camera is to be set up, kept so that a camera that comes back gets the same.
struct Setup {
    genicam::ModePlan plan;
    bool haveRate = false;
    double fps = 0.0;
};

} // namespace

struct C1394Camera::Impl {
    bool triedOpen = false;
    bool saidControlledElsewhere = false; // before opening the camera
    int node = -1;
    Link link;
    std::string name;    // for messages: vendor, model, serial, address
    std::string address; // GigE Vision camera's IPv4 address, else empty
    genicam::Caps caps;
    bool capsRead = false;

    int format = -1;
    int mode = -1;
    int rate = -1;
    Setup setup;
    bool modeSet = false;

    bool haveFrame = false;
    genicam::Frame frame;
    Clock::time_point lastBuffer{}; // last buffer of any status from the stream
    bool lost = false;
    bool streamDelivered = false; // the current stream gave a buffer
    long incompleteSaid = 0;      // incomplete buffers already accounted for in messages
    std::unique_ptr<Drain> drain; // of the current stream while acquiring
    bool streamed = false;        // a stream was opened: statistics are printed at the end

    // The thread that waits for a lost camera to come back, and what it hands over.
    struct Rescue {
        std::mutex mutex;
        std::condition_variable cv;
        bool stop = false;
        bool done = false;
        bool ready = false;
        Link link;
    };
    std::shared_ptr<Rescue> rescue;

    ~Impl() {
        endRescue();
        releaseLink(true);
        if (streamed) {
            const genicam::StreamStats s = genicam::streamStats();
            std::fprintf(stderr,
                         "GenICam stream: %llu completed, %llu failed, %llu underruns, %llu "
                         "resend requests, %llu resent packets, %llu missing packets, %d "
                         "reconnections; %llu acquisitions got no frame\n",
                         static_cast<unsigned long long>(s.completed),
                         static_cast<unsigned long long>(s.failed),
                         static_cast<unsigned long long>(s.underruns),
                         static_cast<unsigned long long>(s.resendRequests),
                         static_cast<unsigned long long>(s.resentPackets),
                         static_cast<unsigned long long>(s.missingPackets), s.reconnects,
                         static_cast<unsigned long long>(s.noFrame));
            std::fflush(stderr);
        }
        if (!anyCameraKept()) {
            arv_shutdown();
        }
    }

    void say(const std::string& text) const {
        std::fprintf(stderr, "GenICam camera %s: %s\n", name.c_str(), text.c_str());
        std::fflush(stderr);
    }

    double framePeriodS() const {
        const double fps = setup.haveRate ? setup.fps : caps.currentRate;
        return fps > 0.0 ? 1.0 / fps : 0.1;
    }

    // No buffer for this long while acquiring: the camera is taken for lost.
    milliseconds lostAfter() const {
        return std::max(milliseconds(1000), milliseconds(static_cast<long>(5000 * framePeriodS())));
    }

    // ---- Opening ----

    static ArvCamera* openById(const char* id, std::string* why) {
        GError* error = nullptr;
        ArvCamera* cam = arv_camera_new(id, &error);
        if (cam == nullptr) {
            *why = errorText(error);
        }
        g_clear_error(&error);
        return cam;
    }

    // The camera named by BGR_GENICAM_DEVICE (an IPv4 address is opened directly, without
    // discovery; a device id, serial number or physical id is looked up in the device list),
    // else the index-th camera found.
    ArvCamera* openCamera(int index, std::string* why, std::string* wantedName) {
        const char* wanted = std::getenv("BGR_GENICAM_DEVICE");
        if (wanted != nullptr && *wanted != '\0') {
            *wantedName = wanted;
            if (index != 0) {
                *why = "BGR_GENICAM_DEVICE names one camera";
                return nullptr;
            }
            if (isIPv4(wanted)) {
                return openById(wanted, why);
            }
            arv_update_device_list();
            for (unsigned i = 0; i < arv_get_n_devices(); ++i) {
                for (const char* field :
                     {arv_get_device_id(i), arv_get_device_serial_nbr(i),
                      arv_get_device_physical_id(i), arv_get_device_address(i)}) {
                    if (field != nullptr && std::strcmp(field, wanted) == 0) {
                        *wantedName = arv_get_device_id(i);
                        return openById(arv_get_device_id(i), why);
                    }
                }
            }
            *why = std::string("no camera with id, serial or address '") + wanted + "'";
            return nullptr;
        }
        arv_update_device_list();
        if (index < 0 || static_cast<unsigned>(index) >= arv_get_n_devices()) {
            return nullptr;
        }
        *wantedName = arv_get_device_id(static_cast<unsigned>(index));
        return openById(wantedName->c_str(), why);
    }

    bool open(int index) {
        triedOpen = true;
        if (link.camera != nullptr && node == index) {
            return true;
        }
        endRescue();
        releaseLink(true);
        if (index < 0) {
            return false;
        }
        std::string why, wantedName;
        sayIfControlledElsewhere(index);
        ArvCamera* cam = openCamera(index, &why, &wantedName);
        if (cam == nullptr) {
            // A camera that is there but cannot be opened (permissions, another host in
            // control) is named with Aravis's reason; none found is said with what discovery
            // found, before the camera module's "No Link.".
            if (!why.empty()) {
                std::fprintf(stderr, "GenICam: cannot open camera %s: %s\n", wantedName.c_str(),
                             why.c_str());
            } else if (arv_get_n_devices() == 0) {
                std::fprintf(stderr, "GenICam: discovery found no camera (no GigE Vision answer "
                                     "on any interface, no USB3 Vision device)\n");
            } else {
                std::fprintf(stderr, "GenICam: discovery found %u cameras, none at index %d\n",
                             arv_get_n_devices(), index);
            }
            std::fflush(stderr);
            return false;
        }
        link = Link{};
        link.camera = cam;
        setOpenCamera(cam);
        link.watchControl();
        node = index;
        describe();
        readCaps();
        std::printf("GenICam camera: %s\n", name.c_str());
        std::fflush(stdout);
        return true;
    }

    // Whether this program controls the camera (opening it asked for control).
    bool controls() {
        if (link.camera == nullptr || !arv_camera_is_gv_device(link.camera)) {
            return true;
        }
        return arv_gv_device_is_controller(ARV_GV_DEVICE(arv_camera_get_device(link.camera)));
    }

    // Says at once, before opening it (which asks for control), that the camera is controlled
    // by another program: setting it up would otherwise fail only after GVCP time-outs.
    void sayIfControlledElsewhere(int index) {
        const char* wanted = std::getenv("BGR_GENICAM_DEVICE");
        std::string address;
        if (wanted != nullptr && *wanted != '\0') {
            if (isIPv4(wanted)) {
                address = wanted;
            }
        } else {
            arv_update_device_list();
            if (index >= 0 && static_cast<unsigned>(index) < arv_get_n_devices()) {
                const char* a = arv_get_device_address(static_cast<unsigned>(index));
                if (a != nullptr && isIPv4(a)) {
                    address = a;
                }
            }
        }
        saidControlledElsewhere =
            !address.empty() && controlledElsewhere(address, milliseconds(200));
        if (saidControlledElsewhere) {
            std::fprintf(stderr,
                         "GenICam camera at %s: controlled by another program (its control "
                         "channel privilege is taken); it can be read, but not set up or "
                         "streamed until that program ends\n",
                         address.c_str());
            std::fflush(stderr);
        }
    }

    void describe() {
        auto text = [](const char* s) { return std::string(s != nullptr ? s : "?"); };
        name = text(arv_camera_get_vendor_name(link.camera, nullptr)) + " " +
               text(arv_camera_get_model_name(link.camera, nullptr)) + " " +
               text(arv_camera_get_device_serial_number(link.camera, nullptr));
        address.clear();
        if (arv_camera_is_gv_device(link.camera)) {
            GSocketAddress* a =
                arv_gv_device_get_device_address(ARV_GV_DEVICE(arv_camera_get_device(link.camera)));
            if (a != nullptr && G_IS_INET_SOCKET_ADDRESS(a)) {
                gchar* ip = g_inet_address_to_string(
                    g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(a)));
                address = ip;
                g_free(ip);
            }
            name += " (GigE Vision, " + address + ")";
        } else if (arv_camera_is_uv_device(link.camera)) {
            name += " (USB3 Vision)";
        }
    }

    void readCaps() {
        ArvCamera* c = link.camera;
        genicam::Caps k;
        GError* e = nullptr;
        gint w = 0, h = 0;
        arv_camera_get_sensor_size(c, &w, &h, &e);
        if (e == nullptr) {
            k.sensorWidth = w;
            k.sensorHeight = h;
        }
        g_clear_error(&e);
        gint mn = 0, mx = 0;
        arv_camera_get_width_bounds(c, &mn, &mx, &e);
        k.width = {mn, mx, std::max(1, arv_camera_get_width_increment(c, nullptr))};
        g_clear_error(&e);
        arv_camera_get_height_bounds(c, &mn, &mx, &e);
        k.height = {mn, mx, std::max(1, arv_camera_get_height_increment(c, nullptr))};
        g_clear_error(&e);
        k.hasOffsets = arv_camera_is_region_offset_available(c, nullptr);
        if (k.hasOffsets) {
            k.offsetXInc = std::max(1, arv_camera_get_x_offset_increment(c, nullptr));
            k.offsetYInc = std::max(1, arv_camera_get_y_offset_increment(c, nullptr));
        }
        if (arv_camera_is_binning_available(c, nullptr)) {
            arv_camera_get_x_binning_bounds(c, &mn, &mx, nullptr);
            k.maxBinningX = std::max(1, mx);
            arv_camera_get_y_binning_bounds(c, &mn, &mx, nullptr);
            k.maxBinningY = std::max(1, mx);
        }
        guint n = 0;
        if (gint64* formats = arv_camera_dup_available_pixel_formats(c, &n, nullptr)) {
            for (guint i = 0; i < n; ++i) {
                k.pixelFormats.push_back(static_cast<std::uint32_t>(formats[i]));
            }
            g_free(formats);
        }
        if (arv_camera_is_frame_rate_available(c, nullptr)) {
            arv_camera_get_frame_rate_bounds(c, &k.minRate, &k.maxRate, &e);
            k.rateSettable = e == nullptr && k.maxRate > 0.0;
            g_clear_error(&e);
        }
        k.currentRate = arv_camera_get_frame_rate(c, &e);
        if (e != nullptr) {
            k.currentRate = 0.0;
        }
        g_clear_error(&e);
        caps = k;
        capsRead = true;
    }

    bool queryable() {
        if (link.camera == nullptr && !triedOpen) {
            open(0);
        }
        return link.camera != nullptr && capsRead;
    }

    // ---- Setting up ----

    // The pixel format named by BGR_GENICAM_PIXEL_FORMAT, 0 when none is named, or false (with
    // a message when say is true) when the name is not a format the driver converts.
    bool forcedFormat(std::uint32_t* format, bool sayWhy) const {
        *format = 0;
        const char* name = std::getenv("BGR_GENICAM_PIXEL_FORMAT");
        if (name == nullptr || *name == '\0') {
            return true;
        }
        if (!genicam::pixelFormatByName(name, format)) {
            if (sayWhy) {
                say(badForcedFormatText());
            }
            return false;
        }
        return true;
    }

    static std::string badForcedFormatText() {
        const char* name = std::getenv("BGR_GENICAM_PIXEL_FORMAT");
        return std::string("PixelFormat \"") + (name != nullptr ? name : "") +
               "\" (BGR_GENICAM_PIXEL_FORMAT) is not one this program converts (RGB8, BGR8, "
               "YUV422_8, YUV422_8_UYVY, BayerRG8, BayerBG8, BayerGR8, BayerGB8, Mono8)";
    }

    // Before any camera is open: once per process.
    static void sayBadForcedFormat() {
        static bool said = false;
        if (!said) {
            said = true;
            std::fprintf(stderr, "GenICam: %s\n", badForcedFormatText().c_str());
            std::fflush(stderr);
        }
    }

    // The plan of a DCAM mode; withForced false ignores BGR_GENICAM_PIXEL_FORMAT (a format is
    // accepted for its sizes; the pixel format is the mode's matter).
    bool plan(const dcam_table::ModeRow& row, genicam::ModePlan* out, bool sayWhy,
              bool withForced = true) const {
        std::uint32_t forced = 0;
        if (withForced && !forcedFormat(&forced, sayWhy)) {
            return false;
        }
        const bool grey = row.colour == MONO8 || row.colour == MONO16;
        if (genicam::planMode(caps, row.width, row.height, grey, forced, out)) {
            return true;
        }
        if (sayWhy) {
            std::string offered;
            for (std::uint32_t f : caps.pixelFormats) {
                offered += (offered.empty() ? "" : ", ") + genicam::pixelFormatName(f);
            }
            char text[400];
            if (forced != 0 && std::find(caps.pixelFormats.begin(), caps.pixelFormats.end(),
                                         forced) == caps.pixelFormats.end()) {
                std::snprintf(text, sizeof text, "PixelFormat \"%s\" is not offered (offered: %s)",
                              genicam::pixelFormatName(forced).c_str(), offered.c_str());
            } else {
                std::snprintf(text, sizeof text,
                              "cannot make %d x %d: Width %lld to %lld step %lld, Height %lld to "
                              "%lld step %lld, sensor %d x %d, pixel formats %s",
                              row.width, row.height, static_cast<long long>(caps.width.min),
                              static_cast<long long>(caps.width.max),
                              static_cast<long long>(caps.width.inc),
                              static_cast<long long>(caps.height.min),
                              static_cast<long long>(caps.height.max),
                              static_cast<long long>(caps.height.inc), caps.sensorWidth,
                              caps.sensorHeight, offered.empty() ? "none" : offered.c_str());
            }
            say(text);
        }
        return false;
    }

    // Writes one integer feature and reads it back; false, with a message, when that fails.
    static bool setInt(ArvCamera* c, const std::string& who, const char* feature,
                       std::int64_t value) {
        GError* e = nullptr;
        arv_camera_set_integer(c, feature, value, &e);
        std::int64_t got = e == nullptr ? arv_camera_get_integer(c, feature, &e) : -1;
        if (e != nullptr || got != value) {
            std::fprintf(stderr, "GenICam camera %s: cannot set %s to %lld: %s\n", who.c_str(),
                         feature, static_cast<long long>(value),
                         e != nullptr ? errorText(e).c_str()
                                      : ("it reads " + std::to_string(got)).c_str());
            std::fflush(stderr);
            g_clear_error(&e);
            return false;
        }
        return true;
    }

    static bool applyMode(ArvCamera* c, const std::string& who, const genicam::Caps& k,
                          const genicam::ModePlan& p) {
        if (k.maxBinningX > 1 || k.maxBinningY > 1) {
            if (!setInt(c, who, "BinningHorizontal", p.binning) ||
                !setInt(c, who, "BinningVertical", p.binning)) {
                return false;
            }
        }
        // Offsets to 0 first, so that the new size fits whatever the old offsets were.
        if (k.hasOffsets && (!setInt(c, who, "OffsetX", 0) || !setInt(c, who, "OffsetY", 0))) {
            return false;
        }
        if (!setInt(c, who, "Width", p.width) || !setInt(c, who, "Height", p.height)) {
            return false;
        }
        if (k.hasOffsets &&
            (!setInt(c, who, "OffsetX", p.offsetX) || !setInt(c, who, "OffsetY", p.offsetY))) {
            return false;
        }
        GError* e = nullptr;
        arv_camera_set_pixel_format(c, p.pixelFormat, &e);
        const std::uint32_t got =
            e == nullptr ? static_cast<std::uint32_t>(arv_camera_get_pixel_format(c, &e)) : 0;
        if (e != nullptr || got != p.pixelFormat) {
            std::fprintf(stderr, "GenICam camera %s: cannot set PixelFormat to %s: %s\n",
                         who.c_str(), genicam::pixelFormatName(p.pixelFormat).c_str(),
                         e != nullptr ? errorText(e).c_str()
                                      : ("it reads " + genicam::pixelFormatName(got)).c_str());
            std::fflush(stderr);
            g_clear_error(&e);
            return false;
        }
        return true;
    }

    static bool applyRate(ArvCamera* c, const std::string& who, const genicam::Caps& k,
                          double fps) {
        if (!k.rateSettable) {
            return genicam::offersRate(k, fps);
        }
        GError* e = nullptr;
        arv_camera_set_frame_rate(c, fps, &e);
        const double got = e == nullptr ? arv_camera_get_frame_rate(c, &e) : 0.0;
        if (e != nullptr || got < fps * 0.99 || got > fps * 1.01) {
            std::fprintf(stderr, "GenICam camera %s: cannot set AcquisitionFrameRate to %.3f: %s\n",
                         who.c_str(), fps,
                         e != nullptr ? errorText(e).c_str()
                                      : ("it reads " + std::to_string(got)).c_str());
            std::fflush(stderr);
            g_clear_error(&e);
            return false;
        }
        return true;
    }

    // Packet size, a stream with its ring of buffers, continuous acquisition.
    static bool startStream(Link& l, const std::string& who) {
        GError* e = nullptr;
        if (arv_camera_is_gv_device(l.camera)) {
            arv_camera_gv_auto_packet_size(l.camera, &e);
            if (e != nullptr) {
                std::fprintf(stderr,
                             "GenICam camera %s: packet size not negotiated (%s); keeping %u\n",
                             who.c_str(), errorText(e).c_str(),
                             arv_camera_gv_get_packet_size(l.camera, nullptr));
                g_clear_error(&e);
            }
        }
        l.stream = arv_camera_create_stream(l.camera, nullptr, nullptr, &e);
        if (l.stream == nullptr) {
            std::fprintf(stderr, "GenICam camera %s: cannot open a stream: %s\n", who.c_str(),
                         errorText(e).c_str());
            std::fflush(stderr);
            g_clear_error(&e);
            return false;
        }
        if (ARV_IS_GV_STREAM(l.stream)) {
            g_object_set(l.stream, "packet-resend", ARV_GV_STREAM_PACKET_RESEND_ALWAYS, nullptr);
        }
        const guint payload = arv_camera_get_payload(l.camera, &e);
        g_clear_error(&e);
        for (int i = 0; i < kBuffers && payload > 0; ++i) {
            arv_stream_push_buffer(l.stream, arv_buffer_new_allocate(payload));
        }
        arv_camera_set_acquisition_mode(l.camera, ARV_ACQUISITION_MODE_CONTINUOUS, &e);
        g_clear_error(&e);
        arv_camera_start_acquisition(l.camera, &e);
        if (e != nullptr) {
            std::fprintf(stderr, "GenICam camera %s: cannot start the acquisition: %s\n",
                         who.c_str(), errorText(e).c_str());
            std::fflush(stderr);
            g_clear_error(&e);
            retireStream(l.stream);
            g_clear_object(&l.stream);
            return false;
        }
        l.acquiring = true;
        return true;
    }

    // ---- Tear-down ----

    // Whether the camera still answers: for GigE Vision a GVCP answer to a discovery sent to
    // its address, else a fresh buffer within two frame periods while acquiring.
    bool answers() {
        if (link.lostControl()) {
            return false;
        }
        if (!address.empty()) {
            return gvcpAnswers(address, milliseconds(200));
        }
        if (!link.acquiring || link.stream == nullptr || drain == nullptr) {
            return true;
        }
        // Only a buffer that arrives now shows the camera is there.
        const auto wait = std::min(milliseconds(500),
                                   milliseconds(50 + static_cast<long>(2000 * framePeriodS())));
        return drain->waitBeyond(drain->seen(), wait);
    }

    void startDrain() {
        drain.reset();
        incompleteSaid = 0;
        if (link.stream != nullptr) {
            drain = std::make_unique<Drain>(link.stream);
        }
    }

    void stopStream() {
        if (link.stream == nullptr) {
            return;
        }
        if (lost || !answers()) {
            abandonLink();
            return;
        }
        drain.reset();
        if (link.acquiring) {
            arv_camera_stop_acquisition(link.camera, nullptr);
            link.acquiring = false;
        }
        retireStream(link.stream);
        g_clear_object(&link.stream);
    }

    // Leaves a camera that does not answer as it is: stopping or releasing it would wait for
    // its time-outs.
    void abandonLink() {
        if (link.camera == nullptr) {
            return;
        }
        say("does not answer; left without stopping it");
        drain.reset();
        retireStream(link.stream);
        keepUntilExit(link.stream);
        keepUntilExit(link.camera);
        link = Link{};
        modeSet = false;
    }

    void releaseLink(bool forget) {
        setOpenCamera(nullptr);
        stopStream();
        if (link.camera != nullptr) {
            g_clear_object(&link.camera);
        }
        if (forget) {
            node = -1;
            capsRead = false;
            format = mode = rate = -1;
            modeSet = false;
            haveFrame = false;
        }
    }

    // ---- A lost camera coming back ----

    void startRescue() {
        if (rescue != nullptr || address.empty()) {
            return;
        }
        rescue = std::make_shared<Rescue>();
        std::thread([r = rescue, addr = address, who = name, k = caps, s = setup]() mutable {
            Link l;
            bool ok = false;
            while (!ok) {
                {
                    std::unique_lock<std::mutex> lock(r->mutex);
                    if (r->cv.wait_for(lock, milliseconds(250), [&] { return r->stop; })) {
                        break;
                    }
                }
                if (!gvcpAnswers(addr, milliseconds(100))) {
                    continue;
                }
                std::string why;
                l = Link{};
                l.camera = openById(addr.c_str(), &why);
                if (l.camera == nullptr) {
                    continue;
                }
                if (!arv_gv_device_is_controller(ARV_GV_DEVICE(arv_camera_get_device(l.camera)))) {
                    g_clear_object(&l.camera); // another program took it meanwhile
                    continue;
                }
                l.watchControl();
                ok = applyMode(l.camera, who, k, s.plan) &&
                     (!s.haveRate || applyRate(l.camera, who, k, s.fps)) &&
                     applyControls(l.camera, who) && startStream(l, who);
                if (!ok) {
                    if (l.stream != nullptr) {
                        g_clear_object(&l.stream);
                    }
                    g_clear_object(&l.camera);
                }
            }
            std::lock_guard<std::mutex> lock(r->mutex);
            if (ok && !r->stop) {
                r->link = l;
                r->ready = true;
            } else if (ok) {
                // Stopped while the camera was being set up: leave it to process end.
                keepUntilExit(l.stream);
                keepUntilExit(l.camera);
            }
            r->done = true;
            r->cv.notify_all();
        }).detach();
    }

    // Takes the camera from the rescue thread once it is back.
    void takeRescued() {
        if (rescue == nullptr) {
            return;
        }
        const std::shared_ptr<Rescue> r = rescue;
        std::lock_guard<std::mutex> lock(r->mutex);
        if (!r->ready) {
            return;
        }
        link = r->link;
        setOpenCamera(link.camera);
        r->ready = false;
        r->link = Link{};
        lost = false;
        lastBuffer = Clock::now();
        streamDelivered = false;
        setCurrentStream(link.stream);
        startDrain();
        {
            std::lock_guard<std::mutex> slock(gStatsMutex);
            ++gStats.reconnects;
        }
        say("answers again; streaming");
        rescue.reset();
    }

    // Stops the rescue thread; waits for it briefly, then leaves it to end on its own.
    void endRescue() {
        if (rescue == nullptr) {
            return;
        }
        std::shared_ptr<Rescue> r = std::move(rescue);
        std::unique_lock<std::mutex> lock(r->mutex);
        r->stop = true;
        r->cv.notify_all();
        r->cv.wait_for(lock, milliseconds(300), [&] { return r->done; });
        if (r->ready) {
            keepUntilExit(r->link.stream);
            keepUntilExit(r->link.camera);
            r->ready = false;
        }
    }

    void markLost() {
        if (lost) {
            return;
        }
        lost = true;
        say("no frame for " + std::to_string(lostAfter().count()) +
            " ms; waiting for it to answer again");
        // The stream and camera stay where they are (stopping them would wait for time-outs).
        drain.reset();
        retireStream(link.stream);
        keepUntilExit(link.stream);
        keepUntilExit(link.camera);
        link = Link{};
        startRescue();
    }

    // ---- Frames ----

    int acquire() {
        takeRescued();
        if (lost) {
            std::this_thread::sleep_for(std::min(milliseconds(100), lostAfter()));
            return 1;
        }
        if (!link.acquiring || link.stream == nullptr || drain == nullptr) {
            return 1;
        }
        if (link.lostControl()) {
            markLost();
            return 1;
        }
        // Three frame periods (at least 100 ms); the first frame of a stream may take longer.
        const double period = framePeriodS();
        long timeout = std::clamp(static_cast<long>(3e6 * period), 100000L, 2000000L);
        if (!streamDelivered) {
            timeout = std::max(timeout, 1000000L);
        }
        int status = 0;
        const long incomplete = drain->incomplete(&status);
        for (; incompleteSaid < incomplete; ++incompleteSaid) {
            if (incompleteSaid % 100 == 0) {
                say("incomplete frame (buffer status " + std::to_string(status) + "; " +
                    std::to_string(incompleteSaid + 1) + " so far)");
            }
        }
        ArvBuffer* best = drain->take(std::chrono::microseconds(timeout));
        Clock::time_point last{};
        if (drain->seen(&last) > 0 && last > lastBuffer) {
            streamDelivered = true;
            lastBuffer = last;
        }
        if (best == nullptr) {
            if (Clock::now() - lastBuffer > lostAfter()) {
                markLost();
            }
            return 1;
        }
        size_t size = 0;
        const auto* data =
            static_cast<const unsigned char*>(arv_buffer_get_image_data(best, &size));
        const int w = arv_buffer_get_image_width(best);
        const int h = arv_buffer_get_image_height(best);
        const auto pf = static_cast<std::uint32_t>(arv_buffer_get_image_pixel_format(best));
        const bool ok = data != nullptr && size >= genicam::frameBytes(pf, w, h) &&
                        genicam::frameBytes(pf, w, h) > 0;
        if (ok) {
            frame.data.assign(data, data + genicam::frameBytes(pf, w, h));
            frame.width = w;
            frame.height = h;
            frame.pixelFormat = pf;
            haveFrame = true;
            gLastFrameId.store(arv_buffer_get_frame_id(best));
        }
        arv_stream_push_buffer(link.stream, best);
        return ok ? 0 : 1;
    }
};

namespace genicam {

std::string featureValue(const char* name) {
    std::lock_guard<std::mutex> lock(gOpenMutex);
    if (gOpenCamera == nullptr) {
        return {};
    }
    ArvGcNode* node = arv_device_get_feature(arv_camera_get_device(gOpenCamera), name);
    if (node == nullptr || !ARV_IS_GC_FEATURE_NODE(node)) {
        return {};
    }
    GError* e = nullptr;
    const char* v = arv_gc_feature_node_get_value_as_string(ARV_GC_FEATURE_NODE(node), &e);
    const std::string text = e == nullptr && v != nullptr ? v : "";
    g_clear_error(&e);
    return text;
}

std::uint64_t lastFrameId() {
    return gLastFrameId.load();
}

} // namespace genicam

C1394Camera::C1394Camera() : impl_(std::make_unique<Impl>()) {}

C1394Camera::~C1394Camera() = default;

int C1394Camera::CheckLink() {
    if (impl_->link.camera != nullptr || impl_->lost) {
        return 0;
    }
    // A pixel format this program cannot take is the user's setting, not the camera's fault:
    // said, and no camera is opened.
    std::uint32_t forced = 0;
    if (!impl_->forcedFormat(&forced, false)) {
        impl_->sayBadForcedFormat();
        impl_->triedOpen = true;
        return 1;
    }
    return impl_->open(0) ? 0 : 1;
}

int C1394Camera::InitCamera(int node) {
    Impl& d = *impl_;
    if (!d.open(node)) {
        return 1;
    }
    // Setting the camera up needs control of it; the mode report only reads. GVCP grants
    // control to one program at a time and refuses it to any other at once, so this is said
    // here instead of after a register write's time-outs.
    if (!d.controls()) {
        if (!d.saidControlledElsewhere) {
            d.say("is controlled by another program (GVCP refused this program control "
                  "access); only one program at a time can set up and stream a GigE Vision "
                  "camera");
        }
        // Released at process end only: giving back a control it never had would cost the
        // camera's time-outs again.
        keepUntilExit(d.link.camera);
        d.link = Link{};
        d.node = -1;
        return 1;
    }
    // Back to the start state: no stream, nothing configured.
    d.stopStream();
    if (d.link.camera == nullptr) {
        return 1;
    }
    d.format = d.mode = d.rate = -1;
    d.modeSet = false;
    d.setup = Setup{};
    d.haveFrame = false;
    return 0;
}

int C1394Camera::SetVideoFormat(unsigned long format) {
    Impl& d = *impl_;
    if (d.link.camera == nullptr || d.link.acquiring) {
        return 1;
    }
    // A format is accepted when the camera offers at least one of its modes.
    for (const dcam_table::ModeRow& row : dcam_table::kModes) {
        genicam::ModePlan p;
        if (static_cast<unsigned long>(row.format) == format && d.plan(row, &p, false, false)) {
            d.format = static_cast<int>(format);
            d.mode = d.rate = -1;
            return 0;
        }
    }
    return 1;
}

int C1394Camera::SetVideoMode(unsigned long mode) {
    Impl& d = *impl_;
    if (d.link.camera == nullptr || d.link.acquiring || d.format < 0) {
        return 1;
    }
    const dcam_table::ModeRow* row =
        dcam_table::findMode(static_cast<unsigned long>(d.format), mode);
    genicam::ModePlan p;
    if (row == nullptr || !d.plan(*row, &p, true) ||
        !Impl::applyMode(d.link.camera, d.name, d.caps, p)) {
        return 1;
    }
    d.setup.plan = p;
    d.setup.haveRate = false;
    d.modeSet = true;
    d.mode = static_cast<int>(mode);
    d.rate = -1;
    return 0;
}

int C1394Camera::SetVideoFrameRate(unsigned long rate) {
    Impl& d = *impl_;
    if (d.link.camera == nullptr || d.link.acquiring || !d.modeSet ||
        rate >= dcam_table::kRateCount) {
        return 1;
    }
    const double fps = dcam_table::kRates[rate].fps;
    if (!genicam::offersRate(d.caps, fps)) {
        char text[200];
        std::snprintf(text, sizeof text,
                      d.caps.rateSettable ? "AcquisitionFrameRate %.3f is outside %.3f to %.3f"
                                          : "runs at a fixed %.3f frames per second, not %.3f",
                      d.caps.rateSettable ? fps : d.caps.currentRate,
                      d.caps.rateSettable ? d.caps.minRate : fps, d.caps.maxRate);
        d.say(text);
        return 1;
    }
    if (!Impl::applyRate(d.link.camera, d.name, d.caps, fps)) {
        return 1;
    }
    d.setup.haveRate = true;
    d.setup.fps = fps;
    d.rate = static_cast<int>(rate);
    return 0;
}

int C1394Camera::StartImageAcquisition() {
    Impl& d = *impl_;
    if (d.link.camera == nullptr || d.rate < 0) {
        return 1;
    }
    if (d.link.acquiring) {
        return 0;
    }
    if (!applyControls(d.link.camera, d.name) || !Impl::startStream(d.link, d.name)) {
        return 1;
    }
    d.streamed = true;
    d.streamDelivered = false;
    d.lastBuffer = Clock::now();
    setCurrentStream(d.link.stream);
    d.startDrain();
    return 0;
}

int C1394Camera::AcquireImage() {
    const int result = impl_->acquire();
    if (result != 0) {
        ++gNoFrame;
    }
    return result;
}

int C1394Camera::getRGB(unsigned char* buffer, unsigned long length) {
    if (!impl_->haveFrame) {
        return 1;
    }
    const int result = genicam::toRgb(impl_->frame, buffer, length);
    if (result != 0) {
        ++gNoFrame;
    }
    return result;
}

int C1394Camera::StopImageCapture() {
    Impl& d = *impl_;
    if (d.link.camera == nullptr && !d.lost) {
        return 1;
    }
    d.endRescue();
    d.stopStream();
    d.lost = false;
    return 0;
}

int C1394Camera::GetVideoFormat() {
    return impl_->format;
}

int C1394Camera::GetVideoMode() {
    return impl_->mode;
}

int C1394Camera::HasVideoMode(unsigned long format, unsigned long mode) {
    const dcam_table::ModeRow* row = dcam_table::findMode(format, mode);
    genicam::ModePlan p;
    if (row == nullptr || !impl_->queryable()) {
        return 0;
    }
    return impl_->plan(*row, &p, false) ? 1 : 0;
}

int C1394Camera::HasVideoFrameRate(unsigned long format, unsigned long mode, unsigned long rate) {
    if (rate >= dcam_table::kRateCount || HasVideoMode(format, mode) != 1) {
        return 0;
    }
    return genicam::offersRate(impl_->caps, dcam_table::kRates[rate].fps) ? 1 : 0;
}

namespace genicam {

StreamStats streamStats() {
    std::lock_guard<std::mutex> lock(gStatsMutex);
    StreamStats s = gStats;
    if (gCurrentStream != nullptr) {
        addStats(gCurrentStream, s);
    }
    s.noFrame = gNoFrame.load();
    return s;
}

} // namespace genicam
