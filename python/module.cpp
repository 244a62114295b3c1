// The bgmodels Python module: the program's statistical background models, bgsegment's CDnet
// scoring and the synthetic scenes, on numpy arrays as cv2 gives them (H x W x 3, B, G, R,
// uint8). Frames reach the models without a copy whenever their pixels are packed (rows may lie
// at any stride, as in a crop); other layouts are copied once into C order.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <opencv2/core.hpp>

#include "app/stages.h"
#include "bgmodels/bgmodels.h"
#include "scene/scene.h"
#include "scoring/metrics.h"

namespace py = pybind11;

namespace {

// ---- Errors ----

// bgmodels.error: the models', the scoring's and the scenes' refusals, a ValueError. While cv2 is
// loaded they are raised as a subclass that is also cv2.error, so that code written around cv2's
// subtractors catches them as it catches cv2's own.
PyObject* errorType = nullptr;
PyObject* cv2ErrorType = nullptr; // the subclass, made on the first refusal seen with cv2 loaded

PyObject* refusalType() {
    PyObject* cv2 = PyDict_GetItemString(PyImport_GetModuleDict(), "cv2"); // borrowed
    if (!cv2)
        return errorType;
    if (!cv2ErrorType) {
        PyObject* cvError = PyObject_GetAttrString(cv2, "error");
        if (!cvError) {
            PyErr_Clear();
            return errorType;
        }
        PyObject* bases = PyTuple_Pack(2, errorType, cvError);
        Py_DECREF(cvError);
        if (!bases) {
            PyErr_Clear();
            return errorType;
        }
        cv2ErrorType = PyErr_NewException("bgmodels.error", bases, nullptr);
        Py_DECREF(bases);
        if (!cv2ErrorType) {
            PyErr_Clear();
            return errorType;
        }
    }
    return cv2ErrorType;
}

// Raises the refusal with the message alone as its text, and cv2.error's attributes.
void raiseRefusal(const std::string& message, int code, const std::string& func,
                  const std::string& file, int line, const std::string& full) {
    py::handle type = refusalType();
    py::object error = py::reinterpret_borrow<py::object>(type)(message);
    error.attr("code") = code;
    error.attr("err") = message;
    error.attr("func") = func;
    error.attr("file") = file;
    error.attr("line") = line;
    error.attr("msg") = full;
    PyErr_SetObject(type.ptr(), error.ptr());
}

// A refusal found by the module itself, in the same form as the models' own.
struct Refusal {
    std::string message;
};

[[noreturn]] void refuse(const std::string& message) {
    throw Refusal{message};
}

// ---- Arrays ----

// The OpenCV depth of a numpy array's elements, or -1 for a type OpenCV has no depth for.
int depthOf(const py::array& a) {
    if (py::isinstance<py::array_t<std::uint8_t>>(a))
        return CV_8U;
    if (py::isinstance<py::array_t<std::int8_t>>(a))
        return CV_8S;
    if (py::isinstance<py::array_t<std::uint16_t>>(a))
        return CV_16U;
    if (py::isinstance<py::array_t<std::int16_t>>(a))
        return CV_16S;
    if (py::isinstance<py::array_t<std::int32_t>>(a))
        return CV_32S;
    if (py::isinstance<py::array_t<float>>(a))
        return CV_32F;
    if (py::isinstance<py::array_t<double>>(a))
        return CV_64F;
    return -1;
}

std::string shapeText(const py::array& a) {
    std::string text = "(";
    for (py::ssize_t i = 0; i < a.ndim(); ++i)
        text += (i ? ", " : "") + std::to_string(a.shape(i));
    return text + (a.ndim() == 1 ? ",)" : ")");
}

// True when each row's elements lie packed (the row stride may be anything that keeps rows
// apart and aligned to the element size), so that a cv::Mat can cover the array's own memory.
bool matCanView(const py::array& a, int cn) {
    const py::ssize_t item = a.itemsize();
    const py::ssize_t rows = a.shape(0), cols = a.shape(1);
    if (a.ndim() == 3 && cn > 1 && a.strides(2) != item)
        return false;
    if (cols > 1 && a.strides(1) != cn * item)
        return false;
    if (rows > 1 && (a.strides(0) < cols * cn * item || a.strides(0) % item != 0))
        return false;
    return true;
}

// A numpy array (H x W or H x W x C) as a cv::Mat of the matching type, over the array's memory
// when it can be, else over a C-ordered copy held in keep. An empty array gives an empty Mat.
// Arrays OpenCV cannot represent are refused with a message naming `what`.
cv::Mat matOf(const py::array& array, py::array& keep, const std::string& what) {
    const int depth = depthOf(array);
    if (depth < 0)
        refuse(what + ": numpy dtype " + std::string(py::str(array.dtype())) +
               " has no OpenCV counterpart (use uint8)");
    if (array.ndim() != 2 && array.ndim() != 3)
        refuse(what + ": expected an H x W or H x W x C array, got shape " + shapeText(array));
    const py::ssize_t channels = array.ndim() == 3 ? array.shape(2) : 1;
    if (array.size() == 0)
        return cv::Mat();
    if (channels > CV_CN_MAX || array.shape(0) > INT32_MAX || array.shape(1) > INT32_MAX)
        refuse(what + ": array of shape " + shapeText(array) + " is too large for OpenCV");
    const int cn = static_cast<int>(channels);
    keep = array;
    if (!matCanView(array, cn))
        keep = py::array::ensure(array, py::array::c_style);
    const int rows = static_cast<int>(keep.shape(0)), cols = static_cast<int>(keep.shape(1));
    const std::size_t step = rows > 1 ? static_cast<std::size_t>(keep.strides(0))
                                      : static_cast<std::size_t>(cols) * cn * keep.itemsize();
    return cv::Mat(rows, cols, CV_MAKETYPE(depth, cn), const_cast<void*>(keep.data()), step);
}

// A new numpy array with a cv::Mat over its memory: H x W for one channel, H x W x 3 for three.
py::array_t<std::uint8_t> newImage(int rows, int cols, int cn, cv::Mat& view) {
    py::array_t<std::uint8_t> out = cn == 1 ? py::array_t<std::uint8_t>({rows, cols})
                                            : py::array_t<std::uint8_t>({rows, cols, cn});
    view = cv::Mat(rows, cols, CV_8UC(cn), out.mutable_data());
    return out;
}

// Copies an 8-bit image into a new numpy array.
py::array_t<std::uint8_t> toArray(const cv::Mat& image) {
    cv::Mat view;
    py::array_t<std::uint8_t> out = newImage(image.rows, image.cols, image.channels(), view);
    image.copyTo(view);
    return out;
}

// ---- Models ----

template <class P> using Member = std::variant<int P::*, float P::*, double P::*>;

template <class P> struct Field {
    const char* name;
    Member<P> member;
};

const std::vector<Field<bgm::FGDStatModelParams>>& fgdFields() {
    using P = bgm::FGDStatModelParams;
    static const std::vector<Field<P>> fields = {
        {"Lc", &P::Lc},
        {"N1c", &P::N1c},
        {"N2c", &P::N2c},
        {"Lcc", &P::Lcc},
        {"N1cc", &P::N1cc},
        {"N2cc", &P::N2cc},
        {"is_obj_without_holes", &P::is_obj_without_holes},
        {"perform_morphing", &P::perform_morphing},
        {"alpha1", &P::alpha1},
        {"alpha2", &P::alpha2},
        {"alpha3", &P::alpha3},
        {"delta", &P::delta},
        {"T", &P::T},
        {"minArea", &P::minArea},
    };
    return fields;
}

const std::vector<Field<bgm::GaussBGStatModelParams>>& gaussFields() {
    using P = bgm::GaussBGStatModelParams;
    static const std::vector<Field<P>> fields = {
        {"win_size", &P::win_size},
        {"n_gauss", &P::n_gauss},
        {"bg_threshold", &P::bg_threshold},
        {"std_threshold", &P::std_threshold},
        {"minArea", &P::minArea},
        {"weight_init", &P::weight_init},
        {"variance_init", &P::variance_init},
    };
    return fields;
}

// A float field reads as the shortest decimal that gives the same float (0.015, not
// 0.014999999664723873), so that passing it back gives the same model.
py::object valueOf(float v) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, v).ptr;
    return py::float_(std::strtod(std::string(text, end).c_str(), nullptr));
}
template <class T> py::object valueOf(T v) {
    return py::cast(v);
}

