// CDnet 2014's layout. A video folder holds input/in%06d.jpg and groundtruth/gt%06d.png, both
// numbered from 1, temporalROI.txt (the first and the last frame that are scored) and ROI.bmp
// or ROI.jpg (the pixels that are scored: above 127). A dataset root holds CATEGORY/VIDEO
// folders. Results go to RESULTS/CATEGORY/VIDEO/bin%06d.png, one per input frame.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "tools/bgsegment/sources.h"

namespace bgseg {

inline const std::string kCdnetPrefix = "cdnet:";

bool isCdnetSource(const std::string& source);

// File names of frame `number` (CDnet's, from 1).
std::string cdnetInputName(long number);  // in000001.jpg
std::string cdnetTruthName(long number);  // gt000001.png
std::string cdnetResultName(long number); // bin000001.png

// The frames first..last (from 1) are scored.
struct TemporalRoi {
    long first = 0;
    long last = 0;
    bool contains(long number) const { return number >= first && number <= last; }
};

// The text of temporalROI.txt: two whole numbers, 1 <= first <= last, separated by white space.
// False with the reason in error.
bool parseTemporalRoi(const std::string& text, TemporalRoi& roi, std::string& error);

// A video folder's regions of interest.
struct CdnetVideo {
    std::string dir;
    TemporalRoi temporal;
    cv::Mat roi; // CV_8UC1: 255 where a pixel is scored, 0 where not
    std::string roiPath;
};

// Reads dir/temporalROI.txt and dir/ROI.bmp (or, without it, dir/ROI.jpg). False with a
// message naming the file when one is missing or unusable.
bool loadCdnetVideo(const std::string& dir, CdnetVideo& video, std::string& error);

// Labels every pixel of truth outside the region (roi 0) as not scored (85). Same size, 8-bit.
void maskOutsideRoi(const cv::Mat& roi, cv::Mat& truth);

// The video as a frame source that brings its ground truth: frame k of the run is CDnet's
// frame k + 1. Outside the temporal region the truth is all 85 (no file is read) and the frame
// is not scored; inside it, the truth file must exist and is masked by the ROI. Null with a
// message naming the file when the folder cannot be used.
std::unique_ptr<FrameSource> openCdnetSource(const std::string& dir, std::string& error);

// One CATEGORY/VIDEO folder of a dataset.
struct DatasetVideo {
    std::string category;
    std::string video;
    std::string dir;
};

// Every CATEGORY/VIDEO folder under root, categories and videos in name order. Names starting
// with '.' are skipped, and so is a category folder that is one of `outputs` (the results or
// mosaic folder kept beside the categories). False with a message when root is no
// directory or holds no video.
bool listDataset(const std::string& root, const std::vector<std::string>& outputs,
                 std::vector<DatasetVideo>& videos, std::string& error);

// True when path is base or lies inside it, both as they are on disk (links resolved) for the
// part that exists.
bool isWithin(const std::string& path, const std::string& base);

} // namespace bgseg
