// Start-up, warm-up, main loop and shutdown of the program, fatalError, the console key read
// and the stop signals.
#include "app/app.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#ifdef _WIN32
#include <conio.h>
#else
#include <termios.h>
#include <unistd.h>
#endif

#include <opencv2/core/utility.hpp>
#include <opencv2/highgui.hpp>

#include "app/stages.h"
#include "camera/camera.h"
#if defined(BGR_HAVE_X11)
#include "app/x11_check.h"
#endif

cv::Mat frame;
std::atomic<int> stopRequested{0};
static_assert(std::atomic<int>::is_always_lock_free, "the stop flag is set in a signal handler");

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr float kFps = 30.0f;
constexpr int kWarmUpFrames = 100;
constexpr int kKeyWaitMs = 10;
constexpr int kStopKey = 32; // space
constexpr int kFpsInterval = 30;

const char* const kWindowNames[] = {"BG", "FG", "Live", "Running Average Method"};

// The windows' grid: the n-th window created goes to column n % 2, row n / 2. The gaps leave
// room for a window manager's border and title bar.
constexpr int kGridColumns = 2;
constexpr int kGridGapX = 8;
constexpr int kGridGapY = 32;

// Sizes a new window so that a kWidth x kHeight picture shows at scale 1. The GUI library's
// size includes its tool bar and status line, whose height is known only once the window is
// laid out, so the first window is measured with a black picture and the rest take its size.
cv::Size pictureWindowSize(const char* name) {
    static cv::Size size;
    if (size.area() > 0)
        return size;
    size = cv::Size(kWidth, kHeight);
    const cv::Mat black = cv::Mat::zeros(kHeight, kWidth, CV_8UC3);
    for (int pass = 0; pass < 3; ++pass) {
        cv::resizeWindow(name, size.width, size.height);
        cv::imshow(name, black);
        for (int i = 0; i < 3; ++i)
            cv::waitKey(1); // lets the window lay itself out; no key is expected yet
        const cv::Rect picture = cv::getWindowImageRect(name);
        if (picture.width <= 0 || picture.height <= 0 ||
            (picture.width >= kWidth && picture.height >= kHeight))
            break;
        // The picture keeps its aspect ratio: the short side shows how much room is missing.
        if (picture.height < kHeight)
            size.height += kHeight - picture.height;
        else
            size.width += kWidth - picture.width;
    }
    return size;
}

void createGuiWindow(const char* name) {
#if !defined(_WIN32) && !defined(__APPLE__)
    // Without a display the GUI library aborts the process instead of throwing, so look first.
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((x11 == nullptr || *x11 == '\0') && (wayland == nullptr || *wayland == '\0'))
        fatalError("Can not create the windows: no display (DISPLAY is not set)\n");
#endif
    static int created = 0;
    try {
#if defined(BGR_HAVE_X11)
        // Held until the first window exists, so that the X server cannot reset in between.
        std::unique_ptr<X11Connection> x11Check;
        if (created == 0 && x11 != nullptr && *x11 != '\0') {
            x11Check = std::make_unique<X11Connection>();
            if (!x11Check->reachable()) {
                const std::string message =
                    std::string("Can not create the windows: cannot connect to display \"") + x11 +
                    "\"\n";
                fatalError(message.c_str());
            }
        }
#endif
        // Created as the user may resize it; sized and placed once, never again afterwards.
        cv::namedWindow(name, cv::WINDOW_NORMAL);
        const cv::Size size = pictureWindowSize(name);
        cv::resizeWindow(name, size.width, size.height);
        cv::moveWindow(name, (created % kGridColumns) * (size.width + kGridGapX),
                       (created / kGridColumns) * (size.height + kGridGapY));
        ++created;
    } catch (const cv::Exception& e) {
        const std::string message =
            std::string("Can not create the window \"") + name + "\": " + e.what() + "\n";
        fatalError(message.c_str());
    }
}

void showInWindow(const char* name, const cv::Mat& image) {
    cv::imshow(name, image);
}

int waitForKey(int delayMs) {
    return cv::waitKey(delayMs);
}

extern "C" void onStopSignal(int sig) {
    // Only async-signal-safe work: the first signal asks the loop to end; a second one, when
    // the program did not end in time, ends it with the signal's default action.
    if (stopRequested.exchange(1) != 0) {
        std::signal(sig, SIG_DFL);
        std::raise(sig);
    }
}