template <class P> py::object fieldValue(const P& params, const Member<P>& member) {
    return std::visit([&](auto m) -> py::object { return valueOf(params.*m); }, member);
}

// Sets one field from a keyword's value: an int field takes an int (or bool), a float field any
// real number. Anything else is a TypeError naming the field.
template <class P>
void setField(P& params, const Field<P>& field, py::handle value, const char* who) {
    std::visit(
        [&](auto m) {
            using T = std::remove_reference_t<decltype(params.*m)>;
            const bool isInt = std::is_integral_v<T>;
            const bool ok = isInt ? (PyLong_Check(value.ptr()) != 0)
                                  : (PyFloat_Check(value.ptr()) || PyLong_Check(value.ptr()));
            if (!ok)
                throw py::type_error(std::string(who) + ": " + field.name + " must be " +
                                     (isInt ? "an int" : "a real number") + ", got " +
                                     std::string(py::str(py::type::of(value).attr("__name__"))));
            try {
                params.*m = value.cast<T>();
            } catch (const py::cast_error&) {
                throw py::type_error(std::string(who) + ": " + field.name + " " +
                                     std::string(py::str(value)) + " does not fit a C int");
            }
        },
        field.member);
}

template <class P>
P paramsFrom(const P& defaults, const std::vector<Field<P>>& fields, const py::kwargs& kwargs,
             const char* who) {
    P params = defaults;
    for (auto item : kwargs) {
        const std::string key = py::str(item.first);
        const Field<P>* field = nullptr;
        for (const Field<P>& f : fields)
            if (key == f.name)
                field = &f;
        if (!field)
            throw py::type_error(std::string(who) + "() got an unexpected keyword argument '" +
                                 key + "'");
        setField(params, *field, item.second, who);
    }
    return params;
}

