// C1394Camera on cv::VideoCapture: a V4L2 device (a webcam), a video file or an image sequence
// stands for an IIDC camera. The DCAM modes offered are those whose size the source delivers:
// a device is asked for each size and checked; a file or a sequence delivers any size, its
// pictures resized to the mode's. A device paces itself at its own rates; a file or a sequence
// is paced here at the requested rate on a steady clock, and starts again from its first frame
// when it ends, so that a live loop keeps running.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <utility>

#include <sys/stat.h>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "driver/1394Camera.h"
#include "driver/dcam_table.h"
#include "driver/video/video_source.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFail = 1;

std::string& sourceName() {
    static std::string name;
    return name;
}

bool& pacingOn() {
    static bool on = true;
    return on;
}

enum class Kind { Device, File, Sequence };

bool allDigits(const std::string& s) {
    if (s.empty() || s.size() > 4)
        return false;
    for (const char c : s) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

Kind kindOf(const std::string& s) {
    if (allDigits(s) || s.rfind("/dev/", 0) == 0)
        return Kind::Device;
    return s.find('%') != std::string::npos ? Kind::Sequence : Kind::File;
}

bool isRegularFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isMono(int colour) {
    return colour == MONO8 || colour == MONO16;
}

} // namespace

namespace video {

void setSource(const std::string& source) {
    sourceName() = source;
}

void setPacing(bool on) {
    pacingOn() = on;
}

} // namespace video

struct C1394Camera::Impl {
    cv::VideoCapture cap;
    Kind kind = Kind::File;
    std::string opened;      // the source cap holds, "" when none
    std::string failed;      // the source that last failed to open, not tried again by queries
    cv::Mat pending;         // the first frame, read ahead when the source was opened
    cv::Size sourceSize;     // the size of that frame
    long sequenceLength = 0; // frames of an image sequence
    long sequenceRead = 0;   // of them read since it was opened
    std::map<std::pair<int, int>, bool> deviceSizes; // (width, height) -> delivered
    std::map<std::pair<int, int>, bool> deviceRates; // (mode row, rate code) -> offered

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

    // Opens the named source and reads its first frame; true when a frame came. A source that
    // opens but yields no frame (a corrupt clip, an empty pattern) does not count as open.
    bool open(bool again) {
        const std::string& name = sourceName();
        if (!again && cap.isOpened() && opened == name)
            return true;
        cap.release();
        opened.clear();
        pending.release();
        if (name.empty())
            return false;
        kind = kindOf(name);
        try {
            if (kind == Kind::Device && allDigits(name))
                cap.open(std::stoi(name), cv::CAP_V4L2);
            else if (kind == Kind::Device)
                cap.open(name, cv::CAP_V4L2);
            else if (kind == Kind::Sequence)
                cap.open(name, cv::CAP_IMAGES);
            else if (isRegularFile(name)) // a directory or a missing file is not tried at all
                cap.open(name, cv::CAP_FFMPEG);
            if (cap.isOpened() && (!cap.read(pending) || pending.empty()))
                cap.release();
        } catch (const cv::Exception&) {
            cap.release();
        }
        if (!cap.isOpened()) {
            failed = name;
            pending.release();
            return false;
        }
        opened = name;
        failed.clear();
        sourceSize = pending.size();
        sequenceLength =
            kind == Kind::Sequence ? static_cast<long>(cap.get(cv::CAP_PROP_FRAME_COUNT)) : 0;
        sequenceRead = 1;
        return true;
    }

    // The source for a query: opened on first use, so that the queries work before CheckLink.
    bool queryable() {
        if (cap.isOpened() && opened == sourceName())
            return true;
        return failed != sourceName() && open(false);
    }

    bool deliversSize(int width, int height) {
        if (kind != Kind::Device)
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
        if (kind != Kind::Device)
            return true; // paced here at any rate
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

    // The next frame of a file or a sequence: the one read ahead, else the next; at the end the
    // source is opened again and its first frame is taken.
    bool nextFileFrame(cv::Mat& out) {
        if (!pending.empty()) {
            out = pending;
            pending = cv::Mat();
            return true;
        }
        // An image sequence is not read past its last file, which would warn on every lap.
        const bool atEnd =
            kind == Kind::Sequence && sequenceLength > 0 && sequenceRead >= sequenceLength;
        if (!atEnd && cap.read(out) && !out.empty()) {
            ++sequenceRead;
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
    if (d.rate < 0 || !d.cap.isOpened())
        return kFail;
    const dcam_table::ModeRow& row = *dcam_table::findMode(static_cast<unsigned long>(d.format),
                                                           static_cast<unsigned long>(d.mode));
    const double fps = dcam_table::kRates[d.rate].fps;
    if (d.kind == Kind::Device) {
        d.cap.set(cv::CAP_PROP_FRAME_WIDTH, row.width);
        d.cap.set(cv::CAP_PROP_FRAME_HEIGHT, row.height);
        d.cap.set(cv::CAP_PROP_FPS, fps);
    } else {
        // A file or a sequence starts at its first frame.
        if (d.pending.empty() && !d.open(true))
            return kFail;
        if (d.sourceSize != cv::Size(row.width, row.height) && !d.saidResized) {
            std::printf("%s: pictures of %d x %d, resized to %d x %d.\n", d.opened.c_str(),
                        d.sourceSize.width, d.sourceSize.height, row.width, row.height);
            std::fflush(stdout);
            d.saidResized = true;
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
        if (d.kind == Kind::Device) {
            // The device paces itself; a read that fails or times out is a failed acquisition.
            if (!d.cap.read(frame) || frame.empty())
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
