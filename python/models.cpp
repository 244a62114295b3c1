// FGD and the Gaussian mixture as Python classes, written as cv2's subtractors are used:
// apply(image, fgmask, learningRate), getBackgroundImage(), save() and load() of the parameters,
// and factories whose models start on their first apply. The parameters, their checks, their
// file format and the models that start on their first frame are the method registry's.
#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <pybind11/stl.h>

#include "bgmodels/bgmodels.h"
#include "methods/methods.h"
#include "python/module.h"

namespace bgpy {

namespace {

// One kind of model as Python names it.
struct Kind {
    const char* className;   // "FGD"
    const char* methodName;  // the registry's name: "fgd"
    const char* factoryName; // "createBackgroundSubtractorFGD"
    const char* summary;     // what the model is, for help()
    const char* sizeNote;    // how the factory's model fits the picture's size, for help()
};

const Kind kFgd{
    "FGD", "fgd", "createBackgroundSubtractorFGD",
    "The FGD statistical background model (L. Li, W. Huang, I. Y.-H. Gu, Q. Tian, \"Foreground "
    "object detection from videos containing complex background\", ACM Multimedia 2003), as the "
    "program runs it.",
    "createBackgroundSubtractorFGD(**params) follows the picture's size, as bgsegment does: "
    "FGD's clean-up is set for 640 x 480, so for a first frame of W x H smaller than that, "
    "perform_morphing and minArea, when not given, become floor(perform_morphing * s) and "
    "minArea * s * s, with s = sqrt(W * H / (640 * 480)) (the program's set: no morphology, and "
    "minArea 3.75 at 320 x 240); at 640 x 480 and above nothing changes, and a parameter given "
    "is taken as given. FGD(first_frame, **params) takes the parameters as they are at any "
    "size, as bgsegment --exact-params does."};

const Kind kGauss{
    "GaussianMixture", "gmm", "createBackgroundSubtractorGMM",
    "The Gaussian mixture background model (P. KaewTraKulPong, R. Bowden, \"An improved "
    "adaptive background mixture model for real-time tracking with shadow detection\", AVBS "
    "2001), the program's alternative model.",
    "createBackgroundSubtractorGMM(**params) takes the parameters as they are at any size."};

// One model. Calls on one model from several threads take turns; different models run at once,
// since apply releases the interpreter lock.
struct Model {
    Model(const Kind& k, methods::ParamSet params, bool rule)
        : kind(&k), given(std::move(params)), sizeRule(rule), subtractor(given.create({rule})) {}

    const Kind* kind;
    methods::ParamSet given; // the parameters given or loaded, the others at their defaults
    bool sizeRule;           // the factory's: FGD's clean-up follows the first frame's size
    cv::Ptr<cv::BackgroundSubtractor> subtractor; // the registry's; starts on its first apply
    cv::Ptr<cv::BackgroundSubtractor> next;       // load()'s, which takes over at the next frame
    std::optional<methods::ParamSet> running;     // what the started model runs with
    cv::Size size;                                // the first frame's; empty before it
    std::mutex mutex;

