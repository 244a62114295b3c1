// Synthetic scenes. Everything that does not depend on the frame index (background texture,
// foliage texture, noise table, object paths) is built once in the constructor; a frame is
// then one pass of fixed-point additions over the picture plus the object pixels.
//
// Pixel values are held in 1/16 grey level (kSub) so that illumination and noise can be
// finer than one level and still be summed with integer arithmetic.
#include "scene/scene.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

namespace scene {
namespace {

constexpr int kSub = 16;
constexpr double kPi = 3.14159265358979323846;
// Scene geometry is laid out for 640 x 480 and scaled to the requested size.
constexpr double kRefWidth = 640.0;
constexpr double kRefHeight = 480.0;
constexpr int kMinSide = 32;
constexpr int kMaxSide = 4096;

// Channel ranges: every background channel lies in [kBgMin, kBgMax]; dark objects stay below
// kBgMin and bright objects above kBgMax by a wide margin, so that each object differs from
// what is behind it by far more than 10 grey levels under any grey weighting.
constexpr float kBgMin = 70.f;
constexpr float kBgMax = 175.f;
constexpr float kFoliageMin = 64.f;
constexpr float kFoliageMax = 175.f;

// Sensor noise: Gaussian, sigma in grey levels, clipped by the int8 table to +-127/16.
constexpr double kNoiseSigma = 2.0;
// Global illumination: amplitude in grey levels and period in frames. The steepest change is
// 2 pi A / T = 0.02 levels per frame, slow enough for a running average to follow.
constexpr double kIllumAmplitude = 4.0;
constexpr double kIllumPeriod = 1200.0;

std::uint64_t splitmix64(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

inline std::uint8_t toByte(int v16) {
    const int v = (v16 + kSub / 2) >> 4;
    return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Triangle wave: p folded into [lo, hi], back and forth.
double bounce(double p, double lo, double hi) {
    const double len = hi - lo;
    if (len <= 0.0) {
        return lo;
    }
    double m = std::fmod(p, 2.0 * len);
    if (m < 0.0) {
        m += 2.0 * len;
    }
    return lo + (m < len ? m : 2.0 * len - m);
}

enum class Shape { Ellipse, Rect };

struct ObjectLook {
    Shape shape;
    double halfW, halfH; // reference pixels
    cv::Vec3i colour;    // B, G, R grey levels
    int textureAmp;      // checker contrast in grey levels
};

struct MovingObject {
    ObjectLook look;
    double x0, y0; // path phase, reference pixels
    double vx, vy; // reference pixels per frame
};

// Dark and bright objects on both sides of the background's range.
const ObjectLook kLooks[] = {
    {Shape::Ellipse, 28, 40, {32, 28, 24}, 4},    // dark
    {Shape::Rect, 36, 26, {222, 218, 210}, 5},    // bright
    {Shape::Rect, 18, 45, {24, 28, 34}, 4},       // dark, upright
    {Shape::Ellipse, 22, 22, {210, 224, 230}, 5}, // bright
};
const double kSpeeds[][2] = {{3.1, 1.3}, {2.3, 2.9}, {4.0, 0.6}, {1.7, 3.3}};
const ObjectLook kParkedLook = {Shape::Rect, 40, 24, {36, 32, 40}, 4};

struct Span {
    int y, x0, x1; // [x0, x1) on row y
};

} // namespace

struct Scene::Impl {
    std::string name;
    int width = 0;
    int height = 0;
    std::uint64_t seed = 0;
    double sx = 1.0, sy = 1.0;

    std::vector<std::int16_t> base; // static background, B, G, R, 1/16 levels
    std::vector<std::int8_t> noise; // 2 * pixels * 3 entries, 1/16 levels
    std::vector<MovingObject> objects;

    bool dynamic = false;
    // Foliage: texture wider than its region by 2 * swayMargin, and its region as row spans.
    cv::Rect foliageBox;
    int swayAmp = 0;
    int swayMargin = 0;
    int foliageStride = 0; // int16 entries per texture row
    std::vector<std::int16_t> foliage;
    std::vector<Span> foliageSpans;
    double parkedY = 0.0, parkedXStop = 0.0, parkedSpeed = 0.0;

    void build();
    void buildBackground(cv::RNG& rng);
    void buildFoliage(cv::RNG& rng);

    int illum16(long index) const {
        return static_cast<int>(
            std::lround(kSub * kIllumAmplitude * std::sin(2.0 * kPi * index / kIllumPeriod)));
    }
    const std::int8_t* noiseFor(long index) const {
        const std::size_t n = base.size();
        const std::uint64_t h =
            splitmix64(seed * 0x100000001B3ull + static_cast<std::uint64_t>(index));
        return noise.data() + static_cast<std::size_t>(h % (noise.size() - n + 1));
    }
    int sway(int y, long index) const {
        const double t = 2.0 * kPi * static_cast<double>(index);
        const double s =
            swayAmp * (std::sin(t / 45.0 + 0.05 * y) + 0.4 * std::sin(t / 17.0 + 0.11 * y));
        return std::clamp(static_cast<int>(std::lround(s)), -swayMargin, swayMargin);
    }

    void renderBackground(long index, cv::Mat& bgr, const std::int8_t* nz, int il) const;
    void drawObject(const ObjectLook& look, int cx, int cy, std::uint8_t label, cv::Mat& bgr,
                    cv::Mat& truth, const std::int8_t* nz, int il) const;
};

void Scene::Impl::build() {
    sx = width / kRefWidth;
    sy = height / kRefHeight;
    cv::RNG rng(splitmix64(seed ^ (dynamic ? 0xD1ull : 0x51ull)));
    buildBackground(rng);
    if (dynamic) {
        buildFoliage(rng);
    }

    const std::size_t n = static_cast<std::size_t>(width) * height * 3;
    cv::Mat nz(1, static_cast<int>(2 * n), CV_8SC1);
    rng.fill(nz, cv::RNG::NORMAL, 0.0, kNoiseSigma * kSub); // saturates into int8
    noise.assign(nz.ptr<std::int8_t>(), nz.ptr<std::int8_t>() + 2 * n);

    for (std::size_t i = 0; i < std::size(kLooks); ++i) {
        MovingObject o;
        o.look = kLooks[i];
        o.x0 = rng.uniform(0.0, 2000.0);
        o.y0 = rng.uniform(0.0, 2000.0);
        o.vx = kSpeeds[i][0];
        o.vy = kSpeeds[i][1];
        objects.push_back(o);
    }
    parkedY = 400.0;
    parkedXStop = 210.0;
    parkedSpeed = (parkedXStop + kParkedLook.halfW) / static_cast<double>(kStopFrame - kEnterFrame);
}

void Scene::Impl::buildBackground(cv::RNG& rng) {
    const cv::Size sz(width, height);
    // Large smooth colour field.
    cv::Mat low(std::max(2, height / 40), std::max(2, width / 40), CV_32FC3);
    rng.fill(low, cv::RNG::UNIFORM, 85.0, 160.0);
    cv::Mat bg;
    cv::resize(low, bg, sz, 0, 0, cv::INTER_CUBIC);
    // Flat panels with sharp edges, like walls, doors and a floor.
    for (int i = 0; i < 7; ++i) {
        const int x = rng.uniform(0, width - width / 8);
        const int y = rng.uniform(0, height - height / 8);
        const int w = rng.uniform(width / 10, width / 3);
        const int h = rng.uniform(height / 10, height / 3);
        const cv::Scalar c(rng.uniform(80.0, 165.0), rng.uniform(80.0, 165.0),
                           rng.uniform(80.0, 165.0));
        cv::rectangle(bg, cv::Rect(x, y, w, h) & cv::Rect(0, 0, width, height), c, cv::FILLED);
    }
    // Medium and fine texture.
    cv::Mat mid(std::max(2, height / 4), std::max(2, width / 4), CV_32FC3);
    rng.fill(mid, cv::RNG::NORMAL, 0.0, 8.0);
    cv::Mat midUp;
    cv::resize(mid, midUp, sz, 0, 0, cv::INTER_LINEAR);
    cv::Mat fine(sz, CV_32FC3);
    rng.fill(fine, cv::RNG::NORMAL, 0.0, 3.0);
    bg += midUp + fine;
    bg = cv::max(cv::min(bg, kBgMax), kBgMin);

    cv::Mat b16;
    bg.convertTo(b16, CV_16SC3, kSub);
    base.assign(b16.ptr<std::int16_t>(), b16.ptr<std::int16_t>() + b16.total() * 3);
}

void Scene::Impl::buildFoliage(cv::RNG& rng) {
    foliageBox = cv::Rect(cvRound(0.62 * width), cvRound(0.05 * height), cvRound(0.34 * width),
                          cvRound(0.40 * height));
    swayAmp = std::max(2, cvRound(4.0 * sx));
    swayMargin = 2 * swayAmp;

    // Crown outline: a union of discs inside the box.
    cv::Mat crown = cv::Mat::zeros(foliageBox.size(), CV_8UC1);
    const int bw = foliageBox.width, bh = foliageBox.height;
    const double discs[][3] = {{0.50, 0.50, 0.36}, {0.25, 0.55, 0.26}, {0.75, 0.55, 0.26},
                               {0.40, 0.28, 0.24}, {0.62, 0.30, 0.24}, {0.50, 0.78, 0.20}};
    for (const auto& d : discs) {
        cv::circle(crown, cv::Point(cvRound(d[0] * bw), cvRound(d[1] * bh)),
                   cvRound(d[2] * std::min(bw, bh)), cv::Scalar(255), cv::FILLED);
    }
    for (int y = 0; y < bh; ++y) {
        const std::uint8_t* row = crown.ptr<std::uint8_t>(y);
        for (int x = 0; x < bw;) {
            if (!row[x]) {
                ++x;
                continue;
            }
            int e = x;
            while (e < bw && row[e]) {
                ++e;
            }
            foliageSpans.push_back({foliageBox.y + y, foliageBox.x + x, foliageBox.x + e});
            x = e;
        }
    }

    // Leaves: many small green ellipses of varying shade on a dark green ground.
    const int tw = bw + 2 * swayMargin;
    cv::Mat tex(bh, tw, CV_32FC3, cv::Scalar(62, 92, 66));
    const int leaves = tw * bh / 40;
    for (int i = 0; i < leaves; ++i) {
        const cv::Point c(rng.uniform(0, tw), rng.uniform(0, bh));
        const cv::Size ax(rng.uniform(2, 7), rng.uniform(1, 4));
        const cv::Scalar col(rng.uniform(55.0, 90.0), rng.uniform(90.0, 175.0),
                             rng.uniform(55.0, 115.0));
        cv::ellipse(tex, c, ax, rng.uniform(0.0, 180.0), 0, 360, col, cv::FILLED);
    }
    cv::Mat fine(tex.size(), CV_32FC3);
    rng.fill(fine, cv::RNG::NORMAL, 0.0, 3.0);
    tex += fine;
    tex = cv::max(cv::min(tex, kFoliageMax), kFoliageMin);
    cv::Mat t16;
    tex.convertTo(t16, CV_16SC3, kSub);
    foliageStride = tw * 3;
    foliage.assign(t16.ptr<std::int16_t>(), t16.ptr<std::int16_t>() + t16.total() * 3);
}

void Scene::Impl::renderBackground(long index, cv::Mat& bgr, const std::int8_t* nz, int il) const {
    bgr.create(height, width, CV_8UC3);
    std::uint8_t* __restrict dst = bgr.ptr<std::uint8_t>();
    const std::int16_t* __restrict src = base.data();
    const std::int8_t* __restrict nzp = nz;
    const std::size_t n = base.size();
    const int bias = il + kSub / 2;
    for (std::size_t i = 0; i < n; ++i) {
        const int v = (src[i] + nzp[i] + bias) >> 4;
        dst[i] = static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
    if (!dynamic) {
        return;
    }
    for (const Span& s : foliageSpans) {
        const int shift = sway(s.y, index);
        // Texture column of picture column x0; the margin keeps it within the texture row.
        const std::int16_t* tex =
            foliage.data() + static_cast<std::size_t>(s.y - foliageBox.y) * foliageStride +
            static_cast<std::size_t>(s.x0 - foliageBox.x + swayMargin + shift) * 3;
        const std::size_t first = (static_cast<std::size_t>(s.y) * width + s.x0) * 3;
        const std::size_t count = static_cast<std::size_t>(s.x1 - s.x0) * 3;
        for (std::size_t j = 0; j < count; ++j) {
            dst[first + j] = toByte(tex[j] + nz[first + j] + il);
        }
    }
}

void Scene::Impl::drawObject(const ObjectLook& look, int cx, int cy, std::uint8_t label,
                             cv::Mat& bgr, cv::Mat& truth, const std::int8_t* nz, int il) const {
    const double a = look.halfW * sx;
    const double b = look.halfH * sy;
    const int x0 = std::max(0, static_cast<int>(std::floor(cx - a)));
    const int x1 = std::min(width - 1, static_cast<int>(std::ceil(cx + a)));
    const int y0 = std::max(0, static_cast<int>(std::floor(cy - b)));
    const int y1 = std::min(height - 1, static_cast<int>(std::ceil(cy + b)));
    const int amp16 = look.textureAmp * kSub;
    const int cell = std::max(2, cvRound(8.0 * sx));
    for (int y = y0; y <= y1; ++y) {
        const double dy = (y - cy) / b;
        std::uint8_t* prow = bgr.ptr<std::uint8_t>(y);
        std::uint8_t* trow = truth.ptr<std::uint8_t>(y);
        const std::size_t rowOff = static_cast<std::size_t>(y) * width * 3;
        // Cells counted from a point far left/up of the centre so that the division never
        // sees negative numbers.
        const int cy8 = (y - cy + 4096 * cell) / cell;
        for (int x = x0; x <= x1; ++x) {
            const double dx = (x - cx) / a;
            const bool inside = look.shape == Shape::Ellipse
                                    ? dx * dx + dy * dy <= 1.0
                                    : std::fabs(dx) <= 1.0 && std::fabs(dy) <= 1.0;
            if (!inside) {
                continue;
            }
            const int cx8 = (x - cx + 4096 * cell) / cell;
            const int tex = ((cx8 + cy8) & 1) ? amp16 : -amp16;
            for (int c = 0; c < 3; ++c) {
                const std::size_t i = rowOff + static_cast<std::size_t>(x) * 3 + c;
                prow[x * 3 + c] = toByte(look.colour[c] * kSub + tex + nz[i] + il);
            }
            trow[x] = label;
        }
    }
}

Scene::Scene(const std::string& preset, int width, int height, std::uint64_t seed)
    : impl_(std::make_unique<Impl>()) {
    if (preset != "still" && preset != "dynamic") {
        CV_Error(cv::Error::StsBadArg, "unknown scene preset \"" + preset + "\"");
    }
    if (width < kMinSide || height < kMinSide || width > kMaxSide || height > kMaxSide) {
        CV_Error(cv::Error::StsBadSize,
                 cv::format("scene size %dx%d outside %d..%d", width, height, kMinSide, kMaxSide));
    }
    impl_->name = preset;
    impl_->width = width;
    impl_->height = height;
    impl_->seed = seed;
    impl_->dynamic = preset == "dynamic";
    impl_->build();
}

Scene::~Scene() = default;
Scene::Scene(Scene&&) noexcept = default;
Scene& Scene::operator=(Scene&&) noexcept = default;

void Scene::render(long index, cv::Mat& bgr, cv::Mat& truth) const {
    CV_Assert(index >= 0);
    const Impl& s = *impl_;
    const std::int8_t* nz = s.noiseFor(index);
    const int il = s.illum16(index);
    s.renderBackground(index, bgr, nz, il);
    truth.create(s.height, s.width, CV_8UC1);
    truth.setTo(kBackground);

    if (s.dynamic && index >= kEnterFrame) {
        const long moved = std::min(index, kStopFrame) - kEnterFrame;
        const double x = -kParkedLook.halfW + s.parkedSpeed * static_cast<double>(moved);
        s.drawObject(kParkedLook, cvRound(x * s.sx), cvRound(s.parkedY * s.sy),
                     index <= kStopFrame ? kMotion : kUnknown, bgr, truth, nz, il);
    }
    for (const MovingObject& o : s.objects) {
        const double margin = 4.0;
        const double x = bounce(o.x0 + o.vx * static_cast<double>(index), o.look.halfW + margin,
                                kRefWidth - o.look.halfW - margin);
        const double y = bounce(o.y0 + o.vy * static_cast<double>(index), o.look.halfH + margin,
                                kRefHeight - o.look.halfH - margin);
        s.drawObject(o.look, cvRound(x * s.sx), cvRound(y * s.sy), kMotion, bgr, truth, nz, il);
    }
}

void Scene::renderBackground(long index, cv::Mat& bgr) const {
    CV_Assert(index >= 0);
    impl_->renderBackground(index, bgr, impl_->noiseFor(index), impl_->illum16(index));
}

cv::Mat Scene::dynamicBackgroundMask() const {
    cv::Mat m = cv::Mat::zeros(impl_->height, impl_->width, CV_8UC1);
    for (const Span& s : impl_->foliageSpans) {
        m.row(s.y).colRange(s.x0, s.x1).setTo(255);
    }
    return m;
}

const std::string& Scene::name() const {
    return impl_->name;
}

cv::Size Scene::size() const {
    return {impl_->width, impl_->height};
}

std::vector<std::string> Scene::presets() {
    return {"still", "dynamic"};
}

} // namespace scene
