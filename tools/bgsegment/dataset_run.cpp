// The run over a whole dataset, its videos one after the other or several at once.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <ostream>
#include <system_error>
#include <thread>

#include <opencv2/core/utility.hpp>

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

    // The videos run `jobs` at once, each on its share of OpenCV's threads; the results go
    // into their video's place, so the report is that of one video after another.
    const int cpus = std::max(1, cv::getNumberOfCPUs());
    const std::size_t jobs =
        std::min<std::size_t>(videos.size(), opts.jobs > 0 ? static_cast<std::size_t>(opts.jobs)
                                                           : static_cast<std::size_t>(cpus));
    Options each = opts;
    each.dataset.clear();
    if (jobs > 1 && opts.threads == 0)
        each.threads = std::max(1, cpus / static_cast<int>(jobs));
    if (jobs > 1 && each.threads > 0) {
        // One pool for every video, set before any starts (cv::setNumThreads is process-wide).
        cv::setNumThreads(std::min(each.threads * static_cast<int>(jobs), cpus));
        each.threads = 0;
    }

    std::vector<VideoRun> runs(videos.size());
    std::vector<std::optional<RunError>> failures(videos.size());
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex lineMutex;
    std::vector<std::optional<std::string>> lines(videos.size());
    std::size_t printed = 0;
    auto work = [&](ProgressBar& bar) {
        for (std::size_t i; !failed.load() && (i = next.fetch_add(1)) < videos.size();) {
            const DatasetVideo& v = videos[i];
            const std::string name = v.category + "/" + v.video;
            Options one = each;
            one.input = kCdnetPrefix + v.dir;
            const auto t0 = std::chrono::steady_clock::now();
            try {
                runs[i] = runVideo(one, videoLayout(opts, v), bar);
            } catch (const RunError& e) {
                failures[i] = RunError{e.status, name + ": " + e.message};
                failed = true;
                return;
            } catch (const std::exception& e) {
                failures[i] = RunError{kStatusInputError, name + ": " + e.what()};
                failed = true;
                return;
            }
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            if (!opts.quiet) {
                // The lines in the videos' order, each as soon as those before it are out.
                char line[64];
                std::snprintf(line, sizeof line, "%.1f s", seconds);
                std::lock_guard<std::mutex> lock(lineMutex);
                lines[i] = "bgsegment: [" + std::to_string(i + 1) + "/" +
                           std::to_string(videos.size()) + "] " + name + ": " +
                           std::to_string(runs[i].summary.frames) + " frames, " +
                           std::to_string(runs[i].scoredFrames) + " scored, " + line + "\n";
                for (; printed < videos.size() && lines[printed]; ++printed)
                    err << *lines[printed] << std::flush;
            }
        }
    };
    if (jobs <= 1) {
        work(progress);
    } else {
        // The bar is drawn for one video at a time only; with several at once, none.
        std::vector<std::thread> workers;
        std::vector<ProgressBar> bars;
        bars.reserve(jobs);
        for (std::size_t j = 0; j < jobs; ++j)
            bars.emplace_back(err, false);
        for (std::size_t j = 0; j < jobs; ++j)
            workers.emplace_back(work, std::ref(bars[j]));
        for (std::thread& t : workers)
            t.join();
    }
    // The first video that failed, as a run of one after another would have said.
    for (const std::optional<RunError>& f : failures)
        if (f)
            throw *f;

    std::vector<VideoScore> scores;
    for (std::size_t i = 0; i < videos.size(); ++i) {
        const DatasetVideo& v = videos[i];
        const VideoRun& run = runs[i];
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
    }
    reportDataset(summarise(scores, opts.methods), opts.json, out);
    return kStatusOk;
}

} // namespace bgseg