// One model with its parameters. Calls on one model from several threads take turns; different
// models run at once, since apply releases the interpreter lock.
template <class P> struct Model {
    P params;
    cv::Ptr<bgm::BGStatModel> model;
    cv::Size size;
    std::mutex mutex;
};

template <class P>
std::unique_ptr<Model<P>> createModel(const py::array& first, const P& params,
                                      cv::Ptr<bgm::BGStatModel> (*factory)(const cv::Mat&,
                                                                           const P&)) {
    py::array keep;
    const cv::Mat frame = matOf(first, keep, "first_frame");
    auto m = std::make_unique<Model<P>>();
    m->params = params;
    {
        py::gil_scoped_release unlocked;
        m->model = factory(frame, params);
    }
    m->size = frame.size();
    return m;
}

template <class P>
py::array_t<std::uint8_t> apply(Model<P>& m, const py::array& frameArray, double learningRate) {
    py::array keep;
    const cv::Mat frame = matOf(frameArray, keep, "frame");
    // The mask goes straight into a new array of the frame's size; a frame the model refuses
    // raises before anything is written.
    cv::Mat mask;
    py::array_t<std::uint8_t> out =
        newImage(std::max(frame.rows, 1), std::max(frame.cols, 1), 1, mask);
    const std::uint8_t* const target = mask.data;
    {
        py::gil_scoped_release unlocked;
        std::lock_guard<std::mutex> lock(m.mutex);
        m.model->apply(frame, mask, learningRate);
    }
    if (mask.data != target) // the model chose other memory: copy it into the array
        mask.copyTo(cv::Mat(mask.size(), CV_8UC1, out.mutable_data()));
    return out;
}

template <class P> py::array_t<std::uint8_t> backgroundOf(Model<P>& m) {
    cv::Mat view;
    py::array_t<std::uint8_t> out = newImage(m.size.height, m.size.width, 3, view);
    py::gil_scoped_release unlocked;
    std::lock_guard<std::mutex> lock(m.mutex);
    m.model->background().copyTo(view);
    return out;
}

