// score(): the scoring library's measures of masks against ground truth, with CDnet's region of
// interest; and CDnet's video folders as the scoring library reads them, for bgmodels.cdnet.
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "python/module.h"
#include "scoring/cdnet.h"
#include "scoring/metrics.h"

namespace fs = std::filesystem;

namespace bgpy {

namespace {

// Width comes first, so a 480-row, 640-column image reads "640 x 480", while shapeText prints the
// same array as "(480, 640)".
std::string sizeText(const cv::Size& size) {
    return std::to_string(size.width) + " x " + std::to_string(size.height);
}

// Reads the last axis as the channel count, so the array must have at least one axis. It never
// returns, which lets callers go on without an else branch.
[[noreturn]] void refuseColour(const std::string& what, const py::array& a) {
    refuse(what + ": shape " + shapeText(a) + " has " + std::to_string(a.shape(a.ndim() - 1)) +
           " channels, a colour image; masks and ground truth have one (read them with "
           "cv2.IMREAD_GRAYSCALE, or convert them with cv2.cvtColor)");
}

// One frame of H x W or H x W x 1, as an H x W view.
py::array planeOf(const py::array& a) {
    // The second case is a[..., 0] in Python: a view that drops the last axis without copying, so
    // (480, 640, 1) becomes (480, 640). Callers must refuse several channels beforehand, since
    // index 0 would silently discard the others.
    return a.ndim() == 2 ? a
                         : py::reinterpret_steal<py::array>(
                               a.attr("__getitem__")(py::make_tuple(py::ellipsis(), 0)).release());
}

// Masks or ground truth as a list of H x W arrays: one H x W (or H x W x 1) array, an
// N x H x W (or N x H x W x 1) stack, or a list or tuple of H x W (or H x W x 1) arrays. A last
// axis of 3 or 4 is a colour image's channels, refused as such (a stack of frames 3 or 4 pixels
// wide can be given as a list).
std::vector<py::array> framesOf(const py::object& obj, const char* what) {
    std::vector<py::array> frames;
    if (py::isinstance<py::array>(obj)) {
        const py::array a = obj.cast<py::array>();
        // A 0-d array has no last axis to read; with 0 here it matches none of the accepted
        // layouts and reaches the refusal below.
        const py::ssize_t last = a.ndim() > 0 ? a.shape(a.ndim() - 1) : 0;
        // Must come before the stack test: a (480, 640, 3) picture would otherwise pass as 480
        // frames of 640 x 3.
        if ((a.ndim() == 3 || a.ndim() == 4) && (last == 3 || last == 4))
            refuseColour(what, a);
        // A 3-d array ending in 1 is a single frame: (480, 640, 1) is one 480 x 640 image, not 480
        // frames one pixel wide.
        if (a.ndim() == 2 || (a.ndim() == 3 && last == 1)) {
            frames.push_back(planeOf(a));
        } else if (a.ndim() == 3 || (a.ndim() == 4 && last == 1)) {
            // Indexing the first axis yields each frame as H x W or H x W x 1, and planeOf removes
            // the trailing 1. A stack with N of 0 gives an empty list of frames.
            for (py::ssize_t i = 0; i < a.shape(0); ++i)
                frames.push_back(planeOf(obj[py::int_(i)].cast<py::array>()));
        } else {
            refuse(std::string(what) +
                   ": expected an H x W array, an N x H x W stack or a list of H x W arrays, got "
                   "shape " +
                   shapeText(a));
        }
    } else if (py::isinstance<py::list>(obj) || py::isinstance<py::tuple>(obj)) {
        std::size_t i = 0;
        for (py::handle item : obj) {
            // Nested Python lists are not converted to arrays; an item has to be an array already.
            if (!py::isinstance<py::array>(item))
                throw py::type_error(std::string(what) +
                                     ": every item must be a numpy array, got " + typeName(item));
            const py::array a = py::reinterpret_borrow<py::array>(item);
            const std::string at = std::string(what) + " frame " + std::to_string(i++);
            // Stricter than for a single array: an item is always one frame, so any third axis
            // above 1 must be channels. A frame 3 pixels wide passes here as (480, 3).
            if (a.ndim() == 3 && a.shape(2) > 1)
                refuseColour(at, a);
            if (a.ndim() != 2 && a.ndim() != 3)
                refuse(at + ": expected an H x W array, got shape " + shapeText(a));
            frames.push_back(planeOf(a));
        }
    } else {
        throw py::type_error(std::string(what) +
                             ": expected a numpy array or a list of them, got " + typeName(obj));
    }
    return frames;
}

// A mask or truth frame as CV_8UC1, refused otherwise; `what` names it in the message.
cv::Mat grey8Of(const py::array& a, py::array& keep, const std::string& what) {
    // Tests the dtype without converting, so bool or float masks are refused rather than cast; a
    // bool mask cast to 0 and 1 would have no pixel above 127.
    if (!py::isinstance<py::array_t<std::uint8_t>>(a))
        refuse(what + ": expected uint8 values (a mask pixel above 127 is foreground), got " +
               std::string(py::str(a.dtype())));
    // The Mat may point into keep or into the caller's array, so both must outlive the returned
    // Mat.
    const cv::Mat mat = matOf(a, keep, what);
    // An empty array comes back from matOf as a Mat without its shape. Rebuilding it from the two
    // axes keeps the size comparisons in score meaningful: a (0, 640) mask still counts as 640 x
    // 0.
    return mat.empty()
               ? cv::Mat(static_cast<int>(a.shape(0)), static_cast<int>(a.shape(1)), CV_8UC1)
               : mat;
}

// CDnet's rule: a pixel of the ROI above 127 is scored. One that selects nothing is refused,
// saying what it holds (a 0/1 or 0/100 picture, or a colour one that reads dark as grey).
cv::Mat roiMask(const cv::Mat& grey, const std::string& name) {
    cv::Mat roi;
    // The comparison is strict: 127 becomes 0 and 128 becomes 255. The output gets its own memory,
    // so the result stays valid after the numpy array behind grey is gone.
    cv::threshold(grey, roi, 127, 255, cv::THRESH_BINARY);
    if (cv::countNonZero(roi) == 0) {
        double largest = 0;
        // Measured on the original picture, not the thresholded one, which is all 0 here; a 0/1
        // picture is thus reported with largest value 1.
        cv::minMaxLoc(grey, nullptr, &largest);
        refuse(name + " selects no pixel (its largest value is " +
               std::to_string(static_cast<int>(largest)) +
               "; CDnet's ROIs are 0 and 255, scored above 127)");
    }
    return roi;
}

// The roi argument: None, an H x W (or H x W x 1) uint8 array, or the path of a picture (CDnet's
// ROI.bmp). name receives how messages name it.
std::optional<cv::Mat> roiOf(const py::object& obj, std::string& name) {
    // name stays untouched here; score uses it only when there is an ROI.
    if (obj.is_none())
        return std::nullopt;
    if (py::isinstance<py::array>(obj)) {
        const py::array a = obj.cast<py::array>();
        name = "roi";
        // Checked before planeOf, which would otherwise keep just the first channel of a colour
        // picture.
        if (a.ndim() == 3 && a.shape(2) > 1)
            refuseColour(name, a);
        if (a.ndim() != 2 && a.ndim() != 3)
            refuse("roi: expected an H x W array, got shape " + shapeText(a));
        if (!py::isinstance<py::array_t<std::uint8_t>>(a))
            refuse("roi: expected uint8 values (a pixel above 127 is scored, as in CDnet's "
                   "ROI.bmp), got " +
                   std::string(py::str(a.dtype())));
        // Has to live until roiMask has run, because grey may lie over its memory.
        py::array keep;
        const cv::Mat grey = matOf(planeOf(a), keep, name);
        // An empty mask frame is accepted by grey8Of, but an empty ROI is refused here, before
        // roiMask looks for its largest value.
        if (grey.empty())
            refuse("roi is empty, of shape " + shapeText(a));
        return roiMask(grey, name);
    }
    // os.fspath accepts str, bytes and path objects such as pathlib.Path, and raises its own
    // TypeError for anything else. What is left for the next test to reject is a bytes path.
    const py::object text = py::module_::import("os").attr("fspath")(obj);
    if (!py::isinstance<py::str>(text))
        throw py::type_error("roi: expected None, a numpy array or a path, got " + typeName(obj));
    const std::string path = text.cast<std::string>();
    name = "roi '" + path + "'";
    // With an error code, a failed lookup counts as "no file" instead of throwing a filesystem
    // exception.
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        refuse(name + " is no file");
    cv::Mat grey;
    {
        // Other Python threads can run while the picture is read and decoded. Nothing inside the
        // block may touch a Python object, which is why the path was copied to a std::string
        // first.
        py::gil_scoped_release unlocked;
        grey = cv::imread(path, cv::IMREAD_GRAYSCALE);
    }
    // imread reports a missing or undecodable picture by returning an empty Mat, not by throwing.
    if (grey.empty())
        refuse(name + " cannot be read as an image");
    return roiMask(grey, name);
}

// Tests whether a value is present, not whether it is nonzero: a recall of 0.0 stays 0.0, and only
// an absent value becomes None.
py::object measure(const std::optional<double>& v) {
    return v ? py::object(py::float_(*v)) : py::object(py::none());
}

// Shared by score and _measures, so both return these measures under the same keys.
void putMeasures(py::dict& d, const bgseg::Scores& s) {
    d["recall"] = measure(s.recall);
    d["specificity"] = measure(s.specificity);
    d["fpr"] = measure(s.fpr);
    d["fnr"] = measure(s.fnr);
    d["pwc"] = measure(s.pwc);
    d["precision"] = measure(s.precision);
    d["f_measure"] = measure(s.fMeasure);
}

// Counts from all frames go into one Confusion and the measures are computed once at the end, so
// they are not averages over frames. Two frames with tp 1, fn 0 and tp 1, fn 2 give a recall of
// 2/4 = 0.5, not the mean of 1 and 1/3. A refusal at any frame discards the whole result.
py::dict score(const py::object& maskObj, const py::object& truthObj, const py::object& roiObj) {
    const std::vector<py::array> masks = framesOf(maskObj, "mask");
    const std::vector<py::array> truths = framesOf(truthObj, "groundtruth");
    // Two empty inputs pass this test and end with frames 0 and zero counts.
    if (masks.size() != truths.size())
        refuse("mask has " + std::to_string(masks.size()) + " frames, groundtruth " +
               std::to_string(truths.size()));
    std::string roiName;
    const std::optional<cv::Mat> roi = roiOf(roiObj, roiName);
    // Decides whether messages say which frame they mean. A list counts as several even with one
    // item, as does a (1, 480, 640) stack; (480, 640) and (480, 640, 1) do not. The isinstance
    // test comes before the casts so that they are reached only for arrays.
    const bool several =
        masks.size() != 1 || !py::isinstance<py::array>(maskObj) ||
        py::cast<py::array>(maskObj).ndim() > 3 ||
        (py::cast<py::array>(maskObj).ndim() == 3 && py::cast<py::array>(maskObj).shape(2) != 1);
    bgseg::Confusion c;
    cv::Mat scored;
    for (std::size_t i = 0; i < masks.size(); ++i) {
        const std::string at = several ? " frame " + std::to_string(i) : std::string();
        // Declared ahead of the Mats in the same pass, so they are destroyed after the Mats that
        // may point into them.
        py::array keepMask, keepTruth;
        const cv::Mat mask = grey8Of(masks[i], keepMask, "mask" + at);
        cv::Mat truth = grey8Of(truths[i], keepTruth, "groundtruth" + at);
        if (mask.size() != truth.size())
            refuse("mask" + at + " is " + sizeText(mask.size()) + " but groundtruth" + at + " is " +
                   sizeText(truth.size()));
        // Compared for every frame, since frames of a list may differ in size from one another.
        if (roi && roi->size() != mask.size())
            refuse(roiName + " is " + sizeText(roi->size()) + " but mask" + at + " is " +
                   sizeText(mask.size()));
        std::string error;
        // Runs before the ROI is applied, so an invalid label is refused even where the ROI would
        // have excluded it.
        if (!bgseg::checkTruthLabels(truth, error))
            refuse("groundtruth" + at + ": " + error);
        if (roi) {
            // truth may lie over the caller's own array, and maskOutsideRoi changes its argument,
            // so it works on a copy. scored is declared outside the loop so that frames of equal
            // size reuse its buffer.
            truth.copyTo(scored);
            bgseg::maskOutsideRoi(*roi, scored);
            truth = scored;
        }
        bgseg::accumulateConfusion(mask, truth, c);
    }
    py::dict d;
    d["frames"] = masks.size();
    d["tp"] = c.tp;
    d["fp"] = c.fp;
    d["fn"] = c.fn;
    d["tn"] = c.tn;
    putMeasures(d, bgseg::computeScores(c));
    return d;
}

// ---- CDnet video folders ----

bool isFile(const fs::path& path) {
    // Any filesystem error reads as false, so the counting loop in openVideo simply stops there.
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// A video folder as the scoring library reads it, with its input frames counted: they run from
// in000001.jpg without a gap and reach the temporal region's last frame.
struct Video {
    bgseg::CdnetVideo v;
    // Also the highest valid frame number, since numbering starts at 1 and openVideo counts up to
    // the first absent file.
    long frames = 0;

    fs::path inputPath(long number) const {
        return fs::path(v.dir) / "input" / bgseg::cdnetInputName(number);
    }
};

// Loads the folder, counts the input files, then refuses folders whose numbering does not fit. The
// outcome is carried out of the unlocked block in ok and error, so the refusal is raised once the
// GIL is held again.
std::unique_ptr<Video> openVideo(const std::string& dir) {
    auto video = std::make_unique<Video>();
    std::string error;
    bool ok = false;
    {
        py::gil_scoped_release unlocked;
        ok = bgseg::loadCdnetVideo(dir, video->v, error);
        if (ok)
            while (isFile(video->inputPath(video->frames + 1)))
                ++video->frames;
    }
    if (!ok)
        refuse(error);
    // The first number without a file: with in000001.jpg to in001700.jpg present it is 1701.
    const long missing = video->frames + 1;
    if (video->frames == 0)
        refuse("input '" + video->inputPath(1).string() + "' does not exist");
    // If scoring runs to frame 1700, 1699 files give missing = 1700 and are refused, while 1700
    // files give 1701 and pass.
    if (missing <= video->v.temporal.last)
        refuse("input '" + video->inputPath(missing).string() +
               "' does not exist, but temporalROI.txt scores frames up to " +
               std::to_string(video->v.temporal.last));
    // Probes the one number after the first absent file: 1701 absent with 1702 present is a gap,
    // not the end of the video.
    if (isFile(video->inputPath(missing + 1)))
        refuse("input '" + video->inputPath(missing).string() + "' is missing but '" +
               video->inputPath(missing + 1).string() + "' exists");
    return video;
}

// Numbers start at 1 as in the file names, so 0 is out of range. The exception reaches Python as
// an IndexError, not as bgmodels.error.
void checkNumber(const Video& video, long number) {
    if (number < 1 || number > video.frames)
        throw py::index_error("frame " + std::to_string(number) + " of '" + video.v.dir +
                              "': its frames are 1 to " + std::to_string(video.frames));
}

py::array_t<std::uint8_t> readInput(const Video& video, long number) {
    checkNumber(video, number);
    // Built while the GIL is still held, and reused in the messages below.
    const std::string path = video.inputPath(number).string();
    cv::Mat frame;
    {
        py::gil_scoped_release unlocked;
        frame = cv::imread(path, cv::IMREAD_COLOR);
    }
    if (frame.empty())
        refuse("input '" + path + "' cannot be read as an image");
    // The ROI sets the video's size, which the width and height properties report, so each input
    // must match it.
    if (frame.size() != video.v.roi.size())
        refuse("input '" + path + "' is " + sizeText(frame.size()) + ", but '" + video.v.roiPath +
               "' is " + sizeText(video.v.roi.size()));
    // The pixels are copied into the numpy array, so the local Mat can be released on return.
    return toArray(frame);
}

// Like openVideo, takes success and message out of the unlocked block and refuses afterwards.
// Reading and checking the file are left to readCdnetTruth.
py::array_t<std::uint8_t> readTruth(const Video& video, long number) {
    checkNumber(video, number);
    cv::Mat truth;
    std::string error;
    bool ok = false;
    {
        py::gil_scoped_release unlocked;
        ok = bgseg::readCdnetTruth(video.v, number, truth, error);
    }
    if (!ok)
        refuse(error);
    return toArray(truth);
}

} // namespace

void bindScoring(py::module_& m) {
    m.def(
        "score", &score, py::arg("mask"), py::arg("groundtruth"), py::arg("roi") = py::none(),
        wrapped(
            "score(mask, groundtruth, roi=None) -> dict\n\n"
            "CDnet's measures of masks against ground truth, as bgsegment scores them. mask and "
            "groundtruth are each one H x W uint8 array (or H x W x 1), an N x H x W stack or a "
            "list of H x W arrays, frame for frame; a last axis of 3 or 4 is taken for a colour "
            "image's channels and refused (give frames 3 or 4 pixels wide as a list). A mask pixel "
            "above 127 is foreground; truth 255 is motion, 0 and 50 background, 85 and 170 are "
            "not scored, any other value is refused.\n"
            "roi: the pixels scored, by CDnet's rule (a pixel above 127 is scored, as in ROI.bmp): "
            "an H x W uint8 array or the path of a picture; None scores every pixel. An ROI of "
            "another size, or one that selects no pixel, is refused.\n"
            "Keys: frames, tp, fp, fn, tn, recall, specificity, fpr, fnr, pwc, precision, "
            "f_measure; a measure whose denominator is 0 is None.")
            .c_str());
    // Fills the counts directly and takes the same path as score from there, without any image.
    // Counts added up over several calls of score can therefore be turned into measures for the
    // whole; the result holds the measures only, not the counts.
    m.def(
        "_measures",
        [](std::uint64_t tp, std::uint64_t fp, std::uint64_t fn, std::uint64_t tn) {
            bgseg::Confusion c;
            c.tp = tp;
            c.fp = fp;
            c.fn = fn;
            c.tn = tn;
            py::dict d;
            putMeasures(d, bgseg::computeScores(c));
            return d;
        },
        "_measures(tp, fp, fn, tn) -> the measures of these counts, as score() gives them");

    // pybind11 owns each Video through the unique_ptr that openVideo returns. The roi property
    // makes a new copy at every access, so writing to the array in Python leaves the ROI used for
    // the size checks unchanged.
    py::class_<Video>(m, "_CdnetVideo",
                      "_CdnetVideo(dir): a CDnet video folder as the scoring library reads it")
        .def(py::init(&openVideo), py::arg("dir"))
        .def_property_readonly("dir", [](const Video& v) { return v.v.dir; })
        .def_property_readonly("first", [](const Video& v) { return v.v.temporal.first; })
        .def_property_readonly("last", [](const Video& v) { return v.v.temporal.last; })
        .def_property_readonly("roi", [](const Video& v) { return toArray(v.v.roi); })
        .def_property_readonly("roi_path", [](const Video& v) { return v.v.roiPath; })
        .def_property_readonly("frames", [](const Video& v) { return v.frames; })
        .def_property_readonly("width", [](const Video& v) { return v.v.roi.cols; })
        .def_property_readonly("height", [](const Video& v) { return v.v.roi.rows; })
        .def("input", &readInput, py::arg("number"))
        .def("groundtruth", &readTruth, py::arg("number"));
}

} // namespace bgpy
