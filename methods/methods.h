// The background-subtraction methods by name, with their parameters by name.
//
// Methods: fgd and gmm (the project's FGD and Gaussian mixture, bgmodels), mog2 and knn
// (OpenCV's video module), cnt, mog, gsoc, lsbp and gmg (OpenCV's bgsegm). Each has a table of
// parameters: name, type, range, default and a line of help. Ours are bgmodels' own tables
// (model_params.h) with the program's sets (program_params.h) as defaults; OpenCV's are named as
// their setters and their write() name them (history, varThreshold, detectShadows, ...), with
// OpenCV's defaults (gsoc and lsbp, which have no setters, by their factory's arguments).
//
//   const methods::Method& m = methods::findMethod("mog2");   // unknown: ParamError listing all
//   methods::ParamSet set(m);                                  // the defaults
//   set.assign("varThreshold=25");                             // NAME=VALUE, validated
//   set.readFile("tuned.yml");                                 // what save() or writeFile wrote
//   cv::Ptr<cv::BackgroundSubtractor> s = set.create();        // starts on its first apply
//   std::cout << set.text();                                   // the set in the file's format
//
// Every refusal is a ParamError whose what() is a whole sentence for the user, naming the
// method and the parameter, with the valid names or the range: "fgd has no parameter 'alpha';
// its parameters are Lc, N1c, ...", "fgd: perform_morphing must be in 0..100, got 1000",
// "mog2: detectShadows must be 0 or 1 (or true, false), got 'maybe'". A front end adds its own
// context ("--param ...: ") and status.
//
// Files: cv::FileStorage YAML, JSON or XML (by the path's extension). One top-level node holding
// "name" and one field per parameter. fgd and gmm: exactly what the models' save() writes
// (node and name bgm_FGDStatModel / bgm_GaussianBGModel). mog2, knn, mog and gmg: what OpenCV's
// own save() of the subtractor writes. cnt, gsoc and lsbp, whose write() stores nothing: the
// same form under BackgroundSubtractor.CNT / .GSOC / .LSBP. Reading takes any subset of the
// fields (the others keep their values) and refuses a file of another method, an unknown field
// or a bad value, naming the file.
//
// Subtractors: create() returns a cv::BackgroundSubtractor that takes the parameters as they are
// and starts on its first apply (fgd and gmm are made from their first frame, which yields an
// empty mask; OpenCV's learn from it as they do). getBackgroundImage gives the learnt background
// where the method has one (empty before the first frame). fgd and gmm are bgm::BGStatModel
// (background(), foreground(), stateBytes(), ...) once started; their write() and read() are the
// models'.
//
// FGD's size rule (only when asked, CreateOptions::sizeRule): the clean-up is set for 640 x 480
// pictures; for a picture of another size, perform_morphing and minArea, when not given, follow
// the picture's size (see fgdForSize). At 640 x 480 the rule changes nothing.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/video/background_segm.hpp>

#include "bgmodels/bgmodels.h"
#include "bgmodels/model_params.h"

namespace methods {

// A refusal, its message whole (see above).
class ParamError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using bgm::ParamInfo;
using bgm::ParamRange;
using bgm::ParamType;

// One parameter of a method, with its default.
struct Param {
    ParamInfo info;
    double defaultValue;
};

class ParamSet;

struct CreateOptions {
    // fgd: perform_morphing and minArea follow the first frame's size unless given (fgdForSize).
    bool sizeRule = false;
};

struct Method {
    const char* name;       // as the front ends take it: "fgd", "mog2", ...
    const char* help;       // one line
    const char* storedName; // the "name" field of its parameter file
    const char* nodeName;   // the top-level node its parameter file is written under
    bool hasBackground;     // getBackgroundImage gives a picture
    std::vector<Param> params;
    // Checks rules between parameters (each is already in its range); throws ParamError.
    void (*checkSet)(const ParamSet&);
    cv::Ptr<cv::BackgroundSubtractor> (*create)(const ParamSet&, const CreateOptions&);

