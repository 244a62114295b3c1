// The run: read frames, feed every method, time the updates, write masks, score, report.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <ostream>
#include <system_error>
#include <vector>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "app/stages.h"
#include "tools/bgsegment/bgsegment.h"
#include "tools/bgsegment/methods.h"
#include "tools/bgsegment/sources.h"

namespace fs = std::filesystem;

namespace bgseg {

namespace {

struct MethodRun {
    std::string name;
    std::unique_ptr<Method> method;
    cv::Mat mask;
    std::vector<double> ms; // one entry per update
    Confusion confusion;
    std::string outputDir; // DIR/METHOD when writing PNGs
};

// An error that ends the run with a status and a message.
struct RunError {
    int status;
    std::string message;
};

std::string frameName(long index) {
    std::string digits = std::to_string(index);
    if (digits.size() < 4)
        digits.insert(0, 4 - digits.size(), '0');
    return digits + ".png";
}

void makeDirectory(const std::string& dir, const std::string& option) {
    std::error_code ec;
    fs::create_directories(fs::path(dir), ec);
    if (ec || !fs::is_directory(fs::path(dir), ec))
        throw RunError{kStatusInputError, option + " '" + dir + "': cannot create the directory" +
                                              (ec ? " (" + ec.message() + ")" : std::string())};
}

void writePng(const std::string& path, const cv::Mat& image) {
    bool written = false;
    try {
        written = cv::imwrite(path, image);
    } catch (const cv::Exception&) {
        written = false;
    }
    if (!written)
        throw RunError{kStatusInputError, "cannot write '" + path + "'"};
}

double median(std::vector<double> values) {
    if (values.empty())
        return 0.0;
    const std::size_t mid = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid),
                     values.end());
    const double upper = values[mid];
    if (values.size() % 2 == 1)
        return upper;
    const double lower =
        *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid));
    return 0.5 * (lower + upper);
}

double mean(const std::vector<double>& values) {
    double sum = 0.0;
    for (double v : values)
        sum += v;
    return values.empty() ? 0.0 : sum / static_cast<double>(values.size());
}

// Tile of the mosaic: the image as B, G, R with its label in the top left corner and a grey
// frame, so that neighbouring black masks stay apart. The label grows with the picture.
cv::Mat tile(const cv::Mat& image, const std::string& label) {
    cv::Mat bgr;
    if (image.channels() == 1)
        cv::cvtColor(image, bgr, cv::COLOR_GRAY2BGR);
    else
        bgr = image.clone();
    cv::rectangle(bgr, cv::Rect(0, 0, bgr.cols, bgr.rows), cv::Scalar(128, 128, 128), 2);
    const double scale = std::max(0.5, bgr.rows / 480.0);
    const int thickness = std::max(1, static_cast<int>(2 * scale + 0.5));
    const cv::Point origin(static_cast<int>(10 * scale), static_cast<int>(34 * scale));
    cv::putText(bgr, label, origin, cv::FONT_HERSHEY_SIMPLEX, scale, cv::Scalar(0, 0, 0),
                thickness + 3, cv::LINE_AA);
    cv::putText(bgr, label, origin, cv::FONT_HERSHEY_SIMPLEX, scale, cv::Scalar(0, 255, 255),
                thickness, cv::LINE_AA);
    return bgr;
}

void drawProgress(std::ostream& err, long done, long total) {
    constexpr int kWidth = 30;
    std::string bar;
    if (total > 0) {
        const long filled = std::min<long>(kWidth, done * kWidth / total);
        bar = "[" + std::string(static_cast<std::size_t>(filled), '#') +
              std::string(static_cast<std::size_t>(kWidth - filled), '.') + "] " +
              std::to_string(done) + "/" + std::to_string(total);
    } else {
        bar = "frame " + std::to_string(done);
    }
    err << '\r' << bar << std::flush;
}

void clearProgress(std::ostream& err) {
    err << '\r' << std::string(60, ' ') << '\r' << std::flush;
}

