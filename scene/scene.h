// Synthetic scenes with exact ground truth, deterministic from a seed. A frame is a pure
// function of (preset, size, seed, frame index), so frames can be rendered in any order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace scene {

// Ground-truth labels (the CDnet values).
constexpr std::uint8_t kBackground = 0;
constexpr std::uint8_t kUnknown = 170; // truth undecided, not scored (e.g. an object that stopped)
constexpr std::uint8_t kMotion = 255;

// The object of "dynamic" that enters and stays: first visible in frame kEnterFrame, moving up
// to frame kStopFrame, still from then on.
constexpr long kEnterFrame = 120;
constexpr long kStopFrame = 200;

class Scene {
public:
    // preset: one of presets(); throws cv::Exception for an unknown name or a bad size.
    Scene(const std::string& preset, int width = 640, int height = 480, std::uint64_t seed = 1);
    ~Scene();
    Scene(Scene&&) noexcept;
    Scene& operator=(Scene&&) noexcept;

    // Renders frame `index` (0, 1, 2, ...) into bgr (CV_8UC3, B, G, R) and its ground truth
    // into truth (CV_8UC1, the labels above). Both are (re)allocated as needed.
    void render(long index, cv::Mat& bgr, cv::Mat& truth) const;
    // Frame `index` as it would look without the objects: the same background, foliage,
    // illumination and noise. Where the truth of render() is 0 the two frames are equal.
    void renderBackground(long index, cv::Mat& bgr) const;
    // 255 where the background itself moves (the swaying foliage), else 0; all 0 in "still".
    cv::Mat dynamicBackgroundMask() const;

    const std::string& name() const;
    cv::Size size() const;

    // "still": static textured background, four moving objects (two darker, two brighter than
    // any background pixel), sensor noise (sigma 2 levels), slow global illumination change
    // (+-4 levels over 1200 frames).
    // "dynamic": the same plus swaying foliage-like texture (background in the truth) and an
    // object that enters at frame kEnterFrame, stops at frame kStopFrame and stays; from the
    // frame after it stops, its pixels are kUnknown.
    static std::vector<std::string> presets();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace scene
