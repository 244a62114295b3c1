// The bgmodels module's compiled part, bgmodels._bgmodels: the program's statistical background
// models, the scoring library and the synthetic scenes, on numpy arrays as cv2 gives them
// (H x W x 3, B, G, R, uint8). Frames reach the models without a copy whenever their pixels are
// packed (rows may lie at any stride, as in a crop); other layouts are copied once into C order.
// The package (bgmodels/__init__.py) gives its names as bgmodels.*.
#include <exception>
#include <string>

#include <pybind11/pybind11.h>

#include <opencv2/core.hpp>

#include "methods/methods.h"
#include "python/module.h"

namespace py = pybind11;

namespace {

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

} // namespace

PYBIND11_MODULE(_bgmodels, m) {
    // Docstrings open with the call as cv2's do ("apply(image, fgmask=None, learningRate=-1)");
    // pybind11's generated signatures would show *args.
    py::options options;
    options.disable_function_signatures();

    m.doc() = "The compiled part of the bgmodels package; import bgmodels instead.";
    m.attr("__version__") = BGR_VERSION;

    errorType = PyErr_NewExceptionWithDoc(
        "bgmodels.error",
        "A refusal of the models, the scoring or the scenes (a frame of another size or type, a "
        "parameter out of its range, a file that cannot be used), with the message alone as its "
        "text. A ValueError; while cv2 is imported also a cv2.error, with its attributes.",
        PyExc_ValueError, nullptr);
    m.attr("error") = py::handle(errorType);
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p)
                std::rethrow_exception(p);
        } catch (const cv::Exception& e) {
            if (e.code == cv::Error::StsNoMem) {
                PyErr_SetString(PyExc_MemoryError, e.err.c_str());
                return;
            }
            raiseRefusal(e.err, e.code, e.func, e.file, e.line, e.what());
        } catch (const bgpy::Refusal& r) {
            raiseRefusal(r.message, cv::Error::StsBadArg, "", "", 0, r.message);
        } catch (const methods::ParamError& e) {
            raiseRefusal(e.what(), cv::Error::StsOutOfRange, "", "", 0, e.what());
        }
    });

    // The classes and functions say they are bgmodels', where users find them.
    m.attr("__name__") = "bgmodels";
    bgpy::bindModels(m);
    bgpy::bindScoring(m);
    bgpy::bindScenes(m);
    m.attr("__name__") = "bgmodels._bgmodels";
}
