// The run: read frames, feed every method, time the updates, write masks, score, report.
#include "tools/bgsegment/run.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>
#include <vector>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "app/stages.h"
#include "tools/bgsegment/cdnet.h"
#include "tools/bgsegment/dataset.h"
#include "tools/bgsegment/methods.h"
#include "tools/bgsegment/outputs.h"
#include "tools/bgsegment/pattern.h"
#include "tools/bgsegment/progress.h"
#include "tools/bgsegment/report.h"
#include "tools/bgsegment/sources.h"
#include "tools/bgsegment/status.h"

namespace fs = std::filesystem;

namespace bgseg {

namespace {

struct MethodRun {
    MethodResult result;
    std::unique_ptr<Method> method;
    cv::Mat mask;
    std::string outputDir; // where its PNGs go, "" for none
};

std::string describeException(const std::exception& e) {
    if (const auto* cvError = dynamic_cast<const cv::Exception*>(&e))
        return cvError->err;
    return e.what();
}

// Whether everything written to out reached its file (a full disk fails here at the latest).
bool flushed(std::ostream& out) {
    errno = 0;
    out.flush();
    return !out.fail();
}

std::string lastError() {
    return errno != 0 ? std::strerror(errno) : "write error";
}

std::string sizeText(const cv::Size& size) {
    return std::to_string(size.width) + " x " + std::to_string(size.height);
}

// One run of the options. Every failure throws RunError.
class Runner {
public:
    Runner(const Options& opts, const RunLayout& layout, ProgressBar& progress)
        : opts_(opts), layout_(layout), progress_(progress), cdnet_(isCdnetSource(opts.input)) {}

    RunSummary run() {
        setThreads();
        checkOutputsSpareInputs();
        openSources();
        prepareMethods();
        long index = 0;
        for (; opts_.frames == 0 || index < opts_.frames; ++index) {
            if (!readFrame(index))
                break;
            if (index == 0)
                startMethods();
            else
                updateMethods(index);
            progress_.update(index + 1, total_);
        }
        progress_.clear();
        std::string error;
        if (writer_ && !closeMaskWriter(writer_.release(), error))
            throw RunError{kStatusInputError,
                           "--output '" + opts_.output + "': cannot finish the AVI file: " + error};
        finish(index);
        return summary_;
    }

    // A note on a source that ended before the frames it announced.
    std::string endNote() const {
        if (opts_.frames == 0 || summary_.frames < opts_.frames)
            return input_->endNote();
        return {};
    }

    // A note on a thread count beyond the processors; empty otherwise.
    const std::string& threadsNote() const { return threadsNote_; }

    long scoredFrames() const { return scoredFrames_; }

    std::vector<MethodResult> results() const {
        std::vector<MethodResult> list;
        for (const MethodRun& r : runs_)
            list.push_back(r.result);
        return list;
    }

private:
    void setThreads();
    void checkOutputsSpareInputs() const;
    void openSources();
    void prepareMethods();
    bool readFrame(long index);
    void readTruth(long index);
    void startMethods();
    void updateMethods(long index);
    void updateOne(MethodRun& r, long index, bool scoreThis);
    void writeResult(const MethodRun& r, long index);
    void writeMosaic(long index);
    void finish(long frames);
    // The number of the frame read at index in the input's own numbering, which names the
    // files written for it: a sequence that starts at 1 keeps its numbers.
    long number(long index) const { return input_->firstNumber() + index; }

