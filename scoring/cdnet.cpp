// CDnet video folders as read for scoring.
#include "scoring/cdnet.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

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

} // namespace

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
    // A region that selects nothing would leave every measure without a value, and its
    // category's and the overall means with it: an ROI stored as 0 / 1, or in colour.
    if (cv::countNonZero(result.roi) == 0) {
        double largest = 0;
        cv::minMaxLoc(grey, nullptr, &largest);
        error = "'" + result.roiPath + "' selects no pixel (its largest value is " +
                std::to_string(static_cast<int>(largest)) +
                "; CDnet's ROIs are 0 and 255, scored above 127)";
        return false;
    }
    video = std::move(result);
    return true;
}

void maskOutsideRoi(const cv::Mat& roi, cv::Mat& truth) {
    CV_Assert(roi.type() == CV_8UC1 && truth.type() == CV_8UC1 && roi.size() == truth.size());
    truth.setTo(cv::Scalar(kTruthOutsideRoi), roi == 0);
}

bool readCdnetTruth(const CdnetVideo& video, long number, cv::Mat& truth, std::string& error) {
    const cv::Size size = video.roi.size();
    if (!video.temporal.contains(number)) {
        truth.create(size, CV_8UC1);
        truth.setTo(cv::Scalar(kTruthOutsideRoi));
        return true;
    }
    const std::string path =
        (fs::path(video.dir) / "groundtruth" / cdnetTruthName(number)).string();
    if (!isFile(path)) {
        error = "ground truth '" + path + "' does not exist; temporalROI.txt scores frames " +
                std::to_string(video.temporal.first) + " to " + std::to_string(video.temporal.last);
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
        cv::cvtColor(raw, truth, raw.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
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
    maskOutsideRoi(video.roi, truth);
    return true;
}

} // namespace bgseg
