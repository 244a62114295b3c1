// fgd-sizes: FGD's F-measure on the built-in scenes at smaller picture sizes, with and without
// its size rule (methods::fgdForSize), so that the rule's figures can be made again.
//
// Every scene is rendered at 640 x 480; each frame is resized to every size asked for with
// cv::INTER_AREA and its truth with cv::INTER_NEAREST (or INTER_NEAREST_EXACT), and fed to two
// FGD models per size: one with the parameters as they are (bgsegment --exact-params) and one
// with the size rule (bgsegment's default). Frames --skip to --frames - 1 are scored, their
// confusion counts summed as bgsegment does. Beside them, what the resizing alone costs: the
// 640 x 480 truth's motion resized by area, taken where it covers half a pixel or more, scored
// against the resized truth (1 at 640 x 480). At 640 x 480 the two models must give the same
// masks; a difference is an error (status 1).
//
//   fgd-sizes                                  # still and dynamic, 640x480, 320x240, 160x120
//   fgd-sizes --scene dynamic --size 320x240 --param minArea=0
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "methods/methods.h"
#include "scene/scene.h"
#include "scoring/metrics.h"

namespace {

const char* const kUsage =
    "usage: fgd-sizes [--scene NAME]... [--size WxH]... [--frames N] [--skip N]\n"
    "                 [--seed N] [--truth nearest|exact] [--param NAME=VALUE]...\n"
    "                 [--threads N]\n"
    "\n"
    "FGD's recall, precision and F-measure on built-in scenes rendered at 640 x 480 and\n"
    "resized (frames by area interpolation, truth by nearest neighbour), with FGD's\n"
    "parameters as they are (exact) and with its size rule (rule); ideal is the F-measure\n"
    "of the 640 x 480 truth resized by area and taken where it is half motion or more:\n"
    "what the resizing alone costs.\n"
    "\n"
    "  --scene NAME        a built-in scene (repeatable; default: still and dynamic)\n"
    "  --size WxH          a picture size (repeatable; default: 640x480, 320x240, 160x120)\n"
    "  --frames N          frames read (default 400)\n"
    "  --skip N            frames scored from N on (default 100)\n"
    "  --seed N            the scenes' seed (default 1, bgsegment's)\n"
    "  --truth nearest|exact  how the truth is resized: cv::INTER_NEAREST (default; the\n"
    "                      top-left pixel of each block) or cv::INTER_NEAREST_EXACT (the\n"
    "                      pixel at its centre)\n"
    "  --param NAME=VALUE  an FGD parameter, given (so the size rule leaves it)\n"
    "  --threads N         OpenCV thread count (default 6)\n";

struct Options {
    std::vector<std::string> scenes;
    std::vector<cv::Size> sizes;
    long frames = 400, skip = 100, seed = 1;
    int threads = 6;
    int truthInterpolation = cv::INTER_NEAREST;
    std::vector<std::string> params;
};

[[noreturn]] void usageError(const std::string& message) {
    std::cerr << "fgd-sizes: " << message << "\n" << kUsage;
    std::exit(2);
}

long number(const std::string& option, const std::string& text, long low) {
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || v < low)
        usageError(option + " takes an integer of at least " + std::to_string(low) + ", got '" +
                   text + "'");
    return v;
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help") {
            std::cout << kUsage;
            std::exit(0);
        }
        if (i + 1 >= argc)
            usageError("unknown option or missing value: " + a);
        const std::string v = argv[++i];
        if (a == "--scene") {
            o.scenes.push_back(v);
        } else if (a == "--size") {
            int w = 0, h = 0;
            char x = 0, rest = 0;
            if (std::sscanf(v.c_str(), "%d%c%d%c", &w, &x, &h, &rest) != 3 || x != 'x' || w < 1 ||
                h < 1)
                usageError("--size takes WxH, got '" + v + "'");
            o.sizes.emplace_back(w, h);
        } else if (a == "--frames") {
            o.frames = number(a, v, 2);
        } else if (a == "--skip") {
            o.skip = number(a, v, 0);
        } else if (a == "--seed") {
            o.seed = number(a, v, 0);
        } else if (a == "--truth") {
            if (v != "nearest" && v != "exact")
                usageError("--truth takes nearest or exact, got '" + v + "'");
            o.truthInterpolation = v == "exact" ? cv::INTER_NEAREST_EXACT : cv::INTER_NEAREST;
        } else if (a == "--threads") {
            o.threads = static_cast<int>(number(a, v, 1));
        } else if (a == "--param") {
            o.params.push_back(v);
        } else {
            usageError("unknown option " + a);
        }
    }
    if (o.scenes.empty())
        o.scenes = {"still", "dynamic"};
    if (o.sizes.empty())
        o.sizes = {{640, 480}, {320, 240}, {160, 120}};
    if (o.skip >= o.frames)
        usageError("--skip must be below --frames");
    return o;
}

