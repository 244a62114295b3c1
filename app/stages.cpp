// The two background-removal stages: the statistical model with its optional recording, and
// the grey running average with its one-sided difference mask. Nothing here opens a window.
#include "app/stages.h"

#include <cstdio>

#include <opencv2/imgproc.hpp>

#include "bgmodels/program_params.h"

// ---- Statistical stage ----

int recordVideo = 0;

const bgm::FGDStatModelParams kFGDParams = bgm::programFGDParams();
const bgm::GaussBGStatModelParams kGaussParams = bgm::programGaussParams();

MaskWriter* vidWrite = nullptr;
cv::Ptr<bgm::BGStatModel> bgModel;
bgm::FGDStatModelParams bgmodelparams;
bgm::GaussBGStatModelParams* gaussParams = nullptr;
cv::Ptr<cv::BackgroundSubtractor> bgSubtractor;

std::string recordingFile;
cv::Size pictureSize(640, 480);

namespace {

// Receives the mask of each update; for our models the stage reads their own foreground().
cv::Mat updateMask;
// The other methods' background after each update (black where they have none).
cv::Mat subtractorBackground;
const cv::Mat kNoImage;

const char* recordingTarget() {
    return recordingFile.empty() ? recordingPath() : recordingFile.c_str();
}

} // namespace

const char* recordingPath() {
#ifdef _WIN32
    return "c:\\test.avi";
#else
    return "test.avi";
#endif
}

void openRecording(int record) {
    closeRecording(vidWrite != nullptr); // a writer left open by an earlier run
    if (record == 0)
        return;
    std::string error;
    MaskWriterPtr writer = openMaskWriter(recordingTarget(), pictureSize, error);
    if (writer)
        vidWrite = writer.release();
    else
        std::fprintf(stderr, "Can not record to %s: %s; the run goes on without recording\n",
                     recordingTarget(), error.c_str());
}

void createModel(const cv::Mat& frame, int method) {
    bgSubtractor.release();
    try {
        if (method == 1) {
            // Allocated for this kind only and kept for the whole run.
            if (gaussParams == nullptr)
                gaussParams = new bgm::GaussBGStatModelParams;
            *gaussParams = kGaussParams;
            bgModel = bgm::createGaussianBGModel(frame, *gaussParams);
        } else {
            bgmodelparams = kFGDParams;
            bgModel = bgm::createFGDStatModel(frame, bgmodelparams);
        }
    } catch (const cv::Exception& e) {
        // Without a model the update and show steps are skipped; the other stage still runs.
        std::fprintf(stderr, "Can not create the background model: %s\n", e.what());
        bgModel.release();
    }
}

