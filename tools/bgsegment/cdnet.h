// CDnet 2014's layout as bgsegment runs it (a video folder as scoring/cdnet.h reads it): a video
// folder as a frame source, and a dataset root of CATEGORY/VIDEO folders. Results go to
// RESULTS/CATEGORY/VIDEO/bin%06d.png, one per input frame.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "scoring/cdnet.h"
#include "tools/bgsegment/sources.h"

namespace bgseg {

inline const std::string kCdnetPrefix = "cdnet:";

bool isCdnetSource(const std::string& source);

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
// mosaic folder kept beside the categories). A CATEGORY/VIDEO folder that is no CDnet video
// (neither input/ nor temporalROI.txt in it: an earlier run's results, a stray folder, a link
// back up the tree) is left out and named in skipped. False with a message when root is no
// directory or holds no video.
bool listDataset(const std::string& root, const std::vector<std::string>& outputs,
                 std::vector<DatasetVideo>& videos, std::vector<std::string>& skipped,
                 std::string& error);

// True when dir holds input/ or temporalROI.txt: a CDnet video, whole or broken.
bool isCdnetVideoFolder(const std::string& dir);

// The CDnet video folder (input/ and temporalROI.txt in it) that path is or lies in, as it is on
// disk; "" when there is none.
std::string cdnetVideoAround(const std::string& path);

// True when path is base or lies inside it, both as they are on disk (links resolved) for the
// part that exists.
bool isWithin(const std::string& path, const std::string& base);

} // namespace bgseg
