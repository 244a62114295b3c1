// C1394Camera on cv::VideoCapture: a V4L2 device (a webcam), a network stream (an IP camera), a
// video file or an image sequence stands for an IIDC camera. The DCAM modes offered are those
// whose size the source delivers: a device is asked for each size and checked; a stream, a file
// or a sequence delivers any size, its pictures resized to the mode's. A device or a stream
// paces itself; a file plays at its own rate (unless a rate was asked for), a sequence at the
// requested one, on a steady clock, and both start again from their first frame when they end,
// so that a live loop keeps running. A stream that breaks is opened again every second.
//
// What fails is said on standard error in one line naming the source and the reason; the
// camera module's own message follows.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavutil/log.h>
}

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "driver/1394Camera.h"
#include "driver/dcam_table.h"
#include "driver/driver_info.h"
#include "driver/video/source_name.h"
#include "driver/video/video_source.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using video::Kind;

constexpr int kFail = 1;
// A stream's open and read time-outs: a server that stops sending costs at most this much of a
// live loop's time, and so of the key it waits for.
constexpr int kStreamOpenTimeoutMs = 5000;
constexpr int kStreamReadTimeoutMs = 2000;

std::string& sourceName() {
    static std::string name;
    return name;
}

bool& pacingOn() {
    static bool on = true;
    return on;
}

bool& rateGiven() {
    static bool given = false;
    return given;
}

// The controls taken from the command line.
struct Controls {
    bool exposureGiven = false;
    bool exposureAuto = false;
    double exposureUs = 0.0;
    bool gainGiven = false;
    double gain = 0.0;
};

Controls& controls() {
    static Controls c;
    return c;
}

int& reopenPeriodMs() {
    static int ms = 1000;
    return ms;
}

bool isMono(int colour) {
    return colour == MONO8 || colour == MONO16;
}

// A clip's stated rate, or 0 when it states none that can be played.
double playableRate(double fps) {
    return std::isfinite(fps) && fps >= 0.5 && fps <= 1000.0 ? fps : 0.0;
}

void sayError(const std::string& source, const std::string& what) {
    std::fprintf(stderr, "video source '%s': %s\n", source.c_str(), what.c_str());
    std::fflush(stderr);
}

// Why a path cannot be read as a file: the system's reason, or the kind of thing it is.
std::string fileProblem(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return std::strerror(errno);
    if (S_ISDIR(st.st_mode))
        return "is a directory";
    if (!S_ISREG(st.st_mode))
        return "is not a regular file";
    if (access(path.c_str(), R_OK) != 0)
        return std::strerror(errno);
    return {};
}

} // namespace

namespace video {

void setSource(const std::string& source) {
    sourceName() = source;
}

void setPacing(bool on) {
    pacingOn() = on;
}

void setRateGiven(bool given) {
    rateGiven() = given;
}

bool takeExposure(const char* value, std::string& reason) {
    const std::string v = value != nullptr ? value : "";
    double us = 0.0;
    if (v == "auto") {
        controls().exposureAuto = true;
    } else if (parseOptionNumber(value, &us) && us > 0.0) {
        controls().exposureAuto = false;
        controls().exposureUs = us;
    } else {
        reason = "'" + v + "' is not a number of microseconds above 0, nor 'auto'";
        return false;
    }
    controls().exposureGiven = true;
    return true;
}

bool takeGain(const char* value, std::string& reason) {
    double g = 0.0;
    if (!parseOptionNumber(value, &g) || g < 0.0) {
        reason = "'" + std::string(value != nullptr ? value : "") +
                 "' is not a number of 0 or more (the device's own units)";
        return false;
    }
    controls().gain = g;
    controls().gainGiven = true;
    return true;
}

void clearControls() {
    controls() = Controls{};
}

void setReopenPeriodMs(int ms) {
    reopenPeriodMs() = ms > 0 ? ms : 1000;
}

} // namespace video

struct C1394Camera::Impl {
    cv::VideoCapture cap;
    video::SourceName src;
    bool isOpen = false;
    std::string opened;      // the source held, "" when none
    std::string failed;      // the source that last failed to open, not tried again by queries
    std::string saidFailure; // the last failure said, so that each is said once
    cv::Mat pending;         // the first frame, read ahead when the source was opened
    cv::Size sourceSize;     // the size of that frame
    double ownFps = 0.0;     // a clip's stated rate, 0 when none
    std::map<std::pair<int, int>, bool> deviceSizes; // (width, height) -> delivered
    std::map<std::pair<int, int>, bool> deviceRates; // (mode row, rate code) -> offered

