// The camera module's globals and control: bringing the camera up, taking frames, byte order
// for display and the frame-rate meter.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "camera/camera.h"
#include "driver/1394Camera.h"

// The one camera object. Constructed during static initialisation and destroyed by the exit
// handler that registers, so it outlives main and is also torn down on exit().
C1394Camera camera;

int frameCount = 0;
int lastClock = 0;

namespace camera_clock {
namespace {

// Taken during static initialisation: reading 0 stands for process start.
const std::chrono::steady_clock::time_point processStart = std::chrono::steady_clock::now();

std::function<int()>& source() {
    static std::function<int()> fn;
    return fn;
}

} // namespace

int nowMs() {
    if (source()) {
        return source()();
    }
    const auto elapsed = std::chrono::steady_clock::now() - processStart;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    // An int of milliseconds covers 24 days; past that the reading wraps, and measureFps takes
    // differences modulo 2^32, so the rate stays right.
    return static_cast<int>(static_cast<std::uint32_t>(ms));
}

void setSource(std::function<int()> fn) {
    source() = std::move(fn);
}

} // namespace camera_clock

namespace {

// The picture size of the mode last set; the program's 640 x 480 before any.
cv::Size frameSize(640, 480);

// The messages go out at once, so that they come before any line another part of the program
// writes to standard error after a failure.
void report(const char* message) {
    printf("%s", message);
    fflush(stdout);
}

} // namespace

int setupCamera(int width, int height, float fps, int colour) {
    int fr = 0;
    int md = 0;
    const int found = sizeToFormatMode(&fr, &md, width, height, &colour);
    if (found == -1) {
        report("Error:Resolution not defined by DCAM standard\n");
        return -1;
    }
    if (found == -2) {
        report("Warning: Unsupport colour mode selected, defaulting to RGB\n");
    }
    const int rate = fpsToRateCode(fps);
    if (rate == -1) {
        return -1;
    }
    return configureCamera(fr, md, rate);
}

int configureCamera(int format, int mode, int rate) {
    if (camera.CheckLink() != 0) {
        report("\nNo Link.");
        return -1;
    }
    if (camera.InitCamera(0) != 0) {
        report("\nInitialization failed.");
        return -1;
    }
    if (camera.SetVideoFormat(static_cast<unsigned long>(format)) != 0) {
        report("\nCould not set video format.");
        return -1;
    }
    if (camera.SetVideoMode(static_cast<unsigned long>(mode)) != 0) {
        report("\nCould not set video mode.");
        return -1;
    }
    // The camera now streams this mode's pictures (SetVideoMode refuses a pair outside the
    // DCAM tables, so the row is there).
    if (const dcam_table::ModeRow* row = dcam_table::findMode(static_cast<unsigned long>(format),
                                                              static_cast<unsigned long>(mode)))
        frameSize = cv::Size(row->width, row->height);
    if (camera.SetVideoFrameRate(static_cast<unsigned long>(rate)) != 0) {
        report("\nCould not set frame rate.");
        return -1;
    }
    return 0;
}

int configureCameraDefault() {
    return configureCamera(0, 5, 4);
}

int startCamera() {
    if (camera.StartImageAcquisition() != 0) {
        report("\nCould not start image acquisation.");
        return -1;
    }
    return 0;
}

cv::Size cameraFrameSize() {
    return frameSize;
}

int acquireFrame(cv::Mat& image) {
    // getRGB always writes a whole frame of the mode set: any other image would be overrun.
    if (image.dims != 2 || image.cols != frameSize.width || image.rows != frameSize.height ||
        image.type() != CV_8UC3 || !image.isContinuous()) {
        char message[128];
        std::snprintf(message, sizeof message,
                      "\nFrame image is not %d x %d, 8-bit, 3-channel and continuous.",
                      frameSize.width, frameSize.height);
        report(message);
        return -1;
    }
    // A frame the driver cannot give as R, G, B of this size (a camera streaming another mode
    // than set) was not acquired: the image keeps its last picture and is not counted.
    const unsigned long bytes = static_cast<unsigned long>(image.total()) * 3;
    if (camera.AcquireImage() != 0 || camera.getRGB(image.data, bytes) != 0) {
        report("\nCould not acquire image.");
        return -1;
    }
    ++frameCount;
    return 0;
}

int stopCamera() {
    camera.StopImageCapture();
    return 0;
}

int getCameraFormatMode(int* format, int* mode) {
    *format = camera.GetVideoFormat();
    if (*format == -1) {
        return -1;
    }
    *mode = camera.GetVideoMode();
    if (*mode == -1) {
        return -1;
    }
    return 0;
}

float measureFps() {
    const int now = camera_clock::nowMs();
    // Modulo 2^32, so that a reading that wrapped past the int range still gives the interval.
    const std::uint32_t elapsed =
        static_cast<std::uint32_t>(now) - static_cast<std::uint32_t>(lastClock);
    lastClock = camera_clock::nowMs();
    // In double: over a zero interval this is an infinity (NaN with no frame), which a float
    // holds; it is never converted to an integer.
    const double rate = static_cast<double>(frameCount) / static_cast<double>(elapsed) * 1000.0;
    frameCount = 0;
    return static_cast<float>(rate);
}

void rgbToBgr(cv::Mat& image) {
    // Only 8-bit 3-channel pixels have a first and a third byte to exchange.
    if (image.dims != 2 || image.type() != CV_8UC3) {
        return;
    }
    for (int y = 0; y < image.rows; ++y) {
        unsigned char* row = image.ptr<unsigned char>(y);
        for (int x = 0; x < image.cols; ++x) {
            std::swap(row[3 * x], row[3 * x + 2]);
        }
    }
}