template <class P> py::array_t<std::uint8_t> foregroundOf(Model<P>& m) {
    cv::Mat view;
    py::array_t<std::uint8_t> out = newImage(m.size.height, m.size.width, 1, view);
    py::gil_scoped_release unlocked;
    std::lock_guard<std::mutex> lock(m.mutex);
    m.model->foreground().copyTo(view);
    return out;
}

template <class P> std::string defaultsDoc(const P& defaults, const std::vector<Field<P>>& fields) {
    std::string doc;
    for (const Field<P>& f : fields)
        doc += std::string("    ") + f.name + "=" +
               std::string(py::repr(fieldValue(defaults, f.member))) + "\n";
    return doc;
}

template <class P>
void bindModel(py::module_& m, const char* name, const char* who, const char* summary,
               const P& defaults, const std::vector<Field<P>>& fields,
               cv::Ptr<bgm::BGStatModel> (*factory)(const cv::Mat&, const P&)) {
    using M = Model<P>;
    const std::string doc = std::string(name) + "(first_frame, **params)\n\n" + summary +
                            "\n\nfirst_frame: H x W x 3 uint8 array (B, G, R), the size of every "
                            "later frame.\nParameters, keyword only, with the program's values "
                            "as defaults:\n" +
                            defaultsDoc(defaults, fields);
    py::class_<M> cls(m, name, doc.c_str());
    cls.def(py::init([defaults, &fields, factory, who](const py::array& first,
                                                       const py::kwargs& kwargs) {
                return createModel(first, paramsFrom(defaults, fields, kwargs, who), factory);
            }),
            py::arg("first_frame"));
    cls.def("apply", &apply<P>, py::arg("frame"), py::arg("learning_rate") = -1.0,
            "apply(frame, learning_rate=-1) -> mask\n\n"
            "Updates the model with frame (H x W x 3 uint8, B, G, R, the first frame's size) "
            "and returns the foreground mask, H x W uint8, 255 foreground and 0 background.\n"
            "learning_rate: negative uses the model's own rates, 0 freezes the model, 1 "
            "relearns it from this frame.");
    cls.def("getBackgroundImage", &backgroundOf<P>,
            "getBackgroundImage() -> H x W x 3 uint8 copy of the learnt background");
    cls.def_property_readonly("background", &backgroundOf<P>,
                              "The learnt background, H x W x 3 uint8 (a copy)");
    cls.def_property_readonly("foreground", &foregroundOf<P>,
                              "The last foreground mask, H x W uint8 (a copy)");
    cls.def_property_readonly(
        "params",
        [&fields](const M& self) {
            py::dict d;
            for (const Field<P>& f : fields)
                d[f.name] = fieldValue(self.params, f.member);
            return d;
        },
        "The model's parameters as a dict");
    for (const Field<P>& f : fields)
        cls.def_property_readonly(
            f.name, [member = f.member](const M& self) { return fieldValue(self.params, member); });
    cls.def("__repr__", [name](const M& self) {
        return std::string("<bgmodels.") + name + " " + std::to_string(self.size.width) + "x" +
               std::to_string(self.size.height) + ">";
    });
}

// ---- Scoring ----

// Masks or ground truth as a list of 2-D arrays: one H x W array, an N x H x W stack, or a
// list or tuple of H x W arrays.
std::vector<py::array> framesOf(const py::object& obj, const char* what) {
    std::vector<py::array> frames;
    if (py::isinstance<py::array>(obj)) {
        const py::array a = obj.cast<py::array>();
        if (a.ndim() == 2) {
            frames.push_back(a);
        } else if (a.ndim() == 3) {
            for (py::ssize_t i = 0; i < a.shape(0); ++i)
                frames.push_back(obj[py::int_(i)].cast<py::array>());
        } else {
            refuse(std::string(what) +
                   ": expected an H x W array, an N x H x W stack or a "
                   "list of H x W arrays, got shape " +
                   shapeText(a));
        }
    } else if (py::isinstance<py::list>(obj) || py::isinstance<py::tuple>(obj)) {
        for (py::handle item : obj) {
            if (!py::isinstance<py::array>(item))
                throw py::type_error(std::string(what) +
                                     ": every item must be a numpy array, got " +
                                     std::string(py::str(py::type::of(item).attr("__name__"))));
            frames.push_back(py::reinterpret_borrow<py::array>(item));
        }
    } else {
        throw py::type_error(std::string(what) +
                             ": expected a numpy array or a list of them, got " +
                             std::string(py::str(py::type::of(obj).attr("__name__"))));
    }
    return frames;
}