    // An image sequence: files first .. end - 1, the next to read, and the bad ones named.
    long seqFirst = 0;
    long seqEnd = 0;
    long seqNext = 0;
    std::set<long> seqBadNamed;

    // A stream that broke, and when it is next tried.
    bool streamDown = false;
    Clock::time_point nextOpen{};

    int format = -1;
    int mode = -1;
    int rate = -1;
    bool capturing = false;
    Clock::time_point due; // when the next frame of a file or sequence is due
    Clock::duration period{};

    cv::Mat rgb; // the last frame: the mode's size, R, G, B
    bool haveFrame = false;
    bool saidResized = false;
    bool saidRestart = false;
    bool saidOwnRate = false;

    void close() {
        cap.release();
        isOpen = false;
        opened.clear();
        pending.release();
    }

    // Opens the named source and reads its first frame; true when a frame came. A source that
    // opens but yields no frame (a corrupt clip, an empty pattern) does not count as open.
    // The reason of a failure is said once.
    bool open(bool again) {
        const std::string& name = sourceName();
        if (!again && isOpen && opened == name)
            return true;
        close();
        if (name.empty())
            return false;
        src = video::parseSourceName(name);
        std::string why;
        bool ok = false;
        try {
            ok = openSource(why);
        } catch (const cv::Exception& e) {
            why = "OpenCV: " + e.err;
        }
        if (!ok) {
            close();
            failed = name;
            if (saidFailure != name + '\n' + why) {
                saidFailure = name + '\n' + why;
                sayError(name, why);
            }
            return false;
        }
        isOpen = true;
        opened = name;
        failed.clear();
        saidFailure.clear();
        sourceSize = pending.size();
        return true;
    }

    bool readPending(std::string& why, const char* none) {
        if (!cap.isOpened())
            return false;
        if (!cap.read(pending) || pending.empty()) {
            why = none;
            return false;
        }
        return true;
    }

    bool openStream() {
        const std::vector<int> params = {cv::CAP_PROP_OPEN_TIMEOUT_MSEC, kStreamOpenTimeoutMs,
                                         cv::CAP_PROP_READ_TIMEOUT_MSEC, kStreamReadTimeoutMs};
        return cap.open(src.path, cv::CAP_FFMPEG, params);
    }

    bool openSource(std::string& why) {
        if (!src.problem.empty()) {
            why = src.problem;
            return false;
        }
        switch (src.kind) {
        case Kind::Device: {
            const std::string path =
                src.deviceIndex >= 0 ? "/dev/video" + std::to_string(src.deviceIndex) : src.path;
            struct stat st {};
            if (stat(path.c_str(), &st) != 0 || access(path.c_str(), R_OK | W_OK) != 0) {
                why = path + ": " + std::strerror(errno);
                return false;
            }
            if (src.deviceIndex >= 0)
                cap.open(src.deviceIndex, cv::CAP_V4L2);
            else
                cap.open(src.path, cv::CAP_V4L2);
            if (!cap.isOpened()) {
                why = "not a V4L2 capture device, or another program holds it";
                return false;
            }
            return readPending(why, "the device gives no frame");
        }
        case Kind::Stream:
            if (!openStream()) {
                why = "FFmpeg cannot open the stream (no server there, a wrong path, or a "
                      "format it does not read)";
                return false;
            }
            return readPending(why, "the stream gives no frame");
        case Kind::File: {
            why = fileProblem(src.path);
            if (!why.empty())
                return false;
            if (!cap.open(src.path, cv::CAP_FFMPEG)) {
                why = "FFmpeg cannot open it as a video";
                return false;
            }
            if (!readPending(why, "holds no frame FFmpeg can decode"))
                return false;
            ownFps = playableRate(cap.get(cv::CAP_PROP_FPS));
            return true;
        }
        case Kind::Sequence:
            return openSequence(why);
        }
        return false;
    }

    // ---- Image sequences, read file by file ----

    bool exists(long index) const {
        struct stat st {};
        return stat(src.pattern.fileName(index).c_str(), &st) == 0;
    }