// One acquisition into frame; the bytes are swapped to B, G, R only for a new picture, since
// after a failure frame still holds the previous one, already swapped.
void takeFrame() {
    if (acquireFrame(frame) != -1)
        rgbToBgr(frame);
}

// One "FPS" line, flushed so that it shows at once when standard output is a pipe. A failed
// write (a reader that went away, a full disk) is reported once on standard error; the run
// goes on, and later lines are tried again.
void printFps(double fps) {
    static bool reported = false;
    const bool written = std::printf("FPS %f\n", fps) >= 0 && std::fflush(stdout) == 0;
    if (written)
        return;
    const int err = errno;
    std::clearerr(stdout);
    if (!reported) {
        reported = true;
        std::fprintf(stderr, "Can not write the frame rate to standard output: %s\n",
                     std::strerror(err));
        std::fflush(stderr);
    }
}

} // namespace

const Display windowDisplay = {createGuiWindow, showInWindow, waitForKey};

int readConsoleKey() {
#ifdef _WIN32
    return _getch();
#else
    unsigned char c = 0;
    termios saved;
    if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0) {
        termios raw = saved;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
        const ssize_t n = read(STDIN_FILENO, &c, 1);
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        return n == 1 ? c : -1;
    }
    // A pipe, a file or a closed input: one byte or the end of input, whichever comes.
    return read(STDIN_FILENO, &c, 1) == 1 ? c : -1;
#endif
}

void fatalError(const char* message) {
    std::fflush(stdout); // the camera module's message first, then the error line
    std::fprintf(stderr, "Error: %s\n", message);
    std::fflush(stderr);
    readConsoleKey();
    std::exit(-1);
}

void installStopSignals() {
#ifdef _WIN32
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);
#else
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a blocking wait (camera, key read) returns early so the flag is seen.
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A closed terminal or SSH session ends the run as a stop request does.
    sigaction(SIGHUP, &action, nullptr);
    // A reader of the console output that went away makes the writes fail (EPIPE) instead of
    // ending the process; the loop and the recording go on.
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

int liveThreadCount(const char* setting, int processors, std::string* warning) {
    const int fallback = std::max(1, std::min(kLiveThreads, processors));
    if (setting == nullptr || *setting == '\0')
        return fallback;
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(setting, &end, 10);
    if (end != setting && *end == '\0' && errno == 0 && n >= 1 && n <= kMaxLiveThreads)
        return static_cast<int>(n);
    if (warning != nullptr)
        *warning = "BGR_THREADS=\"" + std::string(setting) +
                   "\" is not a number of threads from 1 to " + std::to_string(kMaxLiveThreads) +
                   "; using " + std::to_string(fallback) + ".";
    return fallback;
}

void useLiveThreads() {
    std::string warning;
    const int n = liveThreadCount(std::getenv("BGR_THREADS"), cv::getNumberOfCPUs(), &warning);
    if (!warning.empty())
        std::fprintf(stderr, "Warning: %s\n", warning.c_str());
    cv::setNumThreads(n);
}

void startUp(const Display& display, int record) {
    if (setupCamera(kWidth, kHeight, kFps, YUV411) == -1)
        fatalError("Can not set up camera\n");
    if (startCamera() == -1)
        fatalError("Can not start camera\n");
    openRecording(record);
    for (const char* name : kWindowNames)
        display.createWindow(name);
    // Black until the first picture arrives, so a failing camera never shows undefined bytes.
    frame = cv::Mat::zeros(kHeight, kWidth, CV_8UC3);
    createRunningAverageImages();
}

void warmUp(const Display& display) {
    for (int i = 0; i < kWarmUpFrames && stopRequested.load() == 0; ++i) {
        takeFrame();
        display.show("Live", frame);
    }
}

long runLoop(const Display& display, int record) {
    int key = -1;
    int fpsTick = 0;
    long iterations = 0;
    while (key != kStopKey && stopRequested.load() == 0) {
        takeFrame();
        updateModel(frame, record);
        if (bgModel) {
            display.show("BG", bgModel->background());
            display.show("FG", bgModel->foreground());
        }
        display.show("Live", frame);
        runningAverageStep(frame);
        display.show("Running Average Method", maskImg);
        key = display.waitKey(kKeyWaitMs);
        if (fpsTick == kFpsInterval) {
            printFps(static_cast<double>(measureFps()));
            fpsTick = 0;
        }
        ++fpsTick;
        ++iterations;
    }
    return iterations;
}

void shutDown(int record) {
    closeRecording(record);
}
