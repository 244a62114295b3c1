// The simulated IIDC camera: C1394Camera over one per-process camera state, and the control
// functions of sim_control.h over the same state.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "driver/1394Camera.h"
#include "driver/sim/coding.h"
#include "driver/sim/sim_control.h"
#include "scene/scene.h"

namespace sim {
namespace {

constexpr int kFail = -1;
constexpr int kMaxRateCode = 7;

std::int64_t steadyNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void steadySleepUntil(std::int64_t t) {
    std::this_thread::sleep_until(
        std::chrono::steady_clock::time_point(std::chrono::nanoseconds(t)));
}

// Rate code r is 15 * 2^r / 8 frames per second, so frame k of a stream is due
// k * 8e9 / (15 * 2^r) nanoseconds after its start. Exact integer arithmetic keeps the
// schedule free of drift.
constexpr std::int64_t kRateNumerator = 8000000000LL;
std::int64_t rateDenominator(int rate) {
    return 15LL << rate;
}

// Split so that k * 8e9 cannot overflow however long the stream runs.
std::int64_t dueOffset(long k, int rate) {
    const std::int64_t d = rateDenominator(rate);
    return k / d * kRateNumerator + k % d * kRateNumerator / d;
}

// The newest frame due at elapsed time x (ns since the stream started, x >= 0).
long newestDue(std::int64_t x, int rate) {
    long k = static_cast<long>(x / kRateNumerator * rateDenominator(rate) +
                               x % kRateNumerator * rateDenominator(rate) / kRateNumerator);
    while (dueOffset(k + 1, rate) <= x) {
        ++k;
    }
    while (k > 0 && dueOffset(k, rate) > x) {
        --k;
    }
    return k;
}

struct State {
    // Settings of the simulation.
    Capabilities caps = defaultCapabilities();
    bool link = true;
    std::array<bool, 5> failing{};
    bool pacing = true;
    std::function<std::int64_t()> now = steadyNow;
    std::function<void(std::int64_t)> sleepUntil = steadySleepUntil;
    long failFirst = 0;
    long failCount = 0;
    bool stall = false;
    std::chrono::milliseconds stallTimeout{100};
    std::string preset = "still";
    std::uint64_t seed = 1;
    cv::Mat testPicture;

    // Record of what happened.
    std::deque<std::string> log;
    long dropped = 0;

    // The camera.
    int format = -1;
    int mode = -1;
    int rate = -1;
    bool acquiring = false;
    std::int64_t streamStart = 0;
    long nextFrame = 0;
    long acquireCalls = 0;

    // The last frame.
    bool haveFrame = false;
    long frameIndex = -1;
    ModeInfo frameMode{0, 0, Coding::RGB8};
    cv::Mat bgr;
    cv::Mat truth;
    std::vector<std::uint8_t> raw;

    // Kept across reset(): a scene is a pure function of its key, and building one takes a
    // while.
    std::unique_ptr<scene::Scene> scene;
    std::uint64_t sceneSeed = 0;