    // Frame index of the sequence into out; a frame that is not a regular file (a FIFO would
    // block the read for ever) or cannot be decoded is named once and not taken.
    bool readSequenceFrame(long index, cv::Mat& out) {
        // Known bad: not read again on later laps (a decoder would complain each time).
        if (seqBadNamed.count(index) != 0)
            return false;
        const std::string path = src.pattern.fileName(index);
        std::string why = fileProblem(path);
        if (why.empty()) {
            out = cv::imread(path, cv::IMREAD_COLOR | cv::IMREAD_ANYDEPTH);
            if (!out.empty())
                return true;
            why = "cannot be read as an image";
        }
        if (seqBadNamed.insert(index).second)
            sayError(sourceName(),
                     "frame " + std::to_string(index) + " ('" + path + "') " + why + "; skipped");
        return false;
    }

    // A sequence starts at 0 or, when there is no file 0, at 1, and ends before the first
    // number with no file.
    bool openSequence(std::string& why) {
        if (exists(0))
            seqFirst = 0;
        else if (exists(1))
            seqFirst = 1;
        else {
            why = "neither frame 0 ('" + src.pattern.fileName(0) + "') nor frame 1 ('" +
                  src.pattern.fileName(1) + "') exists";
            return false;
        }
        seqEnd = seqFirst + 1;
        while (exists(seqEnd))
            ++seqEnd;
        for (seqNext = seqFirst; seqNext < seqEnd;) {
            if (readSequenceFrame(seqNext++, pending))
                return true;
        }
        why = "no frame of it can be read";
        return false;
    }

    // ---- Modes ----

    // The source for a query: opened on first use, so that the queries work before CheckLink.
    bool queryable() {
        if (isOpen && opened == sourceName())
            return true;
        return failed != sourceName() && open(false);
    }

    bool deliversSize(int width, int height) {
        if (src.kind != Kind::Device)
            return true;
        const auto key = std::make_pair(width, height);
        const auto found = deviceSizes.find(key);
        if (found != deviceSizes.end())
            return found->second;
        cap.set(cv::CAP_PROP_FRAME_WIDTH, width);
        cap.set(cv::CAP_PROP_FRAME_HEIGHT, height);
        const bool ok = static_cast<int>(cap.get(cv::CAP_PROP_FRAME_WIDTH)) == width &&
                        static_cast<int>(cap.get(cv::CAP_PROP_FRAME_HEIGHT)) == height;
        deviceSizes[key] = ok;
        return ok;
    }

    bool offers(unsigned long f, unsigned long m) {
        const dcam_table::ModeRow* row = dcam_table::findMode(f, m);
        return row != nullptr && queryable() && deliversSize(row->width, row->height);
    }

    bool offers(unsigned long f, unsigned long m, unsigned long r) {
        if (r >= dcam_table::kRateCount || !offers(f, m))
            return false;
        if (src.kind != Kind::Device)
            return true; // paced here, or by the stream's sender, at any rate
        const auto key = std::make_pair(dcam_table::modeIndex(f, m), static_cast<int>(r));
        const auto found = deviceRates.find(key);
        if (found != deviceRates.end())
            return found->second;
        // Asked at the mode's own size: a device's rates depend on the size.
        const dcam_table::ModeRow& row = *dcam_table::findMode(f, m);
        cap.set(cv::CAP_PROP_FRAME_WIDTH, row.width);
        cap.set(cv::CAP_PROP_FRAME_HEIGHT, row.height);
        const double fps = dcam_table::kRates[r].fps;
        cap.set(cv::CAP_PROP_FPS, fps);
        const bool ok = std::fabs(cap.get(cv::CAP_PROP_FPS) - fps) <= 0.01 * fps;
        deviceRates[key] = ok;
        return ok;
    }

    // ---- Frames ----

    // The next frame of a file or a sequence: the one read ahead, else the next; at the end the
    // source is opened again and its first frame is taken. False for a frame that was skipped.
    bool nextFileFrame(cv::Mat& out) {
        if (!pending.empty()) {
            out = pending;
            pending = cv::Mat();
            return true;
        }
        if (src.kind == Kind::Sequence) {
            // Not read past its last file, which would warn on every lap.
            if (seqNext < seqEnd)
                return readSequenceFrame(seqNext++, out);
        } else if (cap.read(out) && !out.empty()) {
            return true;
        }
        if (!saidRestart) {
            std::printf("%s: the end; playing it again from its first frame.\n", opened.c_str());
            std::fflush(stdout);
            saidRestart = true;
        }
        if (!open(true))
            return false;
        out = pending;
        pending = cv::Mat();
        return true;
    }

