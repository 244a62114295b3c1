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

#include "app/live_options.h"
#include "app/stages.h"
#include "camera/camera.h"
#if defined(BGR_HAVE_X11)
#include "app/x11_check.h"
#endif

cv::Mat frame;
std::atomic<int> stopRequested{0};
static_assert(std::atomic<int>::is_always_lock_free, "the stop flag is set in a signal handler");

namespace {

constexpr int kKeyWaitMs = 10;
constexpr int kStopKey = 32; // space
constexpr int kFpsInterval = 30;

const char* const kWindowNames[] = {"BG", "FG", "Live", "Running Average Method"};

// The windows' grid: the n-th window created goes to column n % 2, row n / 2. Under a window
// manager the gaps leave room for its border and title bar; without one, windows have neither.
constexpr int kGridColumns = 2;
constexpr int kGridRows = 2;
constexpr int kGridGapX = 8;
constexpr int kGridGapY = 32;
constexpr int kBareGridGap = 8;

// Where the windows go and how large: one size for all, the picture at one scale.
struct Grid {
    cv::Point origin;
    cv::Size window;
    cv::Size gap{kGridGapX, kGridGapY};
};

// Sizes window name so that a picture of the target size shows whole, and returns that size.
// The GUI library's size includes its tool bar and status line, whose height is known only once
// the window is laid out, so it is measured with a black picture of the target's size.
cv::Size windowSizeFor(const char* name, cv::Size target) {
    cv::Size size = target;
    const cv::Mat black = cv::Mat::zeros(target, CV_8UC3);
    for (int pass = 0; pass < 3; ++pass) {
        cv::resizeWindow(name, size.width, size.height);
        cv::imshow(name, black);
        for (int i = 0; i < 3; ++i)
            cv::waitKey(1); // lets the window lay itself out; no key is expected yet
        const cv::Rect picture = cv::getWindowImageRect(name);
        if (picture.width <= 0 || picture.height <= 0 ||
            (picture.width >= target.width && picture.height >= target.height))
            break;
        // The picture keeps its aspect ratio: the short side shows how much room is missing.
        if (picture.height < target.height)
            size.height += target.height - picture.height;
        else
            size.width += target.width - picture.width;
    }
    return size;
}

// The largest scale, at most 1, at which kGridColumns x kGridRows windows of the picture with
// the given room around it (tool bar, status line) fit in area with the gaps between them.
double gridScale(cv::Size picture, cv::Size room, cv::Size gap, cv::Size area) {
    const double across = double(area.width - (kGridColumns - 1) * gap.width) / kGridColumns;
    const double down = double(area.height - (kGridRows - 1) * gap.height) / kGridRows;
    const double s = std::min(
        {1.0, (across - room.width) / picture.width, (down - room.height) / picture.height});
    return std::max(s, 0.05);
}

cv::Size scaled(cv::Size picture, double s) {
    return cv::Size(std::max(1, int(picture.width * s)), std::max(1, int(picture.height * s)));
}

// Lays out the grid from its first window: at scale 1 where the grid fits the screen's work
// area, else at the largest scale at which it does. Without a work area (none known), at scale
// 1. managed: a window manager frames the windows.
Grid layOutGrid(const char* name, const cv::Rect* area, bool managed) {
    Grid grid;
    const cv::Size picture = pictureSize;
    if (area == nullptr) {
        grid.window = windowSizeFor(name, picture);
        return grid;
    }
    grid.origin = area->tl();
    if (!managed)
        grid.gap = cv::Size(kBareGridGap, kBareGridGap);
    // Measured where the picture alone would fit, then again at the scale that leaves room for
    // what the window adds around it.
    double s = gridScale(picture, cv::Size(), grid.gap, area->size());
    cv::Size target = scaled(picture, s);
    grid.window = windowSizeFor(name, target);
    const double fitted = gridScale(picture, grid.window - target, grid.gap, area->size());
    if (fitted < s) {
        s = fitted;
        target = scaled(picture, s);
        grid.window = windowSizeFor(name, target);
    }
    return grid;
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
    static Grid grid;
    try {
        cv::Rect workArea;
        const cv::Rect* area = nullptr;
        bool managed = false;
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
            X11Connection::Area a;
            if (x11Check->workArea(a)) {
                workArea = cv::Rect(a.x, a.y, a.width, a.height);
                area = &workArea;
                managed = a.managed;
            }
        }
#endif
        // Created as the user may resize it; sized and placed once, never again afterwards.
        cv::namedWindow(name, cv::WINDOW_NORMAL);
        if (created == 0)
            grid = layOutGrid(name, area, managed);
        cv::resizeWindow(name, grid.window.width, grid.window.height);
        cv::moveWindow(
            name, grid.origin.x + (created % kGridColumns) * (grid.window.width + grid.gap.width),
            grid.origin.y + (created / kGridColumns) * (grid.window.height + grid.gap.height));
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

int pollForKey() {
    return cv::pollKey();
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

const Display windowDisplay = {createGuiWindow, showInWindow, waitForKey, pollForKey};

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

namespace {

// Whether a run is under way (startUp to shutDown), and whether its end was the program's own.
std::atomic<bool> runUnderWay{false};
std::atomic<bool> exitPlanned{false};
std::atomic<bool> exitUnplanned{false};

// The first exit handler to run (registered last, by installExitGuard). An exit during the run
// that the program did not make comes from a library: the GUI library calls exit(1) on a
// display connection that broke. The recording is closed as after a stop, and the run ends
// through the documented error path.
extern "C" void onUnplannedExit() {
    if (!runUnderWay.load() || exitPlanned.load())
        return;
    exitUnplanned = true;
    closeRecording(vidWrite != nullptr);
    std::fflush(stdout);
#if defined(BGR_HAVE_X11)
    const char* x11 = std::getenv("DISPLAY");
    if (x11 != nullptr && *x11 != '\0' && !X11Connection().reachable())
        std::fprintf(stderr, "Error: Lost the display \"%s\": the windows' connection broke\n\n",
                     x11);
    else
#endif
        std::fprintf(stderr, "Error: The GUI library ended the run (its message above)\n\n");
    std::fflush(stderr);
    readConsoleKey();
}

// The last exit handler to run (registered before any static object is built): after the
// others, the camera's included, the status of the error path.
extern "C" void onLastExitHandler() {
    if (exitUnplanned.load())
        _exit(255);
}

#if defined(__GNUC__) && !defined(_WIN32)
__attribute__((constructor(101))) void registerLastExitHandler() {
    std::atexit(onLastExitHandler);
}
#endif

} // namespace

void fatalError(const char* message) {
    exitPlanned = true;
    std::fflush(stdout); // the camera module's message first, then the error line
    std::fprintf(stderr, "Error: %s\n", message);
    std::fflush(stderr);
    readConsoleKey();
    std::exit(-1);
}

void installExitGuard() {
    static const bool installed = std::atexit(onUnplannedExit) == 0;
    (void)installed;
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
    // Decimal digits only: no sign and no space on either side, like every number the
    // program reads.
    bool digits = true;
    for (const char* c = setting; *c != '\0'; ++c)
        digits = digits && *c >= '0' && *c <= '9';
    char* end = nullptr;
    errno = 0;
    const long n = digits ? std::strtol(setting, &end, 10) : 0;
    if (digits && *end == '\0' && errno == 0 && n >= 1 && n <= kMaxLiveThreads)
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
    const LiveSettings& s = liveSettings;
    if (setupCamera(s.width, s.height, s.fps, s.colour) == -1)
        fatalError("Can not set up camera\n");
    if (startCamera() == -1)
        fatalError("Can not start camera\n");
    runUnderWay = true;
    // Every picture of the run has the size of the mode the camera now streams.
    pictureSize = cameraFrameSize();
    recordingFile = s.recordFile;
    openRecording(record);
    for (const char* name : kWindowNames)
        display.createWindow(name);
    // Black until the first picture arrives, so a failing camera never shows undefined bytes.
    frame = cv::Mat::zeros(pictureSize, CV_8UC3);
    createRunningAverageImages();
}

bool warmUp(const Display& display) {
    for (int i = 0; i < liveSettings.warmUpFrames && stopRequested.load() == 0; ++i) {
        takeFrame();
        display.show("Live", frame);
        // No key wait: only what already came (a slow or silent camera must not hide space).
        if (display.pollKey != nullptr && display.pollKey() == kStopKey)
            return false;
    }
    return true;
}

long runLoop(const Display& display, int record) {
    int key = -1;
    int fpsTick = 0;
    long iterations = 0;
    while (key != kStopKey && stopRequested.load() == 0) {
        takeFrame();
        updateModel(frame, record);
        if (bgModel || bgSubtractor) {
            display.show("BG", modelBackground());
            display.show("FG", modelForeground());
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
    runUnderWay = false;
}