// A mask or truth frame as CV_8UC1, refused otherwise; `what` names it in the message.
cv::Mat grey8Of(const py::array& a, py::array& keep, const std::string& what) {
    if (a.ndim() != 2)
        refuse(what + ": expected an H x W array, got shape " + shapeText(a));
    if (!py::isinstance<py::array_t<std::uint8_t>>(a))
        refuse(what + ": expected uint8 values (a mask pixel above 127 is foreground), got " +
               std::string(py::str(a.dtype())));
    const cv::Mat mat = matOf(a, keep, what);
    return mat.empty()
               ? cv::Mat(static_cast<int>(a.shape(0)), static_cast<int>(a.shape(1)), CV_8UC1)
               : mat;
}

py::object measure(const std::optional<double>& v) {
    return v ? py::object(py::float_(*v)) : py::object(py::none());
}

py::dict score(const py::object& maskObj, const py::object& truthObj) {
    const std::vector<py::array> masks = framesOf(maskObj, "mask");
    const std::vector<py::array> truths = framesOf(truthObj, "groundtruth");
    if (masks.size() != truths.size())
        refuse("mask has " + std::to_string(masks.size()) + " frames, groundtruth " +
               std::to_string(truths.size()));
    const bool several = !py::isinstance<py::array>(maskObj) || masks.size() != 1 ||
                         py::cast<py::array>(maskObj).ndim() == 3;
    bgseg::Confusion c;
    for (std::size_t i = 0; i < masks.size(); ++i) {
        const std::string at = several ? " frame " + std::to_string(i) : std::string();
        py::array keepMask, keepTruth;
        const cv::Mat mask = grey8Of(masks[i], keepMask, "mask" + at);
        const cv::Mat truth = grey8Of(truths[i], keepTruth, "groundtruth" + at);
        if (mask.size() != truth.size())
            refuse("mask" + at + " is " + std::to_string(mask.cols) + " x " +
                   std::to_string(mask.rows) + " but groundtruth" + at + " is " +
                   std::to_string(truth.cols) + " x " + std::to_string(truth.rows));
        std::string error;
        if (!bgseg::checkTruthLabels(truth, error))
            refuse("groundtruth" + at + ": " + error);
        bgseg::accumulateConfusion(mask, truth, c);
    }
    const bgseg::Scores s = bgseg::computeScores(c);
    py::dict d;
    d["frames"] = masks.size();
    d["tp"] = c.tp;
    d["fp"] = c.fp;
    d["fn"] = c.fn;
    d["tn"] = c.tn;
    d["recall"] = measure(s.recall);
    d["specificity"] = measure(s.specificity);
    d["fpr"] = measure(s.fpr);
    d["fnr"] = measure(s.fnr);
    d["pwc"] = measure(s.pwc);
    d["precision"] = measure(s.precision);
    d["f_measure"] = measure(s.fMeasure);
    return d;
}

// ---- Scenes ----

void checkIndex(long index) {
    if (index < 0)
        refuse("Scene: frame index must be 0 or more, got " + std::to_string(index));
}

