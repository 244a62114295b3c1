// The two background-removal stages, without any window: their constants, per-frame
// computations and the recording writer. The program shows what they compute; the tools and
// tests run the very same code.
#pragma once

#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "bgmodels/bgmodels.h"
#include "methods/methods.h"

// ---- Statistical stage ----

// Model kind: 1 selects the Gaussian mixture, any other value FGD.
constexpr int bgMethod = 0;
// Non-zero records every foreground mask.
extern int recordVideo;

// The program's model parameters (bgmodels/program_params.h), under the stage's names.
extern const bgm::FGDStatModelParams kFGDParams;
extern const bgm::GaussBGStatModelParams kGaussParams;

// The recording writer: an HFYU AVI being written (opaque; see openMaskWriter below).
struct MaskWriter;

extern MaskWriter* vidWrite;
// The project's own models (FGD, the Gaussian mixture); null while another method runs.
extern cv::Ptr<bgm::BGStatModel> bgModel;
extern bgm::FGDStatModelParams bgmodelparams;
extern bgm::GaussBGStatModelParams* gaussParams;
// Any other method of the registry, chosen by name; null while bgModel runs.
extern cv::Ptr<cv::BackgroundSubtractor> bgSubtractor;

// The recording file: "c:\test.avi" on Windows, test.avi in the working directory elsewhere.
const char* recordingPath();
// The file the stage records to: recordingPath() unless the program was given another.
extern std::string recordingFile;
// The size of the pictures both stages take, of the recording's frames and of the running
// average's images: 640 x 480 unless the program asks the camera for another mode.
extern cv::Size pictureSize;

// The recording writer, shared with the tools: HFYU (RGB, so any width and height is kept
// exactly), 15 frames per second, colour frames of the given size, in an AVI file. Every call
// reports a failure with its reason in error; the program's file is 640 x 480.
struct MaskWriterCloser {
    void operator()(MaskWriter* writer) const; // closeMaskWriter, its result dropped
};
using MaskWriterPtr = std::unique_ptr<MaskWriter, MaskWriterCloser>;
// Creates the file and writes its headers; null when it cannot.
MaskWriterPtr openMaskWriter(const std::string& path, cv::Size size, std::string& error);
// Writes one 8-bit mask (one channel, or three in B, G, R order) of the writer's size as one
// frame, and hands the bytes to the file at once, so that a full disk shows at this frame.
// After a failure the writer writes nothing more; what was written stays in the file.
bool writeMask(MaskWriter& writer, const cv::Mat& mask, std::string& error);
// Writes the index and closes the file (after a failed write it only closes it) and frees
// the writer; false when a write failed now or earlier.
bool closeMaskWriter(MaskWriter* writer, std::string& error);
// Frames written so far.
long maskWriterFrames(const MaskWriter& writer);

// The stage's four actions; the program passes its constants, tests pass other values.
void openRecording(int record);
void createModel(const cv::Mat& frame, int method);
// The model of params' method from frame, which it learns first: fgd and gmm made as above
// from params' records, any other method through the registry. A set that breaks a rule between
// its parameters is refused with a message, and the stage runs without a model.
void createModel(const cv::Mat& frame, const methods::ParamSet& params);
// The learnt background and the last mask of whichever model runs: empty before the first
// update and without a model; the background black (of the mask's size) for a method that has
// none.
const cv::Mat& modelBackground();
const cv::Mat& modelForeground();
// Update, then record the mask; a failed write is reported once on standard error and ends
// the recording (the file is closed with what it holds), the run goes on.
void updateModel(const cv::Mat& frame, int record);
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