    void resetCamera() {
        format = mode = rate = -1;
        acquiring = false;
        nextFrame = 0;
        acquireCalls = 0;
        haveFrame = false;
        frameIndex = -1;
        bgr.release();
        truth.release();
        raw.clear();
    }
};

// Function-local static: constructed on first use, which may be the construction of a global
// camera object during static initialisation, and destroyed after that object.
State& state() {
    static State s;
    return s;
}

// Every access to the state holds this lock; waits on the clock release it.
std::recursive_mutex& stateMutex() {
    static std::recursive_mutex m;
    return m;
}

using Lock = std::unique_lock<std::recursive_mutex>;

void logCall(State& s, std::string line) {
    if (const char* path = std::getenv("BGR_SIM_TRACE"); path && *path) {
        if (std::FILE* f = std::fopen(path, "a")) {
            std::fprintf(f, "%s\n", line.c_str());
            std::fclose(f);
        }
    }
    if (s.log.size() >= kCallLogLimit) {
        s.log.pop_front();
    }
    s.log.push_back(std::move(line));
}

std::string args(std::initializer_list<unsigned long> values) {
    std::string out = "(";
    for (unsigned long v : values) {
        if (out.size() > 1) {
            out += ",";
        }
        out += std::to_string(v);
    }
    return out + ")";
}

const ModeCaps* findMode(const State& s, unsigned long format, unsigned long mode) {
    for (const ModeCaps& m : s.caps) {
        if (m.format >= 0 && m.mode >= 0 && static_cast<unsigned long>(m.format) == format &&
            static_cast<unsigned long>(m.mode) == mode) {
            return &m;
        }
    }
    return nullptr;
}

bool offersFormat(const State& s, unsigned long format) {
    for (const ModeCaps& m : s.caps) {
        if (m.format >= 0 && static_cast<unsigned long>(m.format) == format &&
            modeInfo(format, static_cast<unsigned long>(m.mode), nullptr)) {
            return true;
        }
    }
    return false;
}

bool offersMode(const State& s, unsigned long format, unsigned long mode) {
    return findMode(s, format, mode) != nullptr && modeInfo(format, mode, nullptr);
}

bool offersRate(const State& s, unsigned long format, unsigned long mode, unsigned long rate) {
    const ModeCaps* m = findMode(s, format, mode);
    if (!m || !modeInfo(format, mode, nullptr) || rate > kMaxRateCode) {
        return false;
    }
    for (int r : m->rates) {
        if (r >= 0 && static_cast<unsigned long>(r) == rate) {
            return true;
        }
    }
    return false;
}

bool stepFails(const State& s, Step step) {
    return s.failing[static_cast<std::size_t>(step)];
}

// Renders stream frame k in the configured mode and codes it as the camera would send it.
bool produceFrame(State& s, long k) {
    ModeInfo mi{};
    if (!modeInfo(static_cast<unsigned long>(s.format), static_cast<unsigned long>(s.mode), &mi)) {
        return false;
    }
    try {
        if (!s.testPicture.empty()) {
            const cv::Mat& p = s.testPicture;
            cv::Mat tiled;
            cv::repeat(p, (mi.height + p.rows - 1) / p.rows, (mi.width + p.cols - 1) / p.cols,
                       tiled);
            tiled(cv::Rect(0, 0, mi.width, mi.height)).copyTo(s.bgr);
            s.truth = cv::Mat::zeros(mi.height, mi.width, CV_8UC1);
        } else {
            if (!s.scene || s.scene->name() != s.preset || s.sceneSeed != s.seed ||
                s.scene->size() != cv::Size(mi.width, mi.height)) {
                s.scene.reset();
                s.scene = std::make_unique<scene::Scene>(s.preset, mi.width, mi.height, s.seed);
                s.sceneSeed = s.seed;
            }
            s.scene->render(k, s.bgr, s.truth);
        }
        encodeFrame(s.bgr, mi.coding, s.raw);
    } catch (const cv::Exception&) {
        s.haveFrame = false;
        return false;
    }
    s.frameMode = mi;
    s.frameIndex = k;
    s.haveFrame = true;
    return true;
}

} // namespace

Capabilities defaultCapabilities() {
    return {{0, 1, {1, 2, 3, 4, 5}},
            {0, 2, {1, 2, 3, 4}},
            {0, 3, {1, 2, 3, 4}},
            {0, 4, {1, 2, 3, 4}},
            {0, 5, {1, 2, 3, 4}}};
}

void setCapabilities(const Capabilities& caps) {
    Lock lock(stateMutex());
    state().caps = caps;
}

void reset() {
    Lock lock(stateMutex());
    State& s = state();
    std::unique_ptr<scene::Scene> keep = std::move(s.scene);
    const std::uint64_t keepSeed = s.sceneSeed;
    s = State{};
    s.scene = std::move(keep);
    s.sceneSeed = keepSeed;
}

void setPacing(bool on) {
    Lock lock(stateMutex());
    state().pacing = on;
}

void setClock(std::function<std::int64_t()> now, std::function<void(std::int64_t)> sleepUntil) {
    Lock lock(stateMutex());
    State& s = state();
    if (now && sleepUntil) {
        s.now = std::move(now);
        s.sleepUntil = std::move(sleepUntil);
    } else {
        s.now = steadyNow;
        s.sleepUntil = steadySleepUntil;
    }
}

void setLink(bool present) {
    Lock lock(stateMutex());
    state().link = present;
}

void failStep(Step step, bool fail) {
    Lock lock(stateMutex());
    state().failing[static_cast<std::size_t>(step)] = fail;
}

void failAcquisitions(long first, long count) {
    Lock lock(stateMutex());
    state().failFirst = first;
    state().failCount = count;
}

void setStall(bool on, std::chrono::milliseconds timeout) {
    Lock lock(stateMutex());
    state().stall = on;
    state().stallTimeout = timeout;
}

std::vector<std::string> callLog() {
    Lock lock(stateMutex());
    return {state().log.begin(), state().log.end()};
}

void clearCallLog() {
    Lock lock(stateMutex());
    state().log.clear();
}

long droppedFrames() {
    Lock lock(stateMutex());
    return state().dropped;
}

long lastFrameIndex() {
    Lock lock(stateMutex());
    return state().frameIndex;
}

void setScene(const std::string& preset, std::uint64_t seed) {
    const std::vector<std::string> names = scene::Scene::presets();
    if (std::find(names.begin(), names.end(), preset) == names.end()) {
        CV_Error(cv::Error::StsBadArg, "unknown scene preset \"" + preset + "\"");
    }
    Lock lock(stateMutex());
    State& s = state();
    s.preset = preset;
    s.seed = seed;
}

cv::Mat groundTruth() {
    Lock lock(stateMutex());
    return state().haveFrame ? state().truth.clone() : cv::Mat();
}

cv::Mat lastFrameBgr() {
    Lock lock(stateMutex());
    return state().haveFrame ? state().bgr.clone() : cv::Mat();
}

std::vector<std::uint8_t> lastFrameRaw() {
    Lock lock(stateMutex());
    return state().haveFrame ? state().raw : std::vector<std::uint8_t>();
}

void setTestPicture(const cv::Mat& bgr) {
    CV_Assert(bgr.empty() || bgr.type() == CV_8UC3);
    Lock lock(stateMutex());
    state().testPicture = bgr.clone();
}

} // namespace sim

