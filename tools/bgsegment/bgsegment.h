// bgsegment: runs the program's background-removal methods, and OpenCV's for comparison, on
// recorded footage, an image sequence or a built-in scene; times the model updates, writes the
// masks and scores them against ground truth.
//
// Exit status: 0 success, 1 input error (a file, frame or ground truth that cannot be used),
// 2 usage error (the command line). Nothing here calls exit(); errors come back as a status
// and a message.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace bgseg {

constexpr int kStatusOk = 0;
constexpr int kStatusInputError = 1;
constexpr int kStatusUsageError = 2;

// The command line, parsed.
struct Options {
    std::string input;                // SOURCE: video file, image pattern or scene:NAME
    std::vector<std::string> methods; // in the order given, no duplicates
    long frames = 0;                  // 0: every frame of the source
    int threads = 0;                  // 0: OpenCV's default thread count
    std::string output;               // "" none; DIR, or FILE.avi (outputIsAvi)
    bool outputIsAvi = false;
    std::string groundtruth; // "" none (a scene input brings its own)
    long skip = 0;           // first frame that is scored
    std::string mosaic;      // "" none
    bool json = false;
    bool quiet = false;
    bool help = false; // --help: print usage() and succeed
};

// The usage text printed by --help and after a usage error.
const std::string& usage();

// The methods bgsegment knows, in the order of the help text.
const std::vector<std::string>& methodNames();

// Parses argv[1..argc-1] into opts. Returns kStatusOk, or kStatusUsageError with a one-line
// message in error. Never exits, never throws for any argument text.
int parseArgs(int argc, const char* const* argv, Options& opts, std::string& error);

// An image-sequence pattern: literal text with exactly one integer field, "%d" or "%0Nd"
// (N from 1 to 9), and "%%" for a literal percent sign. File names are assembled from the
// parsed parts; the pattern text itself never reaches a printf-style function.
struct SequencePattern {
    std::string prefix; // literal text before the field, "%%" already turned into "%"
    std::string suffix; // literal text after the field
    int width = 0;      // zero-padded width of the field; 0 for plain %d
    std::string fileName(long index) const;
};

// True when the text is meant as a pattern, i.e. contains '%'.
bool isPattern(const std::string& text);
// Returns false with a message naming the problem for anything but one integer field.
bool parsePattern(const std::string& text, SequencePattern& out, std::string& error);

// ---- Scoring against ground truth ----

// Ground-truth labels, as in CDnet.
constexpr std::uint8_t kTruthMotion = 255;
constexpr std::uint8_t kTruthShadow = 50;     // background
constexpr std::uint8_t kTruthOutsideRoi = 85; // not scored
constexpr std::uint8_t kTruthUnknown = 170;   // not scored
constexpr std::uint8_t kTruthBackground = 0;

// True when every pixel of an 8-bit single-channel truth image holds one of the labels above;
// otherwise false with the first offending pixel and value in error.
bool checkTruthLabels(const cv::Mat& truth, std::string& error);

struct Confusion {
    std::uint64_t tp = 0, fp = 0, fn = 0, tn = 0;
};

// Adds one frame: a mask pixel above 127 is foreground (so the shadow value 127 of MOG2 and
// KNN counts as background, as CDnet's shadow label does); truth 255 is motion, 0 and 50
// background, every other value is skipped. Both CV_8UC1 of one size.
void accumulateConfusion(const cv::Mat& mask, const cv::Mat& truth, Confusion& c);

// CDnet's measures. A ratio whose denominator is 0 has no value (nullopt: "-" in the table,
// null in JSON). The F-measure is 2PR/(P+R); it has no value when P or R has none, and is 0
// when both are 0.
struct Scores {
    std::optional<double> recall;      // TP / (TP + FN)
    std::optional<double> specificity; // TN / (TN + FP)
    std::optional<double> fpr;         // FP / (FP + TN)
    std::optional<double> fnr;         // FN / (TP + FN)
    std::optional<double> pwc;         // 100 (FN + FP) / (TP + FN + FP + TN)
    std::optional<double> precision;   // TP / (TP + FP)
    std::optional<double> fMeasure;
};
Scores computeScores(const Confusion& c);

// ---- Running ----

// Runs the parsed options: results on out (a table, or JSON lines), messages on err, a
// progress bar on err when progress is true. Returns an exit status.
int run(const Options& opts, std::ostream& out, std::ostream& err, bool progress);

// The whole command: parse, then run. The progress bar is shown when stderrIsTerminal is true
// and --quiet is not given.
int runMain(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
            bool stderrIsTerminal);

} // namespace bgseg
