// The parts of the bgmodels module (bgmodels._bgmodels) share these: refusals, numpy arrays as
// cv::Mat, cv2-like argument parsing and the functions that bind each part.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <opencv2/core.hpp>

namespace bgpy {

namespace py = pybind11;

// A refusal found by the module itself, raised as bgmodels.error with the message as its text.
struct Refusal {
    std::string message;
};

[[noreturn]] void refuse(const std::string& message);

// The name of a value's type, as Python prints it: "float", "str", "NoneType".
std::string typeName(py::handle value);

// A numpy array's shape as Python prints it: "(480, 640, 3)", "(10,)".
std::string shapeText(const py::array& a);

// A numpy array (H x W or H x W x C) as a cv::Mat of the matching type, over the array's memory
// when it can be, else over a C-ordered copy held in keep (MemoryError when it cannot be made).
// An empty array gives an empty Mat. Arrays OpenCV cannot represent are refused with a message
// naming `what`.
cv::Mat matOf(const py::array& array, py::array& keep, const std::string& what);

// A new uint8 numpy array with a cv::Mat over its memory: H x W for one channel, else H x W x cn.
py::array_t<std::uint8_t> newImage(int rows, int cols, int cn, cv::Mat& view);

// A copy of an 8-bit image as a new numpy array.
py::array_t<std::uint8_t> toArray(const cv::Mat& image);

// An array the caller gave to receive an 8-bit image of rows x cols x cn (cn 1: H x W or
// H x W x 1): a cv::Mat over its memory. Refused, before anything is written, when it is not a
// writable uint8 array of that shape whose rows a cv::Mat can cover.
cv::Mat matOver(const py::handle& target, int rows, int cols, int cn, const std::string& what);

// Arguments by position and keyword as cv2's functions take them: each slot has a name and
// maybe an older alias; every mistake is a TypeError in cv2's words ("'x' is an invalid keyword
// argument for FGD.apply()", "FGD.apply() takes at most 3 arguments (4 given)", ...).
struct ArgSlot {
    const char* name;
    const char* alias; // another keyword for the same slot, or nullptr
    bool required;
};
std::vector<py::object> parseArgs(const std::string& who, const std::vector<ArgSlot>& slots,
                                  const py::args& args, const py::kwargs& kwargs);

// A docstring with its lines wrapped at 76 columns, each continuation indented as its line is
// (a parameter's line: under its text).
std::string wrapped(const std::string& text);

// A number argument: anything with __float__ or __index__ but text, complex numbers and arrays.
bool isReal(py::handle value);

void bindModels(py::module_& m);
void bindScoring(py::module_& m);
void bindScenes(py::module_& m);

} // namespace bgpy