void createModel(const cv::Mat& frame, const methods::ParamSet& params) {
    const std::string name = params.method().name;
    bgModel.release();
    bgSubtractor.release();
    try {
        params.check();
        if (name == "gmm") {
            if (gaussParams == nullptr)
                gaussParams = new bgm::GaussBGStatModelParams;
            *gaussParams = params.gauss();
            bgModel = bgm::createGaussianBGModel(frame, *gaussParams);
        } else if (name == "fgd") {
            bgmodelparams = params.fgd();
            bgModel = bgm::createFGDStatModel(frame, bgmodelparams);
        } else {
            // Made from the frame as ours are: it learns it first.
            bgSubtractor = params.create();
            bgSubtractor->apply(frame, updateMask);
            bgSubtractor->getBackgroundImage(subtractorBackground);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Can not create the background model: %s\n", e.what());
        bgModel.release();
        bgSubtractor.release();
    }
}

const cv::Mat& modelBackground() {
    if (bgModel)
        return bgModel->background();
    if (!bgSubtractor || updateMask.empty())
        return kNoImage;
    if (subtractorBackground.empty())
        subtractorBackground = cv::Mat::zeros(updateMask.size(), CV_8UC3);
    return subtractorBackground;
}

const cv::Mat& modelForeground() {
    if (bgModel)
        return bgModel->foreground();
    return bgSubtractor ? updateMask : kNoImage;
}

void updateModel(const cv::Mat& frame, int record) {
    if (bgModel) {
        bgModel->apply(frame, updateMask);
    } else if (bgSubtractor) {
        bgSubtractor->apply(frame, updateMask);
        bgSubtractor->getBackgroundImage(subtractorBackground);
    } else {
        return;
    }
    if (record == 0 || vidWrite == nullptr)
        return;
    std::string error;
    if (writeMask(*vidWrite, modelForeground(), error))
        return;
    // Closed at once, so that the frames already written stay readable; no further attempt.
    const long frames = maskWriterFrames(*vidWrite);
    std::string closeError;
    closeMaskWriter(vidWrite, closeError);
    vidWrite = nullptr;
    std::fprintf(stderr,
                 "Can not record to %s: %s; the recording stops with the %ld frames written, "
                 "the run goes on\n",
                 recordingTarget(), error.c_str(), frames);
    std::fflush(stderr);
}

void closeRecording(int record) {
    if (record == 0 || vidWrite == nullptr)
        return;
    std::string error;
    const bool closed = closeMaskWriter(vidWrite, error);
    vidWrite = nullptr;
    if (!closed)
        std::fprintf(stderr, "Can not finish the recording %s: %s\n", recordingTarget(),
                     error.c_str());
}

// ---- Running-average stage ----

cv::Mat accImg;
cv::Mat greyImg;
cv::Mat maskImg;
cv::Mat bgImg;

namespace {

constexpr int kGreyCode = cv::COLOR_RGB2GRAY; // code 7, applied to the B, G, R frame
constexpr double kAverageWeight = 0.01;
constexpr int kDiffMargin = 10;

// Whether accImg already holds an average; until then the first grey frame seeds it.
bool accSeeded = false;

void runningAverage(const cv::Mat& frame, cv::Mat& acc, cv::Mat& grey, cv::Mat& mask, cv::Mat& bg,
                    bool seed) {
    cv::cvtColor(frame, grey, kGreyCode);
    if (seed)
        grey.convertTo(acc, CV_32F);
    cv::accumulateWeighted(grey, acc, kAverageWeight);
    acc.convertTo(bg, CV_8U, 1.0, 0.0);
    if (mask.size() != grey.size() || mask.type() != CV_8UC1)
        mask.create(grey.size(), CV_8UC1);
    diffThreshold(grey, mask, bg);
}

} // namespace

void createRunningAverageImages() {
    const cv::Size size = pictureSize;
    accImg = cv::Mat::zeros(size, CV_32FC1);
    greyImg = cv::Mat::zeros(size, CV_8UC1);
    maskImg = cv::Mat::zeros(size, CV_8UC1);
    bgImg = cv::Mat::zeros(size, CV_8UC1);
    accSeeded = false;
}

void runningAverageStep(const cv::Mat& frame) {
    runningAverage(frame, accImg, greyImg, maskImg, bgImg, !accSeeded);
    accSeeded = true;
}

void runningAverageUpdate(const cv::Mat& frame, cv::Mat& acc, cv::Mat& grey, cv::Mat& mask,
                          cv::Mat& bg) {
    const bool seed = acc.empty() || acc.size() != frame.size() || acc.type() != CV_32FC1;
    runningAverage(frame, acc, grey, mask, bg, seed);
}

void diffThreshold(const cv::Mat& grey, cv::Mat& mask, const cv::Mat& background) {
    if (grey.type() != CV_8UC1 || mask.type() != CV_8UC1 || background.type() != CV_8UC1 ||
        mask.size() != grey.size() || background.size() != grey.size())
        return;
    // The saturating difference background - grey exceeds the margin exactly when the signed
    // one does: pixels brighter than the background give 0. Both steps work element by element
    // through each image's own row step, so an ROI or an aliased mask is handled too.
    cv::subtract(background, grey, mask);
    cv::threshold(mask, mask, kDiffMargin, 255, cv::THRESH_BINARY);
}