using sim::Lock;
using sim::State;
using sim::Step;

// The sim keeps no per-object state; every object works on the one simulated camera.
struct C1394Camera::Impl {};

C1394Camera::C1394Camera() {
    Lock lock(sim::stateMutex());
    sim::logCall(sim::state(), "C1394Camera()");
}

C1394Camera::~C1394Camera() {
    Lock lock(sim::stateMutex());
    State& s = sim::state();
    s.acquiring = false;
    sim::logCall(s, "~C1394Camera()");
}

int C1394Camera::CheckLink() {
    Lock lock(sim::stateMutex());
    State& s = sim::state();
    sim::logCall(s, "CheckLink()");
    return s.link ? 0 : sim::kFail;
}

int C1394Camera::InitCamera(int node) {
    Lock lock(sim::stateMutex());
    State& s = sim::state();
    sim::logCall(s, "InitCamera(" + std::to_string(node) + ")");
    if (!s.link || node != 0 || sim::stepFails(s, Step::InitCamera)) {
        return sim::kFail;
    }
    s.resetCamera();
    return 0;
}

int C1394Camera::SetVideoFormat(unsigned long format) {
    Lock lock(sim::stateMutex());
    State& s = sim::state();
    sim::logCall(s, "SetVideoFormat" + sim::args({format}));
    if (!s.link || s.acquiring || sim::stepFails(s, Step::SetVideoFormat) ||
        !sim::offersFormat(s, format)) {
        return sim::kFail;
    }
    if (s.format != static_cast<int>(format)) {
        s.format = static_cast<int>(format);
        s.mode = s.rate = -1;
    }
    return 0;
}

int C1394Camera::SetVideoMode(unsigned long mode) {
    Lock lock(sim::stateMutex());
    State& s = sim::state();
    sim::logCall(s, "SetVideoMode" + sim::args({mode}));
    if (!s.link || s.acquiring || sim::stepFails(s, Step::SetVideoMode) || s.format < 0 ||
        !sim::offersMode(s, static_cast<unsigned long>(s.format), mode)) {
        return sim::kFail;
    }
    const unsigned long format = static_cast<unsigned long>(s.format);
    if (s.rate >= 0 && !sim::offersRate(s, format, mode, static_cast<unsigned long>(s.rate))) {
        s.rate = -1;
    }
    s.mode = static_cast<int>(mode);
    return 0;
}

int C1394Camera::SetVideoFrameRate(unsigned long rate) {
    Lock lock(sim::stateMutex());
    State& s = sim::state();
    sim::logCall(s, "SetVideoFrameRate" + sim::args({rate}));
    if (!s.link || s.acquiring || sim::stepFails(s, Step::SetVideoFrameRate) || s.mode < 0 ||
        !sim::offersRate(s, static_cast<unsigned long>(s.format),
                         static_cast<unsigned long>(s.mode), rate)) {
        return sim::kFail;
    }
    s.rate = static_cast<int>(rate);
    return 0;
}