struct Run {
    cv::Ptr<cv::BackgroundSubtractor> model;
    bgseg::Confusion counts;
    cv::Mat mask;
};

std::string number4(const std::optional<double>& v) {
    return v ? cv::format("%.4f", *v) : std::string("-");
}

std::string scoreText(const bgseg::Confusion& c) {
    const bgseg::Scores s = bgseg::computeScores(c);
    return number4(s.recall) + " " + number4(s.precision) + " " + number4(s.fMeasure);
}

std::string cleanupText(const bgm::FGDStatModelParams& p) {
    return cv::format("morph %d, minArea %.4g, holes %d", p.perform_morphing, p.minArea,
                      p.is_obj_without_holes);
}

int run(const Options& o) {
    cv::setNumThreads(o.threads);
    methods::ParamSet set("fgd");
    try {
        for (const std::string& p : o.params)
            set.assign(p);
        set.check();
    } catch (const methods::ParamError& e) {
        usageError(std::string("--param: ") + e.what());
    }

    std::cout << "scene    size     exact: recall precision F     rule: recall precision F      "
                 "ideal F  rule's clean-up\n";
    for (const std::string& name : o.scenes) {
        std::unique_ptr<scene::Scene> sc;
        try {
            sc = std::make_unique<scene::Scene>(name, 640, 480, o.seed);
        } catch (const cv::Exception& e) {
            usageError("--scene " + name + ": " + e.err);
        }
        const std::size_t n = o.sizes.size();
        std::vector<Run> exact(n), rule(n);
        std::vector<bgseg::Confusion> ideal(n);
        for (std::size_t k = 0; k < n; ++k) {
            exact[k].model = set.create({false});
            rule[k].model = set.create({true});
        }
        cv::Mat bgr, truth, motion, small, smallTruth, cover;
        for (long i = 0; i < o.frames; ++i) {
            sc->render(i, bgr, truth);
            const bool scored = i >= o.skip && i > 0; // frame 0 makes the models
            if (scored)
                cv::Mat(truth == scene::kMotion).convertTo(motion, CV_32F, 1.0 / 255);
            for (std::size_t k = 0; k < n; ++k) {
                const cv::Size size = o.sizes[k];
                cv::resize(bgr, small, size, 0, 0, cv::INTER_AREA);
                cv::resize(truth, smallTruth, size, 0, 0, o.truthInterpolation);
                for (Run* r : {&exact[k], &rule[k]}) {
                    r->model->apply(small, r->mask);
                    if (scored)
                        bgseg::accumulateConfusion(r->mask, smallTruth, r->counts);
                }
                if (scored) {
                    cv::resize(motion, cover, size, 0, 0, cv::INTER_AREA);
                    bgseg::accumulateConfusion(cover >= 0.5, smallTruth, ideal[k]);
                }
                if (size == cv::Size(640, 480) &&
                    cv::norm(exact[k].mask, rule[k].mask, cv::NORM_INF) != 0) {
                    std::cerr << "fgd-sizes: " << name << " frame " << i
                              << ": the size rule changed a mask at 640 x 480\n";
                    return 1;
                }
            }
        }
        for (std::size_t k = 0; k < n; ++k) {
            const cv::Size size = o.sizes[k];
            const std::string sizeText = cv::format("%dx%d", size.width, size.height);
            std::cout << cv::format("%-8s %-8s ", name.c_str(), sizeText.c_str())
                      << scoreText(exact[k].counts) << "   " << scoreText(rule[k].counts) << "   "
                      << number4(bgseg::computeScores(ideal[k]).fMeasure) << "   "
                      << cleanupText(methods::fgdForSize(set.fgd(), size, set.givenNames()))
                      << "\n";
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    try {
        return run(o);
    } catch (const std::exception& e) {
        std::cerr << "fgd-sizes: " << e.what() << "\n";
        return 1;
    }
}