    bool started() const { return !size.empty(); }
    const bgm::BGStatModel& stat() const {
        return dynamic_cast<const bgm::BGStatModel&>(*subtractor);
    }
};

// Each kind its own C++ type, which pybind11 binds to one Python class.
struct FgdModel : Model {
    using Model::Model;
};
struct GaussModel : Model {
    using Model::Model;
};

// The parameters a model starts with on a first frame of that size.
methods::ParamSet runningSet(const Model& m, cv::Size size) {
    if (!m.sizeRule || std::string(m.kind->methodName) != "fgd")
        return m.given;
    const bgm::FGDStatModelParams p =
        methods::fgdForSize(m.given.fgd(), size, m.given.givenNames());
    methods::ParamSet set = m.given;
    set.setNumber("perform_morphing", p.perform_morphing);
    set.setNumber("minArea", p.minArea);
    return set;
}

// A float parameter reads as the shortest decimal that gives the same float (0.015, not
// 0.014999999664723873), so that passing it back gives the same model.
py::object valueOf(const bgm::ParamInfo& info, double v) {
    if (info.type == bgm::ParamType::Int || info.type == bgm::ParamType::Flag)
        return py::int_(static_cast<long long>(v));
    if (info.type == bgm::ParamType::Float) {
        char text[32];
        const auto end = std::to_chars(text, text + sizeof text, static_cast<float>(v)).ptr;
        return py::float_(std::strtod(std::string(text, end).c_str(), nullptr));
    }
    return py::float_(v);
}

const methods::ParamSet& shownSet(const Model& m) {
    return m.running ? *m.running : m.given;
}

// A keyword's value as the registry's number: an int parameter takes an int (or bool, or a
// numpy integer), a real one any real number; anything else is a TypeError in cv2's words.
double numberOf(const bgm::ParamInfo& info, py::handle value, const std::string& who) {
    const std::string name = info.name;
    if (info.type == bgm::ParamType::Int || info.type == bgm::ParamType::Flag) {
        if (!PyIndex_Check(value.ptr()))
            throw py::type_error(who + "(): argument '" + name +
                                 "' is required to be an integer, got " + typeName(value));
        int overflow = 0;
        py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
        if (!index)
            throw py::error_already_set();
        const long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
        if (overflow != 0 || v < INT_MIN || v > INT_MAX)
            throw py::type_error(who + "(): argument '" + name + "' " +
                                 std::string(py::str(value)) + " does not fit a C int");
        return static_cast<double>(v);
    }
    if (!isReal(value))
        throw py::type_error(who + "(): argument '" + name + "' can not be treated as a " +
                             (info.type == bgm::ParamType::Float ? "float" : "double") + ", got " +
                             typeName(value));
    const double v = PyFloat_AsDouble(value.ptr());
    if (v == -1.0 && PyErr_Occurred())
        throw py::error_already_set();
    return v;
}

methods::ParamSet paramsFrom(const Kind& kind, const py::kwargs& kwargs, const std::string& who,
                             const char* skip = nullptr) {
    methods::ParamSet set(kind.methodName);
    const methods::Method& method = set.method();
    for (auto item : kwargs) {
        const std::string key = py::str(item.first);
        if (skip && key == skip)
            continue;
        const methods::Param* p = method.find(key);
        if (!p)
            throw py::type_error("'" + key + "' is an invalid keyword argument for " + who +
                                 "(); its parameters are " + method.paramNames());
        set.setNumber(key, numberOf(p->info, item.second, who));
    }
    set.check();
    return set;
}

std::string pathOf(const py::object& path, const std::string& who) {
    const py::object text = py::module_::import("os").attr("fspath")(path);
    if (!py::isinstance<py::str>(text))
        throw py::type_error(who + "(): the path must be a str or an os.PathLike of str, got " +
                             typeName(path));
    return text.cast<std::string>();
}

// The model's work once the frame is known to be usable as an array; the interpreter lock is
// released. A frame the model refuses raises before anything changes.
void applyLocked(Model& m, const cv::Mat& frame, cv::Mat& mask, double rate) {
    std::lock_guard<std::mutex> lock(m.mutex);
    const bool restart = static_cast<bool>(m.next);
    cv::BackgroundSubtractor& s = restart ? *m.next : *m.subtractor;
    s.apply(frame, mask, rate);
    if (restart) {
        m.subtractor = std::move(m.next);
        m.next.release();
    }
    if (restart || !m.started()) {
        m.size = frame.size();
        m.running = runningSet(m, m.size);
    }
}

py::object applyArgs(Model& m, const std::vector<py::object>& v);

py::object apply(Model& m, const py::args& args, const py::kwargs& kwargs) {
    const std::string who = std::string(m.kind->className) + ".apply";
    const std::vector<py::object> v = parseArgs(who,
                                                {{"image", "frame", true},
                                                 {"fgmask", nullptr, false},
                                                 {"learningRate", "learning_rate", false}},
                                                args, kwargs);
    if (!py::isinstance<py::array>(v[0]))
        throw py::type_error("Argument 'image' must be a numpy array, got " + typeName(v[0]));
    std::vector<py::object> given = v;
    // A number where fgmask goes is the learning rate, as the earlier apply(frame,
    // learning_rate) took it: a number is never a mask.
    if (args.size() == 2 && !given[2] && isReal(given[1])) {
        given[2] = given[1];
        given[1] = py::object();
    }
    return applyArgs(m, given);
}

py::object applyArgs(Model& m, const std::vector<py::object>& v) {
    double rate = -1.0;
    if (v[2] && !v[2].is_none()) {
        if (!isReal(v[2]))
            throw py::type_error("Argument 'learningRate' can not be treated as a double, got " +
                                 typeName(v[2]));
        rate = PyFloat_AsDouble(v[2].ptr());
        if (rate == -1.0 && PyErr_Occurred())
            throw py::error_already_set();
    }
    py::array keep;
    const cv::Mat frame = matOf(v[0].cast<py::array>(), keep, "image");
    cv::Mat mask;
    py::object result;
    if (frame.empty()) { // the model refuses it, naming it
        py::gil_scoped_release unlocked;
        applyLocked(m, frame, mask, rate);
    }
    if (v[1] && !v[1].is_none()) {
        mask = matOver(v[1], frame.rows, frame.cols, 1, "fgmask");
        result = v[1];
    } else {
        result = newImage(frame.rows, frame.cols, 1, mask);
    }
    const cv::Mat target = mask;
    {
        py::gil_scoped_release unlocked;
        applyLocked(m, frame, mask, rate);
        if (mask.data != target.data) // the model chose other memory: copy it into the array
            mask.copyTo(target);
    }
    return result;
}

// A copy of the background or the last mask, into `out` when given; None before the first frame.
// The copy is made with the interpreter lock held: apply() holds the model's lock only with the
// interpreter lock released, so waiting for it here cannot deadlock.
py::object imageOf(Model& m, bool background, const py::object& out, const char* what) {
    std::lock_guard<std::mutex> lock(m.mutex);
    if (!m.started())
        return py::none();
    const int cn = background ? 3 : 1;
    cv::Mat view;
    py::object result;
    if (out && !out.is_none()) {
        view = matOver(out, m.size.height, m.size.width, cn, what);
        result = out;
    } else {
        result = newImage(m.size.height, m.size.width, cn, view);
    }
    (background ? m.stat().background() : m.stat().foreground()).copyTo(view);
    return result;
}

void save(Model& m, const py::object& path) {
    const std::string file = pathOf(path, std::string(m.kind->className) + ".save");
    std::optional<methods::ParamSet> set;
    {
        std::lock_guard<std::mutex> lock(m.mutex);
        set = shownSet(m);
    }
    py::gil_scoped_release unlocked;
    set->writeFile(file);
}

void load(Model& m, const py::object& path) {
    const std::string file = pathOf(path, std::string(m.kind->className) + ".load");
    std::unique_lock<std::mutex> lock(m.mutex);
    methods::ParamSet set = m.given;
    lock.unlock();
    {
        py::gil_scoped_release unlocked;
        set.readFile(file);
    }
    cv::Ptr<cv::BackgroundSubtractor> restarted = set.create({m.sizeRule});
    lock.lock();
    m.given = set;
    m.running.reset();
    if (m.started())
        m.next = restarted;
    else
        m.subtractor = restarted;
}

std::string classDoc(const Kind& kind) {
    const methods::Method& method = methods::findMethod(kind.methodName);
    return std::string(kind.className) + "(first_frame, **params)\n\n" + kind.summary +
           "\n\nfirst_frame: an H x W x 3 uint8 array (B, G, R, as cv2 reads frames); every "
           "later frame has its size. The model learns from it and its first mask comes from "
           "the next frame. " +
           kind.factoryName +
           "(**params) makes the same model without a frame: it starts on its first apply(), "
           "whose mask is empty, as cv2's subtractors do.\n\n"
           "Parameters, keywords only, with the program's values as defaults (a wrong keyword "
           "or type raises TypeError, a value out of its range bgmodels.error):\n" +
           methods::paramsHelp(method) + "\n" + kind.sizeNote +
           "\n\nMethods: apply(image, fgmask=None, learningRate=-1), "
           "getBackgroundImage(backgroundImage=None), save(path), load(path). Properties: "
           "params (a dict) and one per parameter, background, foreground.";
}

template <class M> void bindKind(py::module_& m, const Kind& kind) {
    const Kind* k = &kind;
    py::class_<M> cls(m, kind.className, wrapped(classDoc(kind)).c_str());
    cls.def(py::init([k](const py::args& args, const py::kwargs& kwargs) {
        const std::string who = k->className;
        if (args.size() > 1)
            throw py::type_error(who + "() takes at most 1 positional argument (" +
                                 std::to_string(args.size()) +
                                 " given); the parameters are keywords");
        py::object first;
        if (args.size() == 1)
            first = args[0];
        if (kwargs.contains("first_frame")) {
            if (first)
                throw py::type_error(who + "() got multiple values for argument 'first_frame'");
            first = kwargs["first_frame"];
        }
        if (!first)
            throw py::type_error(who + "() missing required argument 'first_frame' (pos 1); " +
                                 k->factoryName +
                                 "() makes a model that starts on its first "
                                 "apply()");
        if (!py::isinstance<py::array>(first))
            throw py::type_error("Argument 'first_frame' must be a numpy array, got " +
                                 typeName(first));
        auto model = std::make_unique<M>(*k, paramsFrom(*k, kwargs, who, "first_frame"), false);
        py::array keep;
        const cv::Mat frame = matOf(first.cast<py::array>(), keep, "first_frame");
        cv::Mat discarded;
        {
            py::gil_scoped_release unlocked;
            applyLocked(*model, frame, discarded, -1.0);
        }
        return model;
    }));
    cls.def(
        "apply",
        [](M& self, const py::args& args, const py::kwargs& kwargs) {
            return apply(self, args, kwargs);
        },
        wrapped(
            "apply(image, fgmask=None, learningRate=-1) -> fgmask\n\n"
            "Updates the model with image (H x W x 3 uint8, B, G, R, the first frame's size) and "
            "returns the foreground mask, H x W uint8, 255 foreground and 0 background: a new "
            "array, or fgmask filled and returned when it is given (an H x W uint8 array; "
            "anything else is refused). A model that has not started yet starts on this image "
            "and returns an empty mask.\n"
            "learningRate (also learning_rate): negative uses the model's own rates, 0 freezes "
            "the model, 1 relearns it from this image. A number in fgmask's place is taken as "
            "learningRate, as the earlier apply(frame, learning_rate) took it.\n"
            "A refused image (another size or type) raises bgmodels.error and leaves the model "
            "as it was.")
            .c_str());
    cls.def(
        "getBackgroundImage",
        [](M& self, const py::args& args, const py::kwargs& kwargs) {
            const std::vector<py::object> v =
                parseArgs(std::string(self.kind->className) + ".getBackgroundImage",
                          {{"backgroundImage", nullptr, false}}, args, kwargs);
            return imageOf(self, true, v[0], "backgroundImage");
        },
        wrapped(
            "getBackgroundImage(backgroundImage=None) -> backgroundImage\n\n"
            "A copy of the learnt background, H x W x 3 uint8 (B, G, R): a new array, or "
            "backgroundImage filled and returned when it is given. None before the first frame.")
            .c_str());
    cls.def_property_readonly(
        "background", [](M& self) { return imageOf(self, true, py::none(), ""); },
        "The learnt background, H x W x 3 uint8 (a copy); None before the first frame");
    cls.def_property_readonly(
        "foreground", [](M& self) { return imageOf(self, false, py::none(), ""); },
        "The last foreground mask, H x W uint8 (a copy); None before the first frame");
    cls.def(
        "save", [](M& self, const py::object& path) { save(self, path); }, py::arg("path"),
        wrapped("save(path)\n\n"
                "Writes the model's parameters (the ones it runs with; before its first frame the "
                "ones given, the others at their defaults) to path, in the models' own file format "
                "(OpenCV's FileStorage: YAML, or JSON or XML by the extension), which the C++ "
                "models' save() writes and the programs' --params read.")
            .c_str());
    cls.def(
        "load", [](M& self, const py::object& path) { load(self, path); }, py::arg("path"),
        wrapped("load(path)\n\n"
                "Reads parameters from a file that save() wrote (or any subset of its fields; the "
                "others keep their values); the model starts over with them from its next frame, "
                "until which it stays as it was. A file of another model, an unknown field or a "
                "value out of range raises bgmodels.error naming the file, the model unchanged.")
            .c_str());
    cls.def_property_readonly(
        "params",
        [](M& self) {
            std::lock_guard<std::mutex> lock(self.mutex);
            const methods::ParamSet& set = shownSet(self);
            py::dict d;
            for (const methods::Param& p : set.method().params)
                d[p.info.name] = valueOf(p.info, set.value(p.info.name));
            return d;
        },
        wrapped("The parameters as a dict: the ones the model runs with once it has started (a "
                "factory's FGD with the size rule applied), before that the ones given and the "
                "defaults")
            .c_str());
    for (const methods::Param& p : methods::findMethod(kind.methodName).params) {
        const std::string name = p.info.name;
        const bgm::ParamInfo info = p.info;
        cls.def_property_readonly(
            p.info.name,
            [name, info](M& self) {
                std::lock_guard<std::mutex> lock(self.mutex);
                return valueOf(info, shownSet(self).value(name));
            },
            p.info.help);
    }
    cls.def("__repr__", [](M& self) {
        std::lock_guard<std::mutex> lock(self.mutex);
        const std::string name = std::string("<bgmodels.") + self.kind->className;
        if (!self.started())
            return name + ", starts on its first frame>";
        return name + " " + std::to_string(self.size.width) + "x" +
               std::to_string(self.size.height) + ">";
    });

    const std::string factoryDoc =
        std::string(kind.factoryName) + "(**params) -> " + kind.className + "\n\n" + "A " +
        kind.className +
        " model that starts on its first apply(), as cv2's "
        "createBackgroundSubtractor* give theirs; the first mask is empty. The parameters are "
        "those of " +
        kind.className + " (help(bgmodels." + kind.className + ")), keywords only:\n" +
        methods::paramsHelp(methods::findMethod(kind.methodName)) + "\n" + kind.sizeNote;
    m.def(
        kind.factoryName,
        [k](const py::args& args, const py::kwargs& kwargs) {
            if (args.size() > 0)
                throw py::type_error(std::string(k->factoryName) +
                                     "() takes no positional arguments; the parameters are "
                                     "keywords: " +
                                     methods::findMethod(k->methodName).paramNames());
            return std::make_unique<M>(*k, paramsFrom(*k, kwargs, k->factoryName), true);
        },
        wrapped(factoryDoc).c_str());
}

// ---- Any method of the registry, by name and NAME=VALUE texts, for the sweep ----

struct Subtractor {
    cv::Ptr<cv::BackgroundSubtractor> s;
    std::mutex mutex;
};

methods::ParamSet setOf(const std::string& method, const std::vector<std::string>& assignments) {
    methods::ParamSet set(method);
    for (const std::string& a : assignments)
        set.assign(a);
    set.check();
    return set;
}

} // namespace

void bindModels(py::module_& m) {
    bindKind<FgdModel>(m, kFgd);
    bindKind<GaussModel>(m, kGauss);

    m.def("_methods", [] {
        py::list out;
        for (const methods::Method& method : methods::methodTable())
            out.append(py::make_tuple(method.name, method.help));
        return out;
    });
    m.def(
        "_params",
        [](const std::string& method, const std::vector<std::string>& assignments) {
            const methods::ParamSet set = setOf(method, assignments);
            py::dict d;
            for (const methods::Param& p : set.method().params)
                d[p.info.name] = valueOf(p.info, set.value(p.info.name));
            return py::make_tuple(d, set.givenNames());
        },
        "_params(method, ['NAME=VALUE', ...]) -> (values, given): the registry's parameter set "
        "of a method, checked as bgsegment's --param checks it");
    m.def("_set_threads", [](int threads) { cv::setNumThreads(threads); });
    m.def("_params_help", [](const std::string& method) {
        return methods::paramsHelp(methods::findMethod(method));
    });
    py::class_<Subtractor>(m, "_Subtractor",
                           "_Subtractor(method, ['NAME=VALUE', ...], size_rule): the registry's "
                           "subtractor, as bgsegment runs it")
        .def(py::init([](const std::string& method, const std::vector<std::string>& assignments,
                         bool sizeRule) {
            auto s = std::make_unique<Subtractor>();
            s->s = setOf(method, assignments).create({sizeRule});
            return s;
        }))
        .def("apply", [](Subtractor& self, const py::array& image) {
            py::array keep;
            const cv::Mat frame = matOf(image, keep, "image");
            cv::Mat mask;
            {
                py::gil_scoped_release unlocked;
                std::lock_guard<std::mutex> lock(self.mutex);
                self.s->apply(frame, mask);
            }
            if (mask.empty())
                mask = cv::Mat::zeros(frame.size(), CV_8UC1);
            return toArray(mask);
        });
}

} // namespace bgpy
