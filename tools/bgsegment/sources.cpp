#include "tools/bgsegment/sources.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "scene/scene.h"
#include "tools/bgsegment/cdnet.h"
#include "tools/bgsegment/pattern.h"

namespace fs = std::filesystem;

namespace bgseg {

namespace {

const char* roleName(SourceRole role) {
    return role == SourceRole::Input ? "input" : "ground truth";
}

bool fileExists(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::path(path), ec);
}

class VideoSource final : public FrameSource {
public:
    VideoSource(cv::VideoCapture&& capture, std::string path, SourceRole role)
        : capture_(std::move(capture)), path_(std::move(path)), role_(role) {
        const double count = capture_.get(cv::CAP_PROP_FRAME_COUNT);
        announced_ = count >= 1 ? static_cast<long>(count) : -1;
    }

    ReadResult read(cv::Mat& frame, cv::Mat*, std::string& error) override {
        cv::Mat raw;
        if (!capture_.read(raw) || raw.empty())
            return ReadResult::End;
        if (raw.depth() != CV_8U) {
            error = std::string(roleName(role_)) + " '" + path_ + "': frame " +
                    std::to_string(read_) + " is not 8-bit";
            return ReadResult::Error;
        }
        if (role_ == SourceRole::Truth) {
            if (raw.channels() == 1)
                frame = raw;
            else
                cv::cvtColor(raw, frame,
                             raw.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
        } else {
            if (raw.channels() == 3)
                frame = raw;
            else
                cv::cvtColor(raw, frame,
                             raw.channels() == 4 ? cv::COLOR_BGRA2BGR : cv::COLOR_GRAY2BGR);
        }
        ++read_;
        return ReadResult::Frame;
    }

    long announcedFrames() const override { return announced_; }

    std::string endNote() const override {
        if (announced_ > 0 && read_ < announced_)
            return std::string(roleName(role_)) + " '" + path_ + "' ended after " +
                   std::to_string(read_) + " of the " + std::to_string(announced_) +
                   " frames its header announces";
        return {};
    }

private:
    cv::VideoCapture capture_;
    std::string path_;
    SourceRole role_;
    long announced_ = -1;
    long read_ = 0;
};

class SequenceSource final : public FrameSource {
public:
    SequenceSource(SequencePattern pattern, std::string text, SourceRole role)
        : pattern_(std::move(pattern)), text_(std::move(text)), role_(role) {}

    ReadResult read(cv::Mat& frame, cv::Mat*, std::string& error) override {
        if (next_ < 0 && !findFirst(error))
            return ReadResult::Error;
        const std::string path = pattern_.fileName(next_);
        if (!fileExists(path)) {
            // The first missing number ends the sequence, unless it is a gap.
            const std::string after = pattern_.fileName(next_ + 1);
            if (fileExists(after)) {
                error = std::string(roleName(role_)) + " '" + text_ + "': frame " +
                        std::to_string(next_) + " ('" + path + "') is missing but frame " +
                        std::to_string(next_ + 1) + " exists";
                return ReadResult::Error;
            }
            return ReadResult::End;
        }
        // A FIFO or a device would block the read or never end; only files are frames.
        std::error_code ec;
        if (!fs::is_regular_file(fs::path(path), ec)) {
            error = std::string(roleName(role_)) + " frame " + std::to_string(next_) + " ('" +
                    path + "') is not a regular file";
            return ReadResult::Error;
        }
        // Ground truth is read as stored, so that a 16-bit mask is refused instead of being
        // scaled down (65535 to 255, but 255 to 0).
        frame =
            cv::imread(path, role_ == SourceRole::Truth ? cv::IMREAD_UNCHANGED : cv::IMREAD_COLOR);
        if (frame.empty()) {
            error = std::string(roleName(role_)) + " frame " + std::to_string(next_) + " ('" +
                    path + "') cannot be read as an image";
            return ReadResult::Error;
        }
        if (role_ == SourceRole::Truth) {
            if (frame.depth() != CV_8U) {
                error = std::string(roleName(role_)) + " frame " + std::to_string(next_) + " ('" +
                        path + "') is not 8-bit";
                return ReadResult::Error;
            }
            if (frame.channels() == 3)
                cv::cvtColor(frame, frame, cv::COLOR_BGR2GRAY);
            else if (frame.channels() == 4)
                cv::cvtColor(frame, frame, cv::COLOR_BGRA2GRAY);
        }
        ++next_;
        return ReadResult::Frame;
    }