    // The next frame of a stream. One that breaks is said once and opened again every
    // reopenPeriodMs; meanwhile each acquisition fails after a short wait.
    bool nextStreamFrame(cv::Mat& out) {
        if (!streamDown) {
            if (!pending.empty()) {
                out = pending;
                pending = cv::Mat();
                return true;
            }
            if (cap.read(out) && !out.empty())
                return true;
            sayError(opened, "the stream broke; opening it again every " +
                                 std::to_string(reopenPeriodMs()) + " ms");
            cap.release();
            streamDown = true;
            nextOpen = Clock::now() + milliseconds(reopenPeriodMs());
            return false;
        }
        const Clock::time_point now = Clock::now();
        if (now < nextOpen) {
            std::this_thread::sleep_for(
                std::min<Clock::duration>(milliseconds(100), nextOpen - now));
            return false;
        }
        nextOpen = now + milliseconds(reopenPeriodMs());
        // The break was said once: FFmpeg's own line on each failed attempt is not repeated.
        const int level = av_log_get_level();
        av_log_set_level(AV_LOG_QUIET);
        const bool back = openStream() && cap.read(out) && !out.empty();
        av_log_set_level(level);
        if (!back) {
            cap.release();
            return false;
        }
        streamDown = false;
        sayError(opened, "streaming again");
        return true;
    }

    // Waits until the next frame is due. A caller more than one period late starts a new
    // schedule from now rather than taking a burst of frames.
    void pace() {
        if (!pacingOn())
            return;
        std::this_thread::sleep_until(due);
        const Clock::time_point now = Clock::now();
        if (now > due + period)
            due = now;
        due += period;
    }

    // A webcam's exposure and gain through V4L2's controls: automatic exposure is V4L2's
    // aperture priority (3), manual is 1; the exposure is set in V4L2's units of 100 us.
    bool applyControls() {
        const Controls& k = controls();
        if (k.exposureGiven) {
            const bool ok = k.exposureAuto ? cap.set(cv::CAP_PROP_AUTO_EXPOSURE, 3)
                                           : cap.set(cv::CAP_PROP_AUTO_EXPOSURE, 1) &&
                                                 cap.set(cv::CAP_PROP_EXPOSURE,
                                                         std::max(1.0, k.exposureUs / 100.0));
            if (!ok) {
                sayError(opened, k.exposureAuto
                                     ? "the device does not take automatic exposure"
                                     : "the device does not take an exposure of " +
                                           std::to_string(k.exposureUs) + " microseconds");
                return false;
            }
        }
        if (k.gainGiven && !cap.set(cv::CAP_PROP_GAIN, k.gain)) {
            sayError(opened, "the device does not take a gain of " + std::to_string(k.gain));
            return false;
        }
        return true;
    }

    // Stores frame (as the source gave it) at the mode's size in R, G, B, grey in a grey mode.
    void store(const cv::Mat& frame, const dcam_table::ModeRow& row) {
        cv::Mat bgr;
        if (frame.channels() == 1)
            cv::cvtColor(frame, bgr, cv::COLOR_GRAY2BGR);
        else if (frame.channels() == 4)
            cv::cvtColor(frame, bgr, cv::COLOR_BGRA2BGR);
        else
            bgr = frame;
        if (bgr.depth() != CV_8U)
            bgr.convertTo(bgr, CV_8U, bgr.depth() == CV_16U ? 1.0 / 256 : 1.0);
        const cv::Size size(row.width, row.height);
        if (bgr.size() != size)
            cv::resize(bgr, bgr, size, 0, 0, cv::INTER_AREA);
        if (isMono(row.colour)) {
            cv::Mat grey;
            cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
            cv::cvtColor(grey, rgb, cv::COLOR_GRAY2RGB);
        } else {
            cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
        }
        haveFrame = true;
    }
};

C1394Camera::C1394Camera() : impl_(std::make_unique<Impl>()) {}

C1394Camera::~C1394Camera() = default;

int C1394Camera::CheckLink() {
    return impl_->open(false) ? 0 : kFail;
}

int C1394Camera::InitCamera(int node) {
    Impl& d = *impl_;
    if (node != 0 || !d.open(false))
        return kFail;
    d.capturing = false;
    d.format = d.mode = d.rate = -1;
    d.haveFrame = false;
    return 0;
}

int C1394Camera::SetVideoFormat(unsigned long format) {
    Impl& d = *impl_;
    if (d.capturing || !d.queryable())
        return kFail;
    for (unsigned long mode = 0; mode < 8; ++mode) {
        if (d.offers(format, mode)) {
            d.format = static_cast<int>(format);
            d.mode = d.rate = -1;
            return 0;
        }
    }
    return kFail;
}