    // The parameter of that name; null when there is none.
    const Param* find(const std::string& param) const;
    // "Lc, N1c, N2c, ..."
    std::string paramNames() const;
};

// Every method in the order above.
const std::vector<Method>& methodTable();
// "fgd, gmm, mog2, knn, cnt, mog, gsoc, lsbp, gmg"
std::string methodNames();
// The method of that name; null when there is none.
const Method* lookupMethod(const std::string& name);
// Throws ParamError "unknown method 'x'; the methods are fgd, gmm, ..." when there is none.
const Method& findMethod(const std::string& name);

// How a value of that parameter reads: "15", "0.015", "1" (flags as 0 / 1).
std::string valueText(const ParamInfo& info, double value);
// One line per parameter: "  NAME  TYPE in RANGE (default D): HELP", for --help texts.
std::string paramsHelp(const Method& method);

// A method's parameters: its defaults, then what is set by name or read from a file.
class ParamSet {
public:
    explicit ParamSet(const Method& method);
    explicit ParamSet(const std::string& methodName) : ParamSet(findMethod(methodName)) {}

    const Method& method() const { return *method_; }

    // "NAME=VALUE".
    void assign(const std::string& assignment);
    // VALUE as text: an int for Int, 0 / 1 / true / false for Flag, a decimal number for Float
    // and Double; then the range. The set is unchanged when it throws.
    void set(const std::string& name, const std::string& value);
    // A number, for callers that have one (Python's keywords): the same checks but the parse.
    void setNumber(const std::string& name, double value);

    double value(const std::string& name) const;
    double value(std::size_t index) const { return values_[index]; }
    // Whether the parameter was set by name or read from a file, rather than left at its default.
    bool given(const std::string& name) const;
    // The names set or read, in the table's order.
    std::vector<std::string> givenNames() const;

    // Throws ParamError when a rule between parameters is broken (fgd's N1c above N2c, ...).
    void check() const;

    // Reads a parameter file (see above); the set is unchanged when it throws.
    void readFile(const std::string& path);
    // The same from a file's text (YAML or JSON); where names the source in messages.
    void readText(const std::string& text, const std::string& where);
    void writeFile(const std::string& path) const;
    // The file's text in YAML (or JSON with json set).
    std::string text(bool json = false) const;

    cv::Ptr<cv::BackgroundSubtractor> create(const CreateOptions& options = {}) const;

    // The records of our models (this set must be of fgd or gmm).
    bgm::FGDStatModelParams fgd() const;
    bgm::GaussBGStatModelParams gauss() const;

private:
    void readNode(const cv::FileNode& node, const std::string& where);
    // setNumber; text, when there is one, is how the value was given, for the messages.
    void setValue(const std::string& name, double value, const std::string* text);
    void write(cv::FileStorage& fs) const;

    const Method* method_;
    std::vector<double> values_;
    std::vector<bool> given_;
};

// FGD's size rule: params for a picture of that size, where a parameter not in given keeps its
// value for 640 x 480. With s = sqrt(width * height / (640 * 480)) for a picture smaller than
// 640 x 480, perform_morphing becomes floor(perform_morphing * s) and minArea becomes
// minArea * s * s (the program's set: no morphology below 640 x 480, minArea 3.75 at 320 x 240).
// At 640 x 480 and above nothing changes. Only the clean-up's sizes follow: a clean-up that
// clears more of the mask is learnt into FGD's reference background, which lowers F at the
// sizes tried. fgd-sizes (tools/bgsegment/fgd_sizes/) measures the rule; docs/bgsegment.md has
// its figures.
bgm::FGDStatModelParams fgdForSize(const bgm::FGDStatModelParams& params, cv::Size size,
                                   const std::vector<std::string>& given);

} // namespace methods