int C1394Camera::StartImageAcquisition() {
    Lock lock(sim::stateMutex());
    State& s = sim::state();
    sim::logCall(s, "StartImageAcquisition()");
    // The configuration is checked against the table as it is now: a test may have replaced
    // the table since the Set calls.
    if (!s.link || sim::stepFails(s, Step::StartImageAcquisition) || s.format < 0 || s.mode < 0 ||
        s.rate < 0 ||
        !sim::offersRate(s, static_cast<unsigned long>(s.format),
                         static_cast<unsigned long>(s.mode), static_cast<unsigned long>(s.rate))) {
        return sim::kFail;
    }
    s.acquiring = true;
    s.streamStart = s.now();
    s.nextFrame = 0;
    s.acquireCalls = 0;
    return 0;
}

int C1394Camera::AcquireImage() {
    Lock lock(sim::stateMutex());
    State& s = sim::state();
    sim::logCall(s, "AcquireImage()");
    if (!s.acquiring || !s.link) {
        return sim::kFail;
    }
    const long call = s.acquireCalls++;
    if (s.stall) {
        // A stalled stream delivers nothing; the wait ends with a time-out, never blocks.
        const std::int64_t until =
            s.now() + std::chrono::duration_cast<std::chrono::nanoseconds>(s.stallTimeout).count();
        auto sleepUntil = s.sleepUntil;
        lock.unlock();
        sleepUntil(until);
        return sim::kFail;
    }
    if (call >= s.failFirst && call - s.failFirst < s.failCount) {
        return sim::kFail;
    }

    long k = s.nextFrame;
    if (s.pacing) {
        const std::int64_t due = s.streamStart + sim::dueOffset(k, s.rate);
        if (s.now() < due) {
            auto sleepUntil = s.sleepUntil;
            lock.unlock();
            sleepUntil(due);
            lock.lock();
            if (!s.acquiring) {
                return sim::kFail; // stopped while waiting
            }
        }
        // A caller that is late gets the newest frame due; the ones in between are lost.
        const std::int64_t elapsed = s.now() - s.streamStart;
        k = std::max(s.nextFrame, sim::newestDue(std::max<std::int64_t>(0, elapsed), s.rate));
        s.dropped += k - s.nextFrame;
    }
    s.nextFrame = k + 1;
    return sim::produceFrame(s, k) ? 0 : sim::kFail;
}

int C1394Camera::getRGB(unsigned char* buffer, unsigned long length) {
    Lock lock(sim::stateMutex());
    State& s = sim::state();
    sim::logCall(s, "getRGB" + sim::args({length}));
    if (!s.haveFrame || buffer == nullptr) {
        return sim::kFail;
    }
    const unsigned long need =
        static_cast<unsigned long>(s.frameMode.width) * s.frameMode.height * 3;
    if (length < need) {
        return sim::kFail;
    }
    return sim::decodeToRgb(s.raw.data(), s.frameMode.coding, s.frameMode.width, s.frameMode.height,
                            buffer);
}

int C1394Camera::StopImageCapture() {
    Lock lock(sim::stateMutex());
    State& s = sim::state();
    sim::logCall(s, "StopImageCapture()");
    s.acquiring = false;
    return 0;
}

int C1394Camera::GetVideoFormat() {
    Lock lock(sim::stateMutex());
    State& s = sim::state();
    sim::logCall(s, "GetVideoFormat()");
    return s.format;
}

int C1394Camera::GetVideoMode() {
    Lock lock(sim::stateMutex());
    State& s = sim::state();
    sim::logCall(s, "GetVideoMode()");
    return s.mode;
}

int C1394Camera::HasVideoMode(unsigned long format, unsigned long mode) {
    Lock lock(sim::stateMutex());
    State& s = sim::state();
    sim::logCall(s, "HasVideoMode" + sim::args({format, mode}));
    return s.link && sim::offersMode(s, format, mode) ? 1 : 0;
}

int C1394Camera::HasVideoFrameRate(unsigned long format, unsigned long mode, unsigned long rate) {
    Lock lock(sim::stateMutex());
    State& s = sim::state();
    sim::logCall(s, "HasVideoFrameRate" + sim::args({format, mode, rate}));
    return s.link && sim::offersRate(s, format, mode, rate) ? 1 : 0;
}
