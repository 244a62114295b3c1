// CDnet video folders and dataset roots.
#include "tools/bgsegment/cdnet.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "scoring/metrics.h"

namespace fs = std::filesystem;

namespace bgseg {

namespace {

std::string numbered(const char* prefix, long number, const char* suffix) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%06ld", number);
    return prefix + std::string(digits) + suffix;
}

bool isFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

bool isDirectory(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// Strict whole number: digits only.
bool parseCount(const std::string& text, long& value) {
    if (text.empty() || !std::all_of(text.begin(), text.end(),
                                     [](unsigned char ch) { return ch >= '0' && ch <= '9'; }))
        return false;
    errno = 0;
    const long v = std::strtol(text.c_str(), nullptr, 10);
    if (errno != 0)
        return false;
    value = v;
    return true;
}

std::string sizeText(const cv::Size& size) {
    return std::to_string(size.width) + " x " + std::to_string(size.height);
}

// Sub-folders of dir in name order, without those whose name starts with '.'.
std::vector<fs::path> subfolders(const fs::path& dir, std::string& error) {
    std::vector<fs::path> result;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.empty() && name[0] != '.' && isDirectory(it->path()))
            result.push_back(it->path());
    }
    if (ec)
        error = "'" + dir.string() + "': cannot list the folder (" + ec.message() + ")";
    std::sort(result.begin(), result.end());
    return result;
}

class CdnetSource final : public FrameSource {
public:
    explicit CdnetSource(CdnetVideo video) : video_(std::move(video)) {
        while (isFile(inputPath(announced_ + 1)))
            ++announced_;
    }

    ReadResult read(cv::Mat& frame, cv::Mat* truth, std::string& error) override {
        const long number = next_ + 1;
        const fs::path path = inputPath(number);
        if (!isFile(path)) {
            if (number == 1) {
                error = "input '" + path.string() + "' does not exist";
                return ReadResult::Error;
            }
            if (number <= video_.temporal.last) {
                error = "input '" + path.string() + "' does not exist, but temporalROI.txt " +
                        "scores frames up to " + std::to_string(video_.temporal.last);
                return ReadResult::Error;
            }
            if (isFile(inputPath(number + 1))) {
                error = "input '" + path.string() + "' is missing but '" +
                        inputPath(number + 1).string() + "' exists";
                return ReadResult::Error;
            }
            return ReadResult::End;
        }
        frame = cv::imread(path.string(), cv::IMREAD_COLOR);
        if (frame.empty()) {
            error = "input '" + path.string() + "' cannot be read as an image";
            return ReadResult::Error;
        }
        if (frame.size() != video_.roi.size()) {
            error = "input '" + path.string() + "' is " + sizeText(frame.size()) + ", but '" +
                    video_.roiPath + "' is " + sizeText(video_.roi.size());
            return ReadResult::Error;
        }
        if (truth != nullptr && !readTruth(number, *truth, error))
            return ReadResult::Error;
        ++next_;
        return ReadResult::Frame;
    }

    bool bringsTruth() const override { return true; }
    long announcedFrames() const override { return announced_; }
    bool scoresFrame(long index) const override { return video_.temporal.contains(index + 1); }

private:
    fs::path inputPath(long number) const {
        return fs::path(video_.dir) / "input" / cdnetInputName(number);
    }

    bool readTruth(long number, cv::Mat& truth, std::string& error) const {
        const cv::Size size = video_.roi.size();
        if (!video_.temporal.contains(number)) {
            truth.create(size, CV_8UC1);
            truth.setTo(cv::Scalar(kTruthOutsideRoi));
            return true;
        }
        const std::string path =
            (fs::path(video_.dir) / "groundtruth" / cdnetTruthName(number)).string();
        if (!isFile(path)) {
            error = "ground truth '" + path + "' does not exist; temporalROI.txt scores frames " +
                    std::to_string(video_.temporal.first) + " to " +
                    std::to_string(video_.temporal.last);
            return false;
        }
        cv::Mat raw = cv::imread(path, cv::IMREAD_UNCHANGED);
        if (raw.empty()) {
            error = "ground truth '" + path + "' cannot be read as an image";
            return false;
        }
        if (raw.depth() != CV_8U) {
            error = "ground truth '" + path + "' is not 8-bit";
            return false;
        }
        if (raw.channels() == 1)
            truth = raw;
        else
            cv::cvtColor(raw, truth,
                         raw.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
        if (truth.size() != size) {
            error = "ground truth '" + path + "' is " + sizeText(truth.size()) + ", the input is " +
                    sizeText(size);
            return false;
        }
        std::string why;
        if (!checkTruthLabels(truth, why)) {
            error = "ground truth '" + path + "': " + why;
            return false;
        }
        maskOutsideRoi(video_.roi, truth);
        return true;
    }

    CdnetVideo video_;
    long announced_ = 0;
    long next_ = 0;
};

} // namespace

