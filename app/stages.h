// The two background-removal stages, without any window: their constants, per-frame
// computations and the recording writer. The program shows what they compute; the tools and
// tests run the very same code.
#pragma once

#include <string>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "bgmodels/bgmodels.h"

// ---- Statistical stage ----

// Model kind: 1 selects the Gaussian mixture, any other value FGD.
constexpr int bgMethod = 0;
// Non-zero records every foreground mask.
extern int recordVideo;

// The program's model parameters (bgmodels/program_params.h), under the stage's names.
extern const bgm::FGDStatModelParams kFGDParams;
extern const bgm::GaussBGStatModelParams kGaussParams;

extern cv::VideoWriter* vidWrite;
extern cv::Ptr<bgm::BGStatModel> bgModel;
extern bgm::FGDStatModelParams bgmodelparams;
extern bgm::GaussBGStatModelParams* gaussParams;

// The recording file: "c:\test.avi" on Windows, test.avi in the working directory elsewhere.
const char* recordingPath();

// The recording writer (HFYU, 15 frames per second, 640 x 480, colour), shared with the tools.
// Returns false, with a message on standard error, when the file cannot be opened.
bool openMaskWriter(cv::VideoWriter& writer, const std::string& path, cv::Size size);
// Writes a single-channel mask as a three-channel frame.
void writeMask(cv::VideoWriter& writer, const cv::Mat& mask);

// The stage's four actions; the program passes its constants, tests pass other values.
void openRecording(int record);
void createModel(const cv::Mat& frame, int method);
void updateModel(const cv::Mat& frame, int record); // update, then record the mask
void closeRecording(int record);

// ---- Running-average stage ----

extern cv::Mat accImg;  // CV_32FC1 running average of the grey frames
extern cv::Mat greyImg; // CV_8UC1 grey version of the current frame
extern cv::Mat maskImg; // CV_8UC1 mask: 255 foreground, 0 background
extern cv::Mat bgImg;   // CV_8UC1 the running average in 8 bits

void createRunningAverageImages();
// One frame (CV_8UC3, B, G, R) through the stage, on the globals above.
void runningAverageStep(const cv::Mat& frame);
// The same computation on any state: acc empty or of another size starts as the first grey
// frame. Used by the tools.
void runningAverageUpdate(const cv::Mat& frame, cv::Mat& acc, cv::Mat& grey, cv::Mat& mask,
                          cv::Mat& bg);
// mask = 255 where background - grey > 10, else 0. All three 8-bit single-channel of one size,
// else the mask is left unchanged.
void diffThreshold(const cv::Mat& grey, cv::Mat& mask, const cv::Mat& background);
