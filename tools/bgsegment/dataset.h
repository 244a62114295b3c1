// Scores of a whole CDnet dataset, averaged as CDnet averages them: a video's measures come from
// its confusion counts summed over its scored frames; a category's measures are the means of
// its videos' measures, and the overall ones the means of the categories' measures (so every
// category weighs the same, however many videos or frames it has).
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "scoring/metrics.h"
#include "tools/bgsegment/options.h"
#include "tools/bgsegment/progress.h"

namespace bgseg {

// One method on one video.
struct VideoScore {
    std::string category;
    std::string video;
    std::string method;
    long frames = 0;       // frames read
    long scoredFrames = 0; // frames of the temporal region among them
    double msMedian = 0.0; // the update call alone
    double msMean = 0.0;
    Confusion confusion;
};

// Each measure's mean over the items. A measure has no value when any item has none (a 0 / 0 in
// one video leaves its category's mean undefined, as it does in CDnet's own averaging) or when
// there are no items.
Scores meanScores(const std::vector<Scores>& items);

// A category's or the whole dataset's measures for one method.
struct GroupScore {
    std::string category; // "" for the whole dataset
    std::string method;
    long videos = 0;
    long categories = 0; // 1 for a category
    long frames = 0;     // frames read, over its videos
    long scoredFrames = 0;
    Scores scores;
};

struct DatasetSummary {
    std::vector<VideoScore> videos;
    std::vector<GroupScore> categories; // in the order the categories first appear, then methods
    std::vector<GroupScore> overall;    // one per method
};

// Groups the videos' scores by category and method (in the order given).
DatasetSummary summarise(const std::vector<VideoScore>& videos,
                         const std::vector<std::string>& methods);

// A table (each category's videos, then its means; the overall means last), or with json one
// object per line: "scope" "video", "category" or "overall".
void reportDataset(const DatasetSummary& summary, bool json, std::ostream& out);

// Runs every CATEGORY/VIDEO of opts.dataset in turn: masks to RESULTS/[METHOD/]CATEGORY/VIDEO
// (METHOD/ with several methods), the mosaic to DIR/CATEGORY/VIDEO, a line per video on err
// unless opts.quiet, the report on out. Every failure throws RunError, naming the video.
int runDataset(const Options& opts, std::ostream& out, std::ostream& err, ProgressBar& progress);

} // namespace bgseg
