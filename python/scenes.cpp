// The synthetic scenes with exact ground truth, as numpy arrays.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <pybind11/stl.h>

#include "python/module.h"
#include "scene/scene.h"

namespace bgpy {

namespace {

// Runs before a call enters the scene, whose own CV_Assert on a negative index would surface as an
// OpenCV error instead of a refusal that gives the index. There is no upper limit here, and 0 is
// the first valid frame.
void checkIndex(long index) {
    if (index < 0)
        refuse("Scene: frame index must be 0 or more, got " + std::to_string(index));
}

// Joins the presets for makeScene's refusal. The separator is skipped while the string is still
// empty, so two presets read "still, dynamic" with no leading comma.
std::string presetNames() {
    std::string names;
    for (const std::string& p : scene::Scene::presets())
        names += (names.empty() ? "" : ", ") + p;
    return names;
}

// Bound as the Python constructor. An unknown preset is refused here so that the message can list
// the valid ones; the size is left to the Scene constructor, which raises an OpenCV error for a
// side outside 32 to 4096.
scene::Scene makeScene(const std::string& preset, std::uint64_t seed, int width, int height) {
    const std::vector<std::string> presets = scene::Scene::presets();
    if (std::find(presets.begin(), presets.end(), preset) == presets.end())
        refuse("unknown scene preset \"" + preset + "\"; the presets are " + presetNames());
    // The order differs from this function's own parameters: Scene takes the seed last. Seed and
    // sizes are all integers, so a swap would compile without an error.
    return scene::Scene(preset, width, height, seed);
}

// Allocates the numpy arrays first and lets the scene draw straight into them through the Mat
// views. Scene::render calls create() on both Mats, which keeps the existing memory when size and
// type already match, so normally no pixel is copied.
py::tuple render(const scene::Scene& s, long index) {
    checkIndex(index);
    const cv::Size size = s.size();
    cv::Mat bgr, truth;
    py::array_t<std::uint8_t> bgrOut = newImage(size.height, size.width, 3, bgr);
    py::array_t<std::uint8_t> truthOut = newImage(size.height, size.width, 1, truth);
    // Remembered because create() on a mismatch would move the Mat to new memory and leave the
    // numpy array unfilled.
    const void* bgrTarget = bgr.data;
    const void* truthTarget = truth.data;
    s.render(index, bgr, truth);
    // One moved Mat is enough to copy both; the copy is also correct for the one that stayed in
    // place.
    if (bgr.data != bgrTarget || truth.data != truthTarget) // the scene chose other memory
        return py::make_tuple(toArray(bgr), toArray(truth));
    return py::make_tuple(bgrOut, truthOut);
}

// Unlike render, this draws into a Mat of its own and copies the result, so it needs no check of
// where the pixels ended up.
py::array_t<std::uint8_t> renderBackground(const scene::Scene& s, long index) {
    checkIndex(index);
    cv::Mat bgr;
    s.renderBackground(index, bgr);
    return toArray(bgr);
}

} // namespace

void bindScenes(py::module_& m) {
    py::class_<scene::Scene>(
        m, "Scene",
        wrapped("Scene(preset, seed=1, width=640, height=480)\n\n"
                "A synthetic scene with exact ground truth, deterministic from the "
                "seed: a frame is a function of the preset, the size, the seed and "
                "its index, so frames can be rendered in any order. Scene.presets() "
                "names the presets: \"still\" (a textured background, four moving "
                "objects, sensor noise, a slow change of light) and \"dynamic\" "
                "(the same with swaying foliage, and an object that enters, stops "
                "and stays, its pixels then not scored).")
            .c_str())
        .def(py::init(&makeScene), py::arg("preset"), py::arg("seed") = 1, py::arg("width") = 640,
             py::arg("height") = 480)
        .def("render", &render, py::arg("index"),
             wrapped(
                 "render(index) -> (frame, truth)\n\n"
                 "Frame index (0, 1, ...): H x W x 3 uint8 (B, G, R), and its ground truth H x W "
                 "uint8 (0 background, 170 not scored, 255 motion).")
                 .c_str())
        .def("renderBackground", &renderBackground, py::arg("index"),
             wrapped(
                 "renderBackground(index) -> frame\n\n"
                 "Frame index as it would look without the objects: equal to render(index)'s frame "
                 "wherever the truth is 0.")
                 .c_str())
        .def(
            "dynamicBackgroundMask",
            [](const scene::Scene& s) { return toArray(s.dynamicBackgroundMask()); },
            wrapped("dynamicBackgroundMask() -> mask\n\n"
                    "H x W uint8: 255 where the background itself moves (the foliage), else 0.")
                .c_str())
        .def_property_readonly("name", &scene::Scene::name, "The preset's name")
        .def_property_readonly(
            "width", [](const scene::Scene& s) { return s.size().width; }, "Frame width")
        .def_property_readonly(
            "height", [](const scene::Scene& s) { return s.size().height; }, "Frame height")
        .def_static("presets", &scene::Scene::presets,
                    "presets() -> list of str\n\nThe presets' names.")
        .def("__repr__", [](const scene::Scene& s) {
            // For example "<bgmodels.Scene still 640x480>", width first.
            return "<bgmodels.Scene " + s.name() + " " + std::to_string(s.size().width) + "x" +
                   std::to_string(s.size().height) + ">";
        });
}

} // namespace bgpy
