// The models' parameters in a cv::FileStorage: what save() and write() store and read()
// restores, field by field under the records' own names, as OpenCV's subtractors store theirs.
#pragma once

#include <functional>

#include <opencv2/core.hpp>

#include "bgmodels/bgmodels.h"

namespace bgm {
namespace detail {

// Names under which save() stores each model; FileStorage takes letters, digits, '_' and '-'.
constexpr const char* kFGDName = "bgm_FGDStatModel";
constexpr const char* kGaussianName = "bgm_GaussianBGModel";

void writeParams(cv::FileStorage& fs, const FGDStatModelParams& p);
void writeParams(cv::FileStorage& fs, const GaussBGStatModelParams& p);
// Fields missing from the node keep the value they have in p; the caller validates the result.
void readParams(const cv::FileNode& fn, FGDStatModelParams& p);
void readParams(const cv::FileNode& fn, GaussBGStatModelParams& p);

// The FGD model as createFGDStatModel returns it: model, with save(), write() and read() of its
// parameters. read() validates what it reads (validate throws cv::Exception naming the field),
// and the next frame then starts the model over with them through make, since they fix the
// sizes of its tables; until then the model stays as it was.
using FGDFactory =
    std::function<cv::Ptr<BGStatModel>(const cv::Mat& firstFrame, const FGDStatModelParams&)>;
cv::Ptr<BGStatModel> withStoredParams(cv::Ptr<BGStatModel> model, const FGDStatModelParams& params,
                                      FGDFactory make,
                                      std::function<void(const FGDStatModelParams&)> validate);

} // namespace detail
} // namespace bgm
