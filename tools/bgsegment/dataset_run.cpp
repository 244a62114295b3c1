// The run over a whole dataset, one video after the other.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <system_error>

#include "tools/bgsegment/cdnet.h"
#include "tools/bgsegment/dataset.h"
#include "tools/bgsegment/run.h"
#include "tools/bgsegment/status.h"

namespace fs = std::filesystem;

namespace bgseg {

namespace {

// A results or mosaic folder may lie beside the categories (ROOT/results, which the listing
// skips) but not be the root or lie deeper in it, where it would mix with a video's own files
// or be taken for a video on the next run.
void checkPlace(const std::string& option, const std::string& dir, const std::string& root) {
    if (dir.empty() || !isWithin(dir, root))
        return;
    std::error_code ec;
    fs::path place = fs::weakly_canonical(fs::path(dir), ec);
    if (place.filename().empty())
        place = place.parent_path();
    const std::string parent = place.parent_path().string();
    if (!(isWithin(parent, root) && isWithin(root, parent)))
        throw RunError{kStatusInputError,
                       option + " '" + dir +
                           "' lies in the dataset; give a folder outside it, or one directly in "
                           "it beside the categories"};
}

RunLayout videoLayout(const Options& opts, const DatasetVideo& v) {
    RunLayout layout;
    if (!opts.output.empty())
        for (const std::string& method : opts.methods) {
            fs::path dir(opts.output);
            if (opts.methods.size() > 1)
                dir /= method;
            layout.maskDirs.push_back((dir / v.category / v.video).string());
        }
    if (!opts.mosaic.empty())
        layout.mosaicDir = (fs::path(opts.mosaic) / v.category / v.video).string();
    return layout;
}

} // namespace

int runDataset(const Options& opts, std::ostream& out, std::ostream& err, ProgressBar& progress) {
    std::vector<DatasetVideo> videos;
    std::vector<std::string> skipped;
    std::string error;
    if (!listDataset(opts.dataset, {opts.output, opts.mosaic}, videos, skipped, error))
        throw RunError{kStatusInputError, error};
    checkPlace("--output", opts.output, opts.dataset);
    checkPlace("--mosaic", opts.mosaic, opts.dataset);
    checkFreshOutput("--output", opts.output, opts.overwrite);
    checkFreshOutput("--mosaic", opts.mosaic, opts.overwrite);
    if (!skipped.empty()) {
        std::string list;
        for (std::size_t i = 0; i < skipped.size() && i < 5; ++i)
            list += (list.empty() ? "" : ", ") + skipped[i];
        if (skipped.size() > 5)
            list += " and " + std::to_string(skipped.size() - 5) + " more";
        err << "bgsegment: note: skipped " << skipped.size()
            << (skipped.size() == 1 ? " folder" : " folders") << " of the dataset that "
            << (skipped.size() == 1 ? "is" : "are")
            << " no CDnet video (neither input/ nor temporalROI.txt): " << list << "\n";
    }

    std::vector<VideoScore> scores;
    for (std::size_t i = 0; i < videos.size(); ++i) {
        const DatasetVideo& v = videos[i];
        const std::string name = v.category + "/" + v.video;
        Options one = opts;
        one.dataset.clear();
        one.input = kCdnetPrefix + v.dir;

        const auto t0 = std::chrono::steady_clock::now();
        VideoRun run;
        try {
            run = runVideo(one, videoLayout(opts, v), progress);
        } catch (const RunError& e) {
            throw RunError{e.status, name + ": " + e.message};
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        for (const MethodResult& r : run.results) {
            VideoScore s;
            s.category = v.category;
            s.video = v.video;
            s.method = r.name;
            s.frames = run.summary.frames;
            s.scoredFrames = run.scoredFrames;
            s.msMedian = median(r.ms);
            s.msMean = mean(r.ms);
            s.confusion = r.confusion;
            scores.push_back(s);
        }
        if (!opts.quiet) {
            char line[64];
            std::snprintf(line, sizeof line, "%.1f s", seconds);
            err << "bgsegment: [" << i + 1 << "/" << videos.size() << "] " << name << ": "
                << run.summary.frames << " frames, " << run.scoredFrames << " scored, " << line
                << "\n"
                << std::flush;
        }
    }
    reportDataset(summarise(scores, opts.methods), opts.json, out);
    return kStatusOk;
}

} // namespace bgseg