    const Options& opts_;
    const RunLayout& layout_;
    ProgressBar& progress_;
    // A CDnet input names its masks bin%06d.png from 1, one per input frame, and writes them as
    // 0 or 255.
    bool cdnet_;
    std::unique_ptr<FrameSource> input_, truthSource_;
    std::vector<MethodRun> runs_;
    RunSummary summary_;
    long total_ = -1; // frames the run will read, -1 when unknown
    long scoredFrames_ = 0;
    std::string threadsNote_;
    MaskWriterPtr writer_;
    cv::Mat frame_, truth_, binary_;
    cv::Size size_;
};

// OpenCV's thread pool runs no more threads than the processors it may use, whatever it was
// asked for; the count reported is the count that ran.
void Runner::setThreads() {
    if (opts_.threads > 0) {
        const int cpus = std::max(1, cv::getNumberOfCPUs());
        if (opts_.threads > cpus)
            threadsNote_ = "--threads " + std::to_string(opts_.threads) + ": " +
                           std::to_string(cpus) + " processors here, so " + std::to_string(cpus) +
                           " threads are used";
        cv::setNumThreads(std::min(opts_.threads, cpus));
    }
    summary_.threads = cv::getNumThreads();
}

// An output must not overwrite what the run reads: an AVI that is the input (or ground-truth)
// file, or a folder of masks or mosaics that holds an input sequence's frames.
void Runner::checkOutputsSpareInputs() const {
    // Nothing is written into a CDnet video folder: the video read, or another of its dataset.
    if (cdnet_)
        for (const auto& [option, value] :
             {std::pair<const char*, const std::string*>{"--output", &opts_.output},
              {"--mosaic", &opts_.mosaic}}) {
            if (value->empty())
                continue;
            const std::string video = cdnetVideoAround(*value);
            if (!video.empty())
                throw RunError{kStatusInputError, std::string(option) + " '" + *value +
                                                      "' lies in the CDnet video '" + video +
                                                      "'; give a folder outside the dataset"};
        }
    auto same = [](const fs::path& a, const fs::path& b) {
        std::error_code ec;
        return fs::equivalent(a, b, ec) && !ec;
    };
    for (const std::string* source : {&opts_.input, &opts_.groundtruth}) {
        if (source->empty() || isSceneSource(*source))
            continue;
        const char* role = source == &opts_.input ? "input" : "ground truth";
        auto refuse = [&](const std::string& option, const std::string& value,
                          const std::string& what) {
            throw RunError{kStatusUsageError, option + " '" + value + "' " + what + " the " + role +
                                                  " '" + *source + "'; the run would overwrite it"};
        };
        if (!isPattern(*source)) {
            if (opts_.outputIsAvi && same(opts_.output, *source))
                refuse("--output", opts_.output, "is");
            continue;
        }
        SequencePattern pattern;
        std::string error;
        if (!parsePattern(*source, pattern, error))
            continue; // openSource reports it
        const fs::path frames = fs::path(pattern.fileName(0)).parent_path();
        const fs::path framesDir = frames.empty() ? fs::path(".") : frames;
        for (std::size_t m = 0; m < layout_.maskDirs.size() && m < opts_.methods.size(); ++m)
            if (!layout_.maskDirs[m].empty() && same(layout_.maskDirs[m], framesDir))
                refuse("--output", opts_.output, "holds (in " + opts_.methods[m] + "/)");
        if (!layout_.mosaicDir.empty() && same(layout_.mosaicDir, framesDir))
            refuse("--mosaic", opts_.mosaic, "holds");
    }
    if (layout_.checkFresh) {
        if (!opts_.outputIsAvi)
            checkFreshOutput("--output", opts_.output, opts_.overwrite);
        checkFreshOutput("--mosaic", opts_.mosaic, opts_.overwrite);
    }
}

void Runner::openSources() {
    std::string error;
    input_ = openSource(opts_.input, SourceRole::Input, error);
    if (!input_)
        throw RunError{kStatusInputError, error};
    if (!opts_.groundtruth.empty()) {
        truthSource_ = openSource(opts_.groundtruth, SourceRole::Truth, error);
        if (!truthSource_)
            throw RunError{kStatusInputError, error};
    }
    summary_.scored = input_->bringsTruth() || truthSource_ != nullptr;
    // A CDnet folder is a sequence: what it holds is counted for the progress, but no header
    // announces it.
    summary_.announced = cdnet_ ? -1 : input_->announcedFrames();
    total_ = input_->announcedFrames();
    if (opts_.frames > 0)
        total_ = total_ > 0 ? std::min(total_, opts_.frames) : opts_.frames;
}

void Runner::prepareMethods() {
    for (std::size_t m = 0; m < opts_.methods.size(); ++m) {
        MethodRun r;
        r.result.name = opts_.methods[m];
        const auto params = opts_.params.find(r.result.name);
        r.method =
            createMethod(r.result.name, params == opts_.params.end() ? nullptr : &params->second,
                         opts_.exactParams);
        if (m < layout_.maskDirs.size() && !layout_.maskDirs[m].empty()) {
            r.outputDir = layout_.maskDirs[m];
            makeDirectory(r.outputDir, "--output");
            if (opts_.overwrite)
                removeMasks(r.outputDir);
        }
        runs_.push_back(std::move(r));
    }
    if (!layout_.mosaicDir.empty()) {
        makeDirectory(layout_.mosaicDir, "--mosaic");
        if (opts_.overwrite)
            removeMasks(layout_.mosaicDir);
    }
}

// The next input frame, and its ground truth; false at the end of the input.
bool Runner::readFrame(long index) {
    std::string error;
    const ReadResult got = input_->read(frame_, input_->bringsTruth() ? &truth_ : nullptr, error);
    if (got == ReadResult::Error)
        throw RunError{kStatusInputError, error};
    if (got == ReadResult::End)
        return false;
    if (index == 0)
        size_ = frame_.size();
    else if (frame_.size() != size_)
        throw RunError{kStatusInputError, "input frame " + std::to_string(index) + " is " +
                                              sizeText(frame_.size()) + ", the first frame is " +
                                              sizeText(size_)};
    if (truthSource_)
        readTruth(index);
    return true;
}

void Runner::readTruth(long index) {
    std::string error;
    const ReadResult got = truthSource_->read(truth_, nullptr, error);
    if (got == ReadResult::Error)
        throw RunError{kStatusInputError, error};
    if (got == ReadResult::End)
        throw RunError{kStatusInputError, "ground truth ends after " + std::to_string(index) +
                                              " frames, but the input goes on"};
    if (truth_.size() != size_)
        throw RunError{kStatusInputError, "ground truth frame " + std::to_string(index) + " is " +
                                              sizeText(truth_.size()) + ", the input is " +
                                              sizeText(size_)};
    if (!checkTruthLabels(truth_, error))
        throw RunError{kStatusInputError,
                       "ground truth frame " + std::to_string(index) + ": " + error};
}

// The first frame starts every method, untimed.
void Runner::startMethods() {
    for (MethodRun& r : runs_) {
        try {
            r.method->start(frame_);
        } catch (const std::exception& e) {
            throw RunError{kStatusInputError,
                           "method " + r.result.name +
                               " cannot start on frame 0: " + describeException(e)};
        }
    }
    if (cdnet_) // CDnet's results hold a mask for every input frame; the first finds nothing
        for (const MethodRun& r : runs_)
            if (!r.outputDir.empty())
                writePng((fs::path(r.outputDir) / cdnetResultName(1)).string(),
                         cv::Mat::zeros(size_, CV_8UC1));
    if (opts_.outputIsAvi) {
        std::string error;
        writer_ = openMaskWriter(opts_.output, size_, error);
        if (!writer_)
            throw RunError{kStatusInputError,
                           "--output '" + opts_.output + "': cannot open the AVI file: " + error};
    }
}

// A later frame updates every method, timed, and its masks are scored and written.
void Runner::updateMethods(long index) {
    const bool scoreThis = summary_.scored && index >= opts_.skip && input_->scoresFrame(index);
    for (MethodRun& r : runs_)
        updateOne(r, index, scoreThis);
    if (scoreThis)
        ++scoredFrames_;
    if (!layout_.mosaicDir.empty())
        writeMosaic(index);
}

void Runner::updateOne(MethodRun& r, long index, bool scoreThis) {
    try {
        const auto t0 = std::chrono::steady_clock::now();
        r.method->update(frame_, r.mask);
        const auto t1 = std::chrono::steady_clock::now();
        r.result.ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    } catch (const std::exception& e) {
        throw RunError{kStatusInputError, "method " + r.result.name + " failed on frame " +
                                              std::to_string(index) + ": " + describeException(e)};
    }
    if (r.mask.type() != CV_8UC1 || r.mask.size() != size_)
        throw RunError{kStatusInputError, "method " + r.result.name +
                                              " gave no 8-bit mask of the frame's size on frame " +
                                              std::to_string(index)};
    if (scoreThis)
        accumulateConfusion(r.mask, truth_, r.result.confusion);
    if (!r.outputDir.empty())
        writeResult(r, index);
    std::string error;
    if (writer_ && !writeMask(*writer_, r.mask, error))
        throw RunError{kStatusInputError, "--output '" + opts_.output + "': cannot write frame " +
                                              std::to_string(index) + ": " + error};
}

void Runner::writeResult(const MethodRun& r, long index) {
    if (!cdnet_) {
        writePng((fs::path(r.outputDir) / frameName(number(index))).string(), r.mask);
        return;
    }
    // CDnet's tools count 255 as motion and 0 as none, so a shadow value (127) is written as
    // the background it is scored as.
    cv::threshold(r.mask, binary_, 127, 255, cv::THRESH_BINARY);
    writePng((fs::path(r.outputDir) / cdnetResultName(index + 1)).string(), binary_);
}

// The mosaic: input, truth, every mask, side by side.
void Runner::writeMosaic(long index) {
    std::vector<MosaicTile> tiles;
    tiles.push_back({&frame_, "input " + std::to_string(number(index))});
    if (summary_.scored)
        tiles.push_back({&truth_, "ground truth"});
    for (const MethodRun& r : runs_)
        tiles.push_back({&r.mask, r.result.name});
    writePng((fs::path(layout_.mosaicDir) / frameName(number(index))).string(), mosaic(tiles));
}

// Checks what was read once the input has ended.
void Runner::finish(long frames) {
    summary_.frames = frames;
    summary_.scoredFrames = scoredFrames_;
    if (frames == 0)
        throw RunError{kStatusInputError, "input '" + opts_.input + "' has no frames"};
    if (frames < 2)
        throw RunError{kStatusInputError,
                       "input '" + opts_.input +
                           "' has only 1 frame; the first frame only creates the models, so at "
                           "least 2 are needed"};
    if (summary_.scored && scoredFrames_ == 0 && cdnet_)
        throw RunError{kStatusInputError,
                       "input '" + opts_.input + "': none of the " + std::to_string(frames) +
                           " frames read lies in temporalROI.txt's region (from the second on)"};
    if (summary_.scored && scoredFrames_ == 0)
        throw RunError{kStatusInputError, "--skip " + std::to_string(opts_.skip) +
                                              ": the input has only " + std::to_string(frames) +
                                              " frames, none is scored"};
}

// Masks in DIR/METHOD; a CDnet video's one method writes straight into DIR, as CDnet's results
// folder of a video holds them.
RunLayout defaultLayout(const Options& opts) {
    RunLayout layout;
    layout.mosaicDir = opts.mosaic;
    layout.checkFresh = true;
    if (opts.output.empty() || opts.outputIsAvi)
        return layout;
    makeDirectory(opts.output, "--output");
    for (const std::string& name : opts.methods)
        layout.maskDirs.push_back(isCdnetSource(opts.input) && opts.methods.size() == 1
                                      ? opts.output
                                      : (fs::path(opts.output) / name).string());
    return layout;
}

// The files a run writes into a folder: bin%06d.png (CDnet) and %04d.png (masks, mosaics).
bool isMaskName(const std::string& name) {
    std::string digits = name;
    if (digits.rfind("bin", 0) == 0)
        digits = digits.substr(3);
    if (digits.size() < 5 || digits.compare(digits.size() - 4, 4, ".png") != 0)
        return false;
    digits.resize(digits.size() - 4);
    return std::all_of(digits.begin(), digits.end(),
                       [](unsigned char c) { return c >= '0' && c <= '9'; });
}

} // namespace

void removeMasks(const std::string& dir) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code fileEc;
        if (it->is_regular_file(fileEc) && isMaskName(it->path().filename().string()))
            fs::remove(it->path(), fileEc);
    }
}

