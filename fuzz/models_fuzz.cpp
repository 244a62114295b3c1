// Fuzz target: the background models fed sequences of frames described by the input.
//
// Each input picks a model kind, its parameters (the program's, or one field set to an edge
// value), a first frame and up to 24 further frames, each with a size from 1 x 1 up to
// 48 x 40, a type (mostly 8-bit 3-channel, sometimes another), contents (raw input bytes, a
// constant, seeded noise, or a small change of the previous frame), an optional row padding
// (a view into a wider picture) and a learning rate (including 0, 1, values outside [0, 1],
// NaN and infinity).
//
// What must hold: creation and every update either succeed or throw cv::Exception; a refused
// update leaves the background as it was; after a successful update the mask is 8-bit,
// single-channel, of the first frame's size and holds only 0 and 255, the background is
// 8-bit 3-channel of that size, and every number of the model's state is finite. Anything
// else aborts with a message saying which check failed.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include <opencv2/core.hpp>

#include "bgmodels/bgmodels.h"
#include "bgmodels/program_params.h"
#include "fuzz/fuzz_input.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "models fuzz check failed: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

#define FUZZ_CHECK(cond)                                                                           \
    do {                                                                                           \
        if (!(cond))                                                                               \
            fail(#cond);                                                                           \
    } while (0)

// Start values: the program's parameters.
bgm::FGDStatModelParams baseFgd() {
    return bgm::programFGDParams();
}
bgm::GaussBGStatModelParams baseGauss() {
    return bgm::programGaussParams();
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Edge values for the integer fields (kept small enough that a valid table fits in memory).
const int kIntEdges[] = {0, -1, 1, 2, 3, 16, 17, 64, 255, 256, 257, 1000};
// Edge values for the real-valued fields.
const double kRealEdges[] = {0.0, -0.0, 1.0, 0.5,  1e-12, -1e-12, 1.0 + 1e-6,
                             2.0, -1.0, 1e6, kNaN, kInf,  -kInf,  1e30};

void mutateFgd(fuzzin::Input& in, bgm::FGDStatModelParams& p) {
    int field = in.pick(14);
    int iv = kIntEdges[in.pick(sizeof kIntEdges / sizeof kIntEdges[0])];
    float fv = static_cast<float>(kRealEdges[in.pick(sizeof kRealEdges / sizeof kRealEdges[0])]);
    switch (field) {
    case 0:
        p.Lc = iv;
        break;
    case 1:
        p.N1c = iv;
        break;
    case 2:
        p.N2c = iv;
        break;
    case 3:
        p.Lcc = iv;
        break;
    case 4:
        p.N1cc = iv;
        break;
    case 5:
        p.N2cc = iv;
        break;
    case 6:
        p.is_obj_without_holes = iv;
        break;
    case 7:
        p.perform_morphing = in.range(-1, 4);
        break;
    case 8:
        p.alpha1 = fv;
        break;
    case 9:
        p.alpha2 = fv;
        break;
    case 10:
        p.alpha3 = fv;
        break;
    case 11:
        p.delta = fv;
        break;
    case 12:
        p.T = fv;
        break;
    default:
        p.minArea = fv;
        break;
    }
}

void mutateGauss(fuzzin::Input& in, bgm::GaussBGStatModelParams& p) {
    int field = in.pick(7);
    int iv = kIntEdges[in.pick(sizeof kIntEdges / sizeof kIntEdges[0])];
    double dv = kRealEdges[in.pick(sizeof kRealEdges / sizeof kRealEdges[0])];
    switch (field) {
    case 0:
        p.win_size = iv;
        break;
    case 1:
        p.n_gauss = iv;
        break;
    case 2:
        p.bg_threshold = dv;
        break;
    case 3:
        p.std_threshold = dv;
        break;
    case 4:
        p.minArea = dv;
        break;
    case 5:
        p.weight_init = dv;
        break;
    default:
        p.variance_init = dv;
        break;
    }
}

// Mostly the type the models take, so that sequences get past the first frame.
const int kTypes[] = {CV_8UC3, CV_8UC3, CV_8UC3, CV_8UC3,  CV_8UC3,  CV_8UC3,
                      CV_8UC1, CV_8UC4, CV_8SC3, CV_16UC3, CV_32FC3, CV_64FC1};

const double kRates[] = {-1.0, -1.0, -1.0, -1.0, 0.0, 1.0, 0.5, 0.01, 1e-7, 2.0, -0.5, kNaN, kInf};

cv::Size pickSize(fuzzin::Input& in) {
    // Tiny and odd sizes are the interesting ones: 1 x 1, 1 x N, N x 1, primes.
    static const int kDims[] = {1, 1, 2, 3, 5, 7, 8, 13, 16, 31, 40, 48};
    int w = kDims[in.pick(sizeof kDims / sizeof kDims[0])];
    int h = kDims[in.pick(sizeof kDims / sizeof kDims[0])];
    return {w, h};
}

// A frame of the given size and type. With pad set it is a view into a wider picture, so that
// its rows are not contiguous.
cv::Mat makeFrame(fuzzin::Input& in, cv::Size size, int type, const cv::Mat& previous) {
    bool pad = in.pick(4) == 0;
    cv::Mat storage(size.height, size.width + (pad ? 3 : 0), type, cv::Scalar::all(0));
    cv::Mat m = storage(cv::Rect(0, 0, size.width, size.height));
    switch (in.pick(4)) {
    case 0: // raw bytes of the input, row by row
        for (int y = 0; y < m.rows; ++y)
            in.fill(m.ptr<std::uint8_t>(y), m.cols * m.elemSize());
        break;
    case 1: // a constant
        m.setTo(cv::Scalar(in.byte(), in.byte(), in.byte(), in.byte()));
        break;
    case 2: { // seeded noise over the whole range of the type
        cv::RNG rng(in.byte() + 1);
        for (int y = 0; y < m.rows; ++y)
            rng.fill(
                cv::Mat(1, static_cast<int>(m.cols * m.elemSize()), CV_8U, m.ptr<std::uint8_t>(y)),
                cv::RNG::UNIFORM, 0, 256);
        break;
    }
    default: // the previous frame with one small rectangle changed
        if (previous.size() == size && previous.type() == type)
            previous.copyTo(m);
        cv::Rect r(in.pick(size.width), in.pick(size.height), in.range(1, 8), in.range(1, 8));
        m(r & cv::Rect(0, 0, size.width, size.height)).setTo(cv::Scalar::all(in.byte()));
        break;
    }
    return m;
}

void checkOutputs(const bgm::BGStatModel& model, const cv::Mat& fgmask, cv::Size size) {
    FUZZ_CHECK(fgmask.type() == CV_8UC1);
    FUZZ_CHECK(fgmask.size() == size);
    cv::Mat notBinary = (fgmask != 0) & (fgmask != 255);
    FUZZ_CHECK(cv::countNonZero(notBinary) == 0);
    FUZZ_CHECK(model.foreground().type() == CV_8UC1);
    FUZZ_CHECK(model.foreground().size() == size);
    FUZZ_CHECK(model.background().type() == CV_8UC3);
    FUZZ_CHECK(model.background().size() == size);
    FUZZ_CHECK(model.stateIsFinite());
}

int threadsInUse = -2;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzin::Input in(data, size);

    // Serial and parallel paths both: tiny pictures give empty or one-row stripes.
    int threads = in.flag() ? 1 : 3;
    if (threads != threadsInUse) {
        cv::setNumThreads(threads);
        threadsInUse = threads;
    }

    bool gauss = in.flag();
    bool mutate = in.pick(4) == 0;
    bgm::FGDStatModelParams fgd = baseFgd();
    bgm::GaussBGStatModelParams gmm = baseGauss();
    if (mutate) {
        if (gauss)
            mutateGauss(in, gmm);
        else
            mutateFgd(in, fgd);
    }

    const cv::Size firstSize = pickSize(in);
    const int firstType =
        in.pick(5) == 0 ? kTypes[in.pick(sizeof kTypes / sizeof kTypes[0])] : CV_8UC3;
    cv::Mat frame = makeFrame(in, firstSize, firstType, cv::Mat());

    cv::Ptr<bgm::BGStatModel> model;
    try {
        model =
            gauss ? bgm::createGaussianBGModel(frame, gmm) : bgm::createFGDStatModel(frame, fgd);
    } catch (const cv::Exception&) {
        return 0; // refused: a bad frame or bad parameters
    }
    FUZZ_CHECK(!model.empty());
    FUZZ_CHECK(model->background().size() == firstSize);
    FUZZ_CHECK(model->stateIsFinite());

    const int frames = in.range(1, 24);
    cv::Mat previous = frame;
    for (int i = 0; i < frames; ++i) {
        cv::Size sz = firstSize;
        int type = CV_8UC3;
        if (in.pick(8) == 0) { // now and then a frame the model must refuse
            sz = pickSize(in);
            type = kTypes[in.pick(sizeof kTypes / sizeof kTypes[0])];
        }
        cv::Mat next = makeFrame(in, sz, type, previous);
        double rate = kRates[in.pick(sizeof kRates / sizeof kRates[0])];

        cv::Mat before = model->background().clone();
        cv::Mat fgmask;
        try {
            model->apply(next, fgmask, rate);
        } catch (const cv::Exception&) {
            FUZZ_CHECK(cv::norm(before, model->background(), cv::NORM_INF) == 0);
            FUZZ_CHECK(model->stateIsFinite());
            continue;
        }
        FUZZ_CHECK(sz == firstSize && type == CV_8UC3); // any other frame must be refused
        checkOutputs(*model, fgmask, firstSize);
        if (rate == 0.0) // a frozen model keeps its background
            FUZZ_CHECK(cv::norm(before, model->background(), cv::NORM_INF) == 0);

        cv::Mat bg;
        model->getBackgroundImage(bg);
        FUZZ_CHECK(bg.size() == firstSize && bg.type() == CV_8UC3);
        previous = next;
    }
    return 0;
}
