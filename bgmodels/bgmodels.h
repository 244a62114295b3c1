// Statistical background models, as cv::BackgroundSubtractor peers of OpenCV's own.
//
// FGD: L. Li, W. Huang, I. Y.-H. Gu, Q. Tian, "Foreground object detection from videos
// containing complex background", ACM Multimedia 2003.
// Gaussian mixture: P. KaewTraKulPong, R. Bowden, "An improved adaptive background mixture
// model for real-time tracking with shadow detection", AVBS 2001.
//
// Frames are 8-bit, 3 channels, B, G, R, all of the first frame's size. apply(frame, fgmask,
// learningRate): negative uses the model's own rates, 0 freezes the model, 1 relearns from this
// frame. Bad input throws cv::Exception with a message naming the problem and leaves the model
// as it was.
#pragma once

#include <cstddef>

#include <opencv2/core.hpp>
#include <opencv2/video/background_segm.hpp>

namespace bgm {

// Field names, types and order as the model records have always had them.
struct FGDStatModelParams {
    int Lc;                   // quantisation levels of a colour feature (1..256)
    int N1c;                  // colour table entries used for classification
    int N2c;                  // colour table entries kept
    int Lcc;                  // quantisation levels of a co-occurrence feature (1..256)
    int N1cc;                 // co-occurrence entries used for classification
    int N2cc;                 // co-occurrence entries kept
    int is_obj_without_holes; // fill holes of found objects
    int perform_morphing;     // iterations of opening and closing (0: none)
    float alpha1;             // learning rate of the reference background
    float alpha2;             // learning rate of the statistics once trained
    float alpha3;             // learning rate of the statistics while training
    float delta;              // match tolerance, in quantisation steps
    float T;                  // probability mass that makes a table "trained"
    float minArea;            // smallest kept object (bounding-box area, pixels)
};

struct GaussBGStatModelParams {
    int win_size;         // learning window L
    int n_gauss;          // components per pixel (1..kMaxGaussians)
    double bg_threshold;  // cumulative weight of the background components
    double std_threshold; // match distance, in standard deviations
    double minArea;       // smallest kept object (bounding-box area, pixels)
    double weight_init;   // weight of a new component
    double variance_init; // variance of a new component
};

constexpr int kMaxGaussians = 16;

// What both models offer beyond cv::BackgroundSubtractor.
class BGStatModel : public cv::BackgroundSubtractor {
public:
    // The learnt background (CV_8UC3) and the last foreground mask (CV_8UC1, 255 / 0), without
    // a copy; valid until the next apply.
    virtual const cv::Mat& background() const = 0;
    virtual const cv::Mat& foreground() const = 0;
    // True when every number of the model's state is finite.
    virtual bool stateIsFinite() const = 0;
    // Bytes of per-pixel model state.
    virtual std::size_t stateBytes() const = 0;
};

// Throw cv::Exception for an empty frame, a frame that is not CV_8UC3, or invalid parameters.
cv::Ptr<BGStatModel> createFGDStatModel(const cv::Mat& firstFrame,
                                        const FGDStatModelParams& params);
cv::Ptr<BGStatModel> createGaussianBGModel(const cv::Mat& firstFrame,
                                           const GaussBGStatModelParams& params);

} // namespace bgm
