// CDnet 2014's video folders, as read for scoring. A video folder holds input/in%06d.jpg and
// groundtruth/gt%06d.png, both numbered from 1, temporalROI.txt (the first and the last frame
// that are scored) and ROI.bmp or ROI.jpg (the pixels that are scored: above 127). Results go
// to bin%06d.png, one per input frame.
#pragma once

#include <string>

#include <opencv2/core.hpp>

namespace bgseg {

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
// message naming the file when one is missing or unusable, or when the ROI selects no pixel.
bool loadCdnetVideo(const std::string& dir, CdnetVideo& video, std::string& error);

// Labels every pixel of truth outside the region (roi 0) as not scored (85). Same size, 8-bit.
void maskOutsideRoi(const cv::Mat& roi, cv::Mat& truth);

// The ground truth of frame `number` (from 1) of the video, as it is scored: outside the
// temporal region all 85 (no file is read); inside it dir/groundtruth/gt%06d.png, which must
// exist, be 8-bit, of the ROI's size and hold only CDnet's labels, masked by the ROI. False with
// a message naming the file otherwise.
bool readCdnetTruth(const CdnetVideo& video, long number, cv::Mat& truth, std::string& error);

} // namespace bgseg