    long firstNumber() const override { return first_ < 0 ? 0 : first_; }

private:
    SequencePattern pattern_;
    std::string text_;
    SourceRole role_;
    long first_ = -1; // the number of the first file, once found
    long next_ = -1;  // the number of the next file to read

    // A sequence starts at 0 or, when there is no file 0, at 1 (the numbering of the masks
    // bgsegment writes, and of CDnet's footage).
    bool findFirst(std::string& error) {
        for (long number : {0L, 1L})
            if (fileExists(pattern_.fileName(number))) {
                first_ = next_ = number;
                return true;
            }
        error = std::string(roleName(role_)) + " '" + text_ + "': neither frame 0 ('" +
                pattern_.fileName(0) + "') nor frame 1 ('" + pattern_.fileName(1) + "') exists";
        return false;
    }
};

class SceneSource final : public FrameSource {
public:
    explicit SceneSource(const std::string& name) : scene_(name) {}

    ReadResult read(cv::Mat& frame, cv::Mat* truth, std::string&) override {
        scene_.render(next_++, frame, truth != nullptr ? *truth : scratch_);
        return ReadResult::Frame;
    }
    bool bringsTruth() const override { return true; }

private:
    scene::Scene scene_;
    cv::Mat scratch_;
    long next_ = 0;
};

} // namespace

bool isSceneSource(const std::string& source) {
    return source.rfind(kScenePrefix, 0) == 0;
}

bool isKnownScene(const std::string& name) {
    for (const std::string& preset : scene::Scene::presets())
        if (preset == name)
            return true;
    return false;
}

std::string knownScenes() {
    std::string list;
    for (const std::string& preset : scene::Scene::presets())
        list += (list.empty() ? "" : ", ") + preset;
    return list;
}

std::unique_ptr<FrameSource> openSource(const std::string& source, SourceRole role,
                                        std::string& error) {
    const std::string what = std::string(roleName(role)) + " '" + source + "': ";
    if (isSceneSource(source)) {
        try {
            return std::make_unique<SceneSource>(source.substr(kScenePrefix.size()));
        } catch (const cv::Exception& e) {
            error = what + e.err;
            return nullptr;
        }
    }
    if (isCdnetSource(source) && role == SourceRole::Input)
        return openCdnetSource(source.substr(kCdnetPrefix.size()), error);
    if (isPattern(source)) {
        SequencePattern pattern;
        std::string why;
        if (!parsePattern(source, pattern, why)) {
            error = what + "bad pattern: " + why;
            return nullptr;
        }
        return std::make_unique<SequenceSource>(std::move(pattern), source, role);
    }
    // Only an existing regular file reaches the video backends, so that no other kind of name
    // (a device, a URL, a pipeline description) is interpreted.
    std::error_code ec;
    const fs::file_status status = fs::status(fs::path(source), ec);
    if (ec || !fs::exists(status)) {
        error = what + "no such file";
        return nullptr;
    }
    if (fs::is_directory(status)) {
        error = what + "is a directory, not a video file or an image pattern";
        return nullptr;
    }
    if (!fs::is_regular_file(status)) {
        error = what + "is not a regular file";
        return nullptr;
    }
    // FFmpeg's backend reads files; with any backend a file it cannot open would go on to the
    // camera backends (gPhoto2 would enumerate USB devices). Its failure is logged; the message
    // below says it.
    cv::VideoCapture capture;
    const cv::utils::logging::LogLevel level =
        cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    try {
        capture.open(source, cv::CAP_FFMPEG);
    } catch (const cv::Exception&) {
        capture.release();
    }
    cv::utils::logging::setLogLevel(level);
    if (!capture.isOpened()) {
        error = what + "cannot be opened as a video";
        return nullptr;
    }
    return std::make_unique<VideoSource>(std::move(capture), source, role);
}

} // namespace bgseg
