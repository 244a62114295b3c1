// A small dataset in CDnet's layout, rendered from the built-in scenes: ROOT/CATEGORY/VIDEO with
// input/in%06d.jpg, groundtruth/gt%06d.png, temporalROI.txt and ROI.bmp (or ROI.jpg).
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace bgseg_test {

struct FixtureVideo {
    std::string category;
    std::string video;
    std::string preset; // scene preset
    unsigned seed;
    long frames;             // in000001.jpg .. in<frames>.jpg
    long first, last;        // temporalROI.txt
    int bandTop, bandBottom; // rows [bandTop, bandBottom) are outside the ROI
    bool roiAsJpg;           // ROI.jpg instead of ROI.bmp
    bool truthOutsideRegion; // also write the ground truth of frames outside first..last
};

inline const cv::Size kFixtureSize(80, 60);

// Two categories of two videos each, with temporal regions that exclude the first frames and
// ROIs that mask a band of rows.
const std::vector<FixtureVideo>& fixtureVideos();

// Writes one video folder (dir/input, dir/groundtruth, dir/temporalROI.txt, dir/ROI.*).
void writeFixtureVideo(const std::string& dir, const FixtureVideo& video);

// Writes every fixture video under root/CATEGORY/VIDEO.
void writeFixtureDataset(const std::string& root);

} // namespace bgseg_test
