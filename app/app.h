// The program's start-up, warm-up, loop and shutdown as plain functions, so that tests can run
// them in-process on the simulated camera. main() calls them in order.
#pragma once

#include <atomic>
#include <string>

#include <opencv2/core.hpp>

// The current camera frame: 640 x 480 (or the size of the mode asked), 8 bits, 3 channels,
// B, G, R after rgbToBgr.
extern cv::Mat frame;

// Set by SIGINT, SIGTERM and SIGHUP; ends the warm-up and the loop like the space bar.
extern std::atomic<int> stopRequested;

// Where the program shows its images and reads its keys: the real windows, or a test's own.
struct Display {
    void (*createWindow)(const char* name);
    void (*show)(const char* name, const cv::Mat& image);
    int (*waitKey)(int delayMs);
    // The windows' events handled and the key pressed, if any (-1), without waiting for one;
    // null when the display has none to handle.
    int (*pollKey)() = nullptr;
};
// The windows of the GUI library; creating one without a display ends through fatalError.
extern const Display windowDisplay;

// Writes "Error: <message>\n" on standard error, waits for one key press on the console and
// ends the process with status -1 (exit handlers run).
[[noreturn]] void fatalError(const char* message);
// Once installed, an exit between startUp and shutDown that fatalError did not make (the GUI
// library's, on a display connection that broke) closes the recording as a stop does, says why
// on standard error as fatalError does, waits for one key, and ends with status -1 once the
// other exit handlers (the camera's) ran. main installs it before startUp.
void installExitGuard();
// One key press from standard input without echo: in raw mode on a terminal, otherwise one
// byte. Returns the byte, or -1 at end of input or on an error.
int readConsoleKey();

// SIGINT, SIGTERM and SIGHUP set stopRequested; a second one ends the process at once.
// SIGPIPE is ignored, so that a console reader that went away fails the write instead.
void installStopSignals();

// The threads the program's image operations (both methods, the display's conversions) run on.
// A live program has to keep up with the camera, not finish each frame sooner: on a few threads
// it does, and with many the thread pool's idle workers spin between the frame's short parallel
// loops and take more than the work itself.
constexpr int kLiveThreads = 2;
constexpr int kMaxLiveThreads = 1024;
// setting: the value of BGR_THREADS, or null. Returns it when it is a whole number from 1 to
// kMaxLiveThreads, otherwise kLiveThreads (at most processors), with a message in warning when
// the setting was given but not such a number.
int liveThreadCount(const char* setting, int processors, std::string* warning);
// Gives the image operations liveThreadCount(BGR_THREADS)'s threads, the warning on standard
// error.
void useLiveThreads();

// Camera set-up and start, recording writer, windows, frame and running-average images, with
// liveSettings' mode, rate and recording file.
void startUp(const Display& display, int record);
// liveSettings' warm-up frames (100) shown in "Live", without any key wait; the windows'
// events and keys are polled after each. False when space ended it early: the run then ends
// as after the loop, without a model or a loop.
bool warmUp(const Display& display);
// The main loop until space (or a stop signal); returns the number of iterations run.
long runLoop(const Display& display, int record);
void shutDown(int record);