py::tuple render(const scene::Scene& s, long index) {
    checkIndex(index);
    const cv::Size size = s.size();
    cv::Mat bgr, truth;
    py::array_t<std::uint8_t> bgrOut = newImage(size.height, size.width, 3, bgr);
    py::array_t<std::uint8_t> truthOut = newImage(size.height, size.width, 1, truth);
    const void* bgrTarget = bgr.data;
    const void* truthTarget = truth.data;
    s.render(index, bgr, truth);
    if (bgr.data != bgrTarget || truth.data != truthTarget) // the scene chose other memory
        return py::make_tuple(toArray(bgr), toArray(truth));
    return py::make_tuple(bgrOut, truthOut);
}

py::array_t<std::uint8_t> renderBackground(const scene::Scene& s, long index) {
    checkIndex(index);
    cv::Mat bgr;
    s.renderBackground(index, bgr);
    return toArray(bgr);
}

} // namespace

PYBIND11_MODULE(bgmodels, m) {
    m.doc() = "The program's background models (FGD, Gaussian mixture) on numpy arrays as cv2 "
              "gives them, bgsegment's CDnet scoring, and synthetic scenes with exact ground "
              "truth.";
    m.attr("__version__") = BGR_VERSION;

    errorType = PyErr_NewException("bgmodels.error", PyExc_ValueError, nullptr);
    m.attr("error") = py::handle(errorType);
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p)
                std::rethrow_exception(p);
        } catch (const cv::Exception& e) {
            raiseRefusal(e.err, e.code, e.func, e.file, e.line, e.what());
        } catch (const Refusal& r) {
            raiseRefusal(r.message, cv::Error::StsBadArg, "", "", 0, r.message);
        }
    });

    bindModel(m, "FGD", "FGD",
              "The FGD statistical background model (Li, Huang, Gu, Tian, ACM Multimedia 2003).",
              kFGDParams, fgdFields(), &bgm::createFGDStatModel);
    bindModel(m, "GaussianMixture", "GaussianMixture",
              "The Gaussian mixture background model (KaewTraKulPong, Bowden, AVBS 2001).",
              kGaussParams, gaussFields(), &bgm::createGaussianBGModel);

    m.def("score", &score, py::arg("mask"), py::arg("groundtruth"),
          "score(mask, groundtruth) -> dict\n\n"
          "bgsegment's CDnet measures of masks against ground truth. Both are one H x W uint8 "
          "array, an N x H x W stack or a list of H x W arrays, frame for frame. A mask pixel "
          "above 127 is foreground; truth 255 is motion, 0 and 50 background, 85 and 170 are "
          "not scored, any other value is refused.\nKeys: frames, tp, fp, fn, tn, recall, "
          "specificity, fpr, fnr, pwc, precision, f_measure; a measure whose denominator is 0 "
          "is None.");

    py::class_<scene::Scene>(m, "Scene",
                             "Scene(preset, seed=1, *, width=640, height=480)\n\n"
                             "A synthetic scene with exact ground truth, deterministic from "
                             "the seed; presets() names the presets.")
        .def(py::init([](const std::string& preset, std::uint64_t seed, int width, int height) {
                 return scene::Scene(preset, width, height, seed);
             }),
             py::arg("preset"), py::arg("seed") = 1, py::kw_only(), py::arg("width") = 640,
             py::arg("height") = 480)
        .def("render", &render, py::arg("index"),
             "render(index) -> (frame, truth): frame H x W x 3 uint8 (B, G, R) and its ground "
             "truth H x W uint8 (0 background, 170 not scored, 255 motion)")
        .def("renderBackground", &renderBackground, py::arg("index"),
             "renderBackground(index) -> the frame as it would look without the objects")
        .def(
            "dynamicBackgroundMask",
            [](const scene::Scene& s) { return toArray(s.dynamicBackgroundMask()); },
            "255 where the background itself moves, else 0")
        .def_property_readonly("name", &scene::Scene::name)
        .def_property_readonly("width", [](const scene::Scene& s) { return s.size().width; })
        .def_property_readonly("height", [](const scene::Scene& s) { return s.size().height; })
        .def_static("presets", &scene::Scene::presets)
        .def("__repr__", [](const scene::Scene& s) {
            return "<bgmodels.Scene " + s.name() + " " + std::to_string(s.size().width) + "x" +
                   std::to_string(s.size().height) + ">";
        });
}
