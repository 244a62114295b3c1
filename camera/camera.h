// The camera module: the one camera object, the DCAM code tables, bringing the camera up,
// taking frames, the frame-rate meter and the supported-mode report. Failures print a message
// on standard output and return -1.
#pragma once

#include <functional>

#include <opencv2/core.hpp>

#include "driver/dcam_table.h" // ColourCode

// Frames acquired since the last rate measurement.
extern int frameCount;
// Millisecond clock reading at the last rate measurement; 0 is process start.
extern int lastClock;

int setupCamera(int width, int height, float fps, int colour);
int configureCamera(int format, int mode, int rate);
int configureCameraDefault();
int startCamera();
// The picture size of the mode last set on the camera; 640 x 480 before any.
cv::Size cameraFrameSize();
// Takes one frame into image (cameraFrameSize(), CV_8UC3, continuous) as R, G, B. Any other
// image is refused with a message and -1, and the camera is not called. A frame the driver
// cannot give as such a picture (getRGB fails) is a failed acquisition: the image and
// frameCount stay.
int acquireFrame(cv::Mat& image);
int stopCamera();
int getCameraFormatMode(int* format, int* mode);
float measureFps();
// Exchanges the first and third byte of every pixel of an 8-bit 3-channel image, in place, row
// by row through the image's step (a padded image or a sub-image works). Any other image is
// left unchanged.
void rgbToBgr(cv::Mat& image);

// DCAM tables.
int sizeToFormatMode(int* format, int* mode, int width, int height, int* colour);
int fpsToRateCode(float fps);
// fpsToRateCode's lookup without its message: the code, or -1.
int findRateCode(float fps);
int formatModeToSize(int format, int mode, int* width, int* height, int* colour);
float rateCodeToFps(int code);
int colourName(int code, char* buffer);

// Prints every format, mode and rate the connected camera offers.
int listCameraModes();
// 0 when a camera answers (the driver's CheckLink), -1 when none does; prints nothing.
int checkCameraLink();
// The number of modes of the DCAM tables that the camera offers (what listCameraModes prints).
int countCameraModes();

// The millisecond clock that measureFps reads: wall-clock milliseconds since process start,
// from a steady clock whose zero is taken during static initialisation.
namespace camera_clock {
int nowMs();
// Replaces the clock (tests); an empty function restores the steady clock.
void setSource(std::function<int()> source);
} // namespace camera_clock