void checkFreshOutput(const std::string& option, const std::string& dir, bool overwrite) {
    if (dir.empty() || overwrite)
        return;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec || it == fs::directory_iterator())
        return; // new, empty, or no folder (makeDirectory says why)
    std::vector<std::string> names;
    for (fs::directory_iterator end; !ec && it != end && names.size() < 3; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::string list;
    for (const std::string& name : names)
        list += (list.empty() ? "" : ", ") + name;
    throw RunError{kStatusInputError, option + " '" + dir + "' already holds files (" + list +
                                          (names.size() == 3 ? ", ..." : "") +
                                          "); give a new or empty folder, or --overwrite"};
}

VideoRun runVideo(const Options& opts, const RunLayout& layout, ProgressBar& progress) {
    Runner runner(opts, layout, progress);
    VideoRun video;
    video.summary = runner.run();
    video.scoredFrames = runner.scoredFrames();
    video.results = runner.results();
    video.endNote = runner.endNote();
    video.threadsNote = runner.threadsNote();
    return video;
}

int run(const Options& opts, std::ostream& out, std::ostream& err, bool progress) {
    ProgressBar bar(err, progress);
    auto fail = [&](int status, const std::string& message) {
        bar.clear();
        err << "bgsegment: " << message << "\n";
        return status;
    };
    try {
        if (!opts.dataset.empty())
            return runDataset(opts, out, err, bar);
        const VideoRun video = runVideo(opts, defaultLayout(opts), bar);
        for (const std::string* note : {&video.threadsNote, &video.endNote})
            if (!note->empty())
                err << "bgsegment: note: " << *note << "\n";
        report(video.results, video.summary, opts.json, out);
        if (!flushed(out))
            return fail(kStatusInputError, "cannot write the results (" + lastError() + ")");
        return kStatusOk;
    } catch (const RunError& e) {
        return fail(e.status, e.message);
    } catch (const std::exception& e) {
        return fail(kStatusInputError, describeException(e));
    } catch (...) {
        return fail(kStatusInputError, "unexpected error");
    }
}

int runMain(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
            bool stderrIsTerminal) {
    Options opts;
    std::string error;
    if (parseArgs(argc, argv, opts, error) != kStatusOk) {
        err << "bgsegment: " << error << "\n(bgsegment --help shows the usage)\n";
        return kStatusUsageError;
    }
    if (opts.help || opts.version || opts.helpParams) {
        out << (opts.help ? usage() : opts.helpParams ? paramsUsage() : versionLine());
        if (!flushed(out)) {
            err << "bgsegment: cannot write to standard output (" << lastError() << ")\n";
            return kStatusInputError;
        }
        return kStatusOk;
    }
    return run(opts, out, err, stderrIsTerminal && !opts.quiet);
}

} // namespace bgseg