std::string fixed(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string jsonNumber(const std::optional<double>& value) {
    return value ? fixed("%.6f", *value) : std::string("null");
}

std::string cell(const std::optional<double>& value) {
    return value ? fixed("%.4f", *value) : std::string("-");
}

std::string padLeft(const std::string& text, std::size_t width) {
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

std::string padRight(const std::string& text, std::size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

void report(const std::vector<MethodRun>& runs, long frames, int threads, bool scored, bool json,
            std::ostream& out) {
    if (json) {
        for (const MethodRun& r : runs) {
            out << "{\"method\":\"" << r.name << "\",\"frames\":" << frames
                << ",\"threads\":" << threads << ",\"ms_median\":" << fixed("%.4f", median(r.ms))
                << ",\"ms_mean\":" << fixed("%.4f", mean(r.ms));
            if (scored) {
                const Scores s = computeScores(r.confusion);
                out << ",\"recall\":" << jsonNumber(s.recall)
                    << ",\"specificity\":" << jsonNumber(s.specificity)
                    << ",\"fpr\":" << jsonNumber(s.fpr) << ",\"fnr\":" << jsonNumber(s.fnr)
                    << ",\"pwc\":" << jsonNumber(s.pwc)
                    << ",\"precision\":" << jsonNumber(s.precision)
                    << ",\"f_measure\":" << jsonNumber(s.fMeasure);
            }
            out << "}\n";
        }
        return;
    }
    const std::vector<std::string> timeHeads = {"frames", "threads", "ms_median", "ms_mean"};
    const std::vector<std::string> scoreHeads = {"recall", "specificity", "fpr",      "fnr",
                                                 "pwc",    "precision",   "f_measure"};
    std::string head = padRight("method", 8);
    for (const std::string& h : timeHeads)
        head += " " + padLeft(h, 10);
    if (scored)
        for (const std::string& h : scoreHeads)
            head += " " + padLeft(h, 11);
    out << head << "\n";
    for (const MethodRun& r : runs) {
        std::string line = padRight(r.name, 8);
        line += " " + padLeft(std::to_string(frames), 10);
        line += " " + padLeft(std::to_string(threads), 10);
        line += " " + padLeft(fixed("%.3f", median(r.ms)), 10);
        line += " " + padLeft(fixed("%.3f", mean(r.ms)), 10);
        if (scored) {
            const Scores s = computeScores(r.confusion);
            for (const std::optional<double>* v :
                 {&s.recall, &s.specificity, &s.fpr, &s.fnr, &s.pwc, &s.precision, &s.fMeasure})
                line += " " + padLeft(cell(*v), 11);
        }
        out << line << "\n";
    }
}

std::string describeException(const std::exception& e) {
    if (const auto* cvError = dynamic_cast<const cv::Exception*>(&e))
        return cvError->err;
    return e.what();
}

int runChecked(const Options& opts, std::ostream& out, std::ostream& err, bool progress) {
    if (opts.threads > 0)
        cv::setNumThreads(opts.threads);
    const int threads = cv::getNumThreads();

    std::string error;
    std::unique_ptr<FrameSource> input = openSource(opts.input, SourceRole::Input, error);
    if (!input)
        throw RunError{kStatusInputError, error};
    std::unique_ptr<FrameSource> truthSource;
    if (!opts.groundtruth.empty()) {
        truthSource = openSource(opts.groundtruth, SourceRole::Truth, error);
        if (!truthSource)
            throw RunError{kStatusInputError, error};
    }
    const bool scored = input->bringsTruth() || truthSource != nullptr;

    std::vector<MethodRun> runs;
    for (const std::string& name : opts.methods) {
        MethodRun r;
        r.name = name;
        r.method = createMethod(name);
        runs.push_back(std::move(r));
    }
    if (!opts.output.empty() && !opts.outputIsAvi) {
        makeDirectory(opts.output, "--output");
        for (MethodRun& r : runs) {
            r.outputDir = (fs::path(opts.output) / r.name).string();
            makeDirectory(r.outputDir, "--output");
        }
    }
    if (!opts.mosaic.empty())
        makeDirectory(opts.mosaic, "--mosaic");

    long total = input->announcedFrames();
    if (opts.frames > 0)
        total = total > 0 ? std::min(total, opts.frames) : opts.frames;

    cv::VideoWriter writer;
    cv::Mat frame, truth;
    cv::Size size;
    long index = 0;
    long scoredFrames = 0;
    for (; opts.frames == 0 || index < opts.frames; ++index) {
        // 1. The next input frame, and its ground truth.
        const ReadResult got = input->read(frame, input->bringsTruth() ? &truth : nullptr, error);
        if (got == ReadResult::Error)
            throw RunError{kStatusInputError, error};
        if (got == ReadResult::End)
            break;
        if (index == 0)
            size = frame.size();
        else if (frame.size() != size)
            throw RunError{kStatusInputError,
                           "input frame " + std::to_string(index) + " is " +
                               std::to_string(frame.cols) + " x " + std::to_string(frame.rows) +
                               ", the first frame is " + std::to_string(size.width) + " x " +
                               std::to_string(size.height)};
        if (truthSource) {
            const ReadResult gotTruth = truthSource->read(truth, nullptr, error);
            if (gotTruth == ReadResult::Error)
                throw RunError{kStatusInputError, error};
            if (gotTruth == ReadResult::End)
                throw RunError{kStatusInputError, "ground truth ends after " +
                                                      std::to_string(index) +
                                                      " frames, but the input goes on"};
            if (truth.size() != size)
                throw RunError{kStatusInputError,
                               "ground truth frame " + std::to_string(index) + " is " +
                                   std::to_string(truth.cols) + " x " + std::to_string(truth.rows) +
                                   ", the input is " + std::to_string(size.width) + " x " +
                                   std::to_string(size.height)};
            if (!checkTruthLabels(truth, error))
                throw RunError{kStatusInputError,
                               "ground truth frame " + std::to_string(index) + ": " + error};
        }

        // 2. The first frame starts every method; later frames update them, timed.
        if (index == 0) {
            for (MethodRun& r : runs) {
                try {
                    r.method->start(frame);
                } catch (const std::exception& e) {
                    throw RunError{kStatusInputError,
                                   "method " + r.name +
                                       " cannot start on frame 0: " + describeException(e)};
                }
            }
            if (opts.outputIsAvi && !openMaskWriter(writer, opts.output, size))
                throw RunError{kStatusInputError,
                               "--output '" + opts.output + "': cannot open the AVI file"};
        } else {
            const bool scoreThis = scored && index >= opts.skip;
            for (MethodRun& r : runs) {
                try {
                    const auto t0 = std::chrono::steady_clock::now();
                    r.method->update(frame, r.mask);
                    const auto t1 = std::chrono::steady_clock::now();
                    r.ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
                } catch (const std::exception& e) {
                    throw RunError{kStatusInputError, "method " + r.name + " failed on frame " +
                                                          std::to_string(index) + ": " +
                                                          describeException(e)};
                }
                if (r.mask.type() != CV_8UC1 || r.mask.size() != size)
                    throw RunError{kStatusInputError, "method " + r.name +
                                                          " gave no 8-bit mask of the frame's "
                                                          "size on frame " +
                                                          std::to_string(index)};
                if (scoreThis)
                    accumulateConfusion(r.mask, truth, r.confusion);
                if (!r.outputDir.empty())
                    writePng((fs::path(r.outputDir) / frameName(index)).string(), r.mask);
                if (writer.isOpened())
                    writeMask(writer, r.mask);
            }
            if (scoreThis)
                ++scoredFrames;

            // 3. The mosaic: input, truth, every mask, side by side.
            if (!opts.mosaic.empty()) {
                std::vector<cv::Mat> tiles;
                tiles.push_back(tile(frame, "input " + std::to_string(index)));
                if (scored)
                    tiles.push_back(tile(truth, "ground truth"));
                for (const MethodRun& r : runs)
                    tiles.push_back(tile(r.mask, r.name));
                cv::Mat mosaic;
                cv::hconcat(tiles, mosaic);
                writePng((fs::path(opts.mosaic) / frameName(index)).string(), mosaic);
            }
        }
        if (progress)
            drawProgress(err, index + 1, total);
    }
    if (progress)
        clearProgress(err);
    if (writer.isOpened())
        writer.release();

    const long frames = index;
    if (frames == 0)
        throw RunError{kStatusInputError, "input '" + opts.input + "' has no frames"};
    if (frames < 2)
        throw RunError{kStatusInputError,
                       "input '" + opts.input +
                           "' has only 1 frame; the first frame only creates the models, so at "
                           "least 2 are needed"};
    if (scored && scoredFrames == 0)
        throw RunError{kStatusInputError, "--skip " + std::to_string(opts.skip) +
                                              ": the input has only " + std::to_string(frames) +
                                              " frames, none is scored"};
    if (opts.frames == 0 || frames < opts.frames) {
        const std::string note = input->endNote();
        if (!note.empty())
            err << "bgsegment: note: " << note << "\n";
    }

    report(runs, frames, threads, scored, opts.json, out);
    return kStatusOk;
}

} // namespace

int run(const Options& opts, std::ostream& out, std::ostream& err, bool progress) {
    try {
        return runChecked(opts, out, err, progress);
    } catch (const RunError& e) {
        if (progress)
            clearProgress(err);
        err << "bgsegment: " << e.message << "\n";
        return e.status;
    } catch (const std::exception& e) {
        if (progress)
            clearProgress(err);
        err << "bgsegment: " << describeException(e) << "\n";
        return kStatusInputError;
    } catch (...) {
        if (progress)
            clearProgress(err);
        err << "bgsegment: unexpected error\n";
        return kStatusInputError;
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
    if (opts.help) {
        out << usage();
        return kStatusOk;
    }
    return run(opts, out, err, stderrIsTerminal && !opts.quiet);
}

} // namespace bgseg