bool isCdnetSource(const std::string& source) {
    return source.rfind(kCdnetPrefix, 0) == 0;
}

std::string cdnetInputName(long number) {
    return numbered("in", number, ".jpg");
}

std::string cdnetTruthName(long number) {
    return numbered("gt", number, ".png");
}

std::string cdnetResultName(long number) {
    return numbered("bin", number, ".png");
}

bool parseTemporalRoi(const std::string& text, TemporalRoi& roi, std::string& error) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    if (words.size() != 2) {
        error = "expected two frame numbers, the first and the last scored, found " +
                std::to_string(words.size()) + " words";
        return false;
    }
    TemporalRoi result;
    if (!parseCount(words[0], result.first) || !parseCount(words[1], result.last)) {
        error = "'" + words[0] + " " + words[1] + "' are not two whole numbers";
        return false;
    }
    if (result.first < 1 || result.last < result.first) {
        error = "frames " + words[0] + " to " + words[1] +
                " are no range (frames are numbered from 1, the first is at most the last)";
        return false;
    }
    roi = result;
    return true;
}

bool loadCdnetVideo(const std::string& dir, CdnetVideo& video, std::string& error) {
    const fs::path folder(dir);
    if (!isDirectory(folder)) {
        error = "CDnet video '" + dir + "': no such folder";
        return false;
    }
    CdnetVideo result;
    result.dir = dir;

    const fs::path temporalPath = folder / "temporalROI.txt";
    if (!isFile(temporalPath)) {
        error = "'" + temporalPath.string() + "' does not exist (the frames to score)";
        return false;
    }
    std::ifstream file(temporalPath);
    std::ostringstream text;
    text << file.rdbuf();
    std::string why;
    if (!file || !parseTemporalRoi(text.str(), result.temporal, why)) {
        error = "'" + temporalPath.string() + "': " + (why.empty() ? "cannot be read" : why);
        return false;
    }

    fs::path roiPath = folder / "ROI.bmp";
    if (!isFile(roiPath))
        roiPath = folder / "ROI.jpg";
    if (!isFile(roiPath)) {
        error = "'" + (folder / "ROI.bmp").string() + "' (or ROI.jpg) does not exist (the " +
                "pixels to score)";
        return false;
    }
    result.roiPath = roiPath.string();
    const cv::Mat grey = cv::imread(result.roiPath, cv::IMREAD_GRAYSCALE);
    if (grey.empty()) {
        error = "'" + result.roiPath + "' cannot be read as an image";
        return false;
    }
    cv::threshold(grey, result.roi, 127, 255, cv::THRESH_BINARY);
    video = std::move(result);
    return true;
}

void maskOutsideRoi(const cv::Mat& roi, cv::Mat& truth) {
    CV_Assert(roi.type() == CV_8UC1 && truth.type() == CV_8UC1 && roi.size() == truth.size());
    truth.setTo(cv::Scalar(kTruthOutsideRoi), roi == 0);
}

std::unique_ptr<FrameSource> openCdnetSource(const std::string& dir, std::string& error) {
    CdnetVideo video;
    if (!loadCdnetVideo(dir, video, error))
        return nullptr;
    return std::make_unique<CdnetSource>(std::move(video));
}

bool isWithin(const std::string& path, const std::string& base) {
    std::error_code ec1, ec2;
    const fs::path p = fs::weakly_canonical(fs::path(path), ec1);
    const fs::path b = fs::weakly_canonical(fs::path(base), ec2);
    if (ec1 || ec2)
        return false;
    // A trailing separator leaves an empty last element, which lies in its folder too.
    auto bi = b.begin(), pi = p.begin();
    for (; bi != b.end() && pi != p.end() && *bi == *pi; ++bi, ++pi) {
    }
    return bi == b.end() || (bi->empty() && std::next(bi) == b.end());
}

bool listDataset(const std::string& root, const std::vector<std::string>& outputs,
                 std::vector<DatasetVideo>& videos, std::string& error) {
    const fs::path rootPath(root);
    if (!isDirectory(rootPath)) {
        error = "--dataset '" + root + "': no such folder";
        return false;
    }
    std::vector<DatasetVideo> result;
    std::string listError;
    for (const fs::path& category : subfolders(rootPath, listError)) {
        if (std::any_of(outputs.begin(), outputs.end(), [&category](const std::string& out) {
                return !out.empty() && isWithin(out, category.string()) &&
                       isWithin(category.string(), out);
            }))
            continue;
        for (const fs::path& video : subfolders(category, listError))
            result.push_back(
                {category.filename().string(), video.filename().string(), video.string()});
        if (!listError.empty())
            break;
    }
    if (!listError.empty()) {
        error = "--dataset " + listError;
        return false;
    }
    if (result.empty()) {
        error = "--dataset '" + root + "': no CATEGORY/VIDEO folders in it";
        return false;
    }
    videos = std::move(result);
    return true;
}

} // namespace bgseg