int C1394Camera::SetVideoMode(unsigned long mode) {
    Impl& d = *impl_;
    if (d.capturing || d.format < 0 || !d.offers(static_cast<unsigned long>(d.format), mode))
        return kFail;
    d.mode = static_cast<int>(mode);
    d.rate = -1;
    return 0;
}

int C1394Camera::SetVideoFrameRate(unsigned long rate) {
    Impl& d = *impl_;
    if (d.capturing || d.mode < 0 ||
        !d.offers(static_cast<unsigned long>(d.format), static_cast<unsigned long>(d.mode), rate))
        return kFail;
    d.rate = static_cast<int>(rate);
    return 0;
}

int C1394Camera::StartImageAcquisition() {
    Impl& d = *impl_;
    if (d.rate < 0 || !d.isOpen)
        return kFail;
    const dcam_table::ModeRow& row = *dcam_table::findMode(static_cast<unsigned long>(d.format),
                                                           static_cast<unsigned long>(d.mode));
    double fps = dcam_table::kRates[d.rate].fps;
    const Controls& k = controls();
    if (d.src.kind != Kind::Device && (k.exposureGiven || k.gainGiven)) {
        sayError(d.opened, std::string("has no ") + (k.exposureGiven ? "exposure" : "gain") +
                               " to set: --exposure and --gain are for a webcam");
        return kFail;
    }
    if (d.src.kind == Kind::Device) {
        d.cap.set(cv::CAP_PROP_FRAME_WIDTH, row.width);
        d.cap.set(cv::CAP_PROP_FRAME_HEIGHT, row.height);
        d.cap.set(cv::CAP_PROP_FPS, fps);
        if (!d.applyControls())
            return kFail;
    } else {
        // A file or a sequence starts at its first frame; a stream goes on where it is.
        if (d.src.kind != Kind::Stream && d.pending.empty() && !d.open(true))
            return kFail;
        if (d.sourceSize != cv::Size(row.width, row.height) && !d.saidResized) {
            std::printf("%s: pictures of %d x %d, resized to %d x %d.\n", d.opened.c_str(),
                        d.sourceSize.width, d.sourceSize.height, row.width, row.height);
            std::fflush(stdout);
            d.saidResized = true;
        }
        if (d.src.kind == Kind::File && d.ownFps > 0.0 && !rateGiven()) {
            fps = d.ownFps;
            if (!d.saidOwnRate) {
                std::printf("%s: played at its own rate, %.3f frames per second.\n",
                            d.opened.c_str(), fps);
                std::fflush(stdout);
                d.saidOwnRate = true;
            }
        }
        d.period =
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / fps));
        d.due = Clock::now();
    }
    d.capturing = true;
    return 0;
}

int C1394Camera::AcquireImage() {
    Impl& d = *impl_;
    if (!d.capturing)
        return kFail;
    const dcam_table::ModeRow& row = *dcam_table::findMode(static_cast<unsigned long>(d.format),
                                                           static_cast<unsigned long>(d.mode));
    cv::Mat frame;
    try {
        if (d.src.kind == Kind::Device) {
            // The device paces itself; a read that fails or times out is a failed acquisition.
            if (!d.cap.read(frame) || frame.empty())
                return kFail;
        } else if (d.src.kind == Kind::Stream) {
            if (!d.nextStreamFrame(frame))
                return kFail;
        } else {
            d.pace();
            if (!d.nextFileFrame(frame))
                return kFail;
        }
        d.store(frame, row);
    } catch (const cv::Exception&) {
        return kFail;
    }
    return 0;
}

int C1394Camera::getRGB(unsigned char* buffer, unsigned long length) {
    const Impl& d = *impl_;
    if (!d.haveFrame || buffer == nullptr)
        return kFail;
    const std::size_t bytes = d.rgb.total() * d.rgb.elemSize();
    if (length < bytes)
        return kFail;
    std::memcpy(buffer, d.rgb.data, bytes);
    return 0;
}

int C1394Camera::StopImageCapture() {
    impl_->capturing = false;
    return 0;
}

int C1394Camera::GetVideoFormat() {
    return impl_->format;
}

int C1394Camera::GetVideoMode() {
    return impl_->mode;
}

int C1394Camera::HasVideoMode(unsigned long format, unsigned long mode) {
    return impl_->offers(format, mode) ? 1 : 0;
}

int C1394Camera::HasVideoFrameRate(unsigned long format, unsigned long mode, unsigned long rate) {
    return impl_->offers(format, mode, rate) ? 1 : 0;
}
