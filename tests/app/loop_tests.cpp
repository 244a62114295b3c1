// The program's start-up, warm-up and loop, run in-process on the simulated camera with pacing
// off and a display of the test's own: fatal errors, failing acquisitions, the frame-rate
// lines, the stop signals, and the statistical stage's recording.
#include <csignal>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "app/app.h"
#include "app/live_options.h"
#include "app/stages.h"
#include "camera/camera.h"
#include "driver/sim/sim_control.h"

namespace {

// ---- The test display: records windows and shown images, and gives keys on demand ----

std::vector<std::string> windowsCreated;
std::map<std::string, long> showCount;
long waitKeyCalls = 0;
long spaceAtCall = 1;         // waitKey returns 32 on this call (1 = the first)
long signalAtCall = 0;        // raise(SIGTERM) inside this call, 0 = never
std::vector<cv::Mat> fgShown; // copies of the "FG" images, when keepFg
bool keepFg = false;
// Every "Live" picture compared against the scene's own last frame.
long liveChecked = 0;
long liveWrongColours = 0;

double meanAbsDiff(const cv::Mat& a, const cv::Mat& b) {
    cv::Mat d;
    cv::absdiff(a, b, d);
    const cv::Scalar m = cv::mean(d);
    return (m[0] + m[1] + m[2]) / 3.0;
}

// Set in a child that must end before any window: a window then ends it with status 7.
bool windowsForbidden = false;

void testCreateWindow(const char* name) {
    if (windowsForbidden)
        std::_Exit(7);
    windowsCreated.emplace_back(name);
}

void testShow(const char* name, const cv::Mat& image) {
    ++showCount[name];
    const std::string n = name;
    if (n == "Live") {
        // The camera codes the scene (YUV411), so the picture is close to the scene's frame,
        // and much closer than the same picture with red and blue exchanged.
        const cv::Mat truth = sim::lastFrameBgr();
        if (truth.empty()) {
            // No picture taken yet: the frame is black, never undefined bytes.
            if (cv::countNonZero(image.reshape(1)) != 0)
                ++liveWrongColours;
            return;
        }
        cv::Mat swapped;
        cv::cvtColor(image, swapped, cv::COLOR_BGR2RGB);
        ++liveChecked;
        if (!(meanAbsDiff(image, truth) < 0.5 * meanAbsDiff(swapped, truth)))
            ++liveWrongColours;
    } else if (n == "FG" && keepFg) {
        fgShown.push_back(image.clone());
    }
}

int testWaitKey(int) {
    ++waitKeyCalls;
    if (waitKeyCalls == signalAtCall)
        std::raise(SIGTERM);
    if (waitKeyCalls == spaceAtCall)
        return 32;
    return waitKeyCalls % 2 == 0 ? 'a' : -1; // other keys must not end the loop
}

long pollKeyCalls = 0;
long pollSpaceAtCall = 0; // pollKey returns 32 on this call, 0 = never

int testPollKey() {
    ++pollKeyCalls;
    if (pollKeyCalls == pollSpaceAtCall)
        return 32;
    return pollKeyCalls % 3 == 0 ? 'q' : -1;
}

const Display testDisplay = {testCreateWindow, testShow, testWaitKey, testPollKey};

const char* const kWindowNames[] = {"BG", "FG", "Live", "Running Average Method"};

void closeStdin() {
    const int fd = open("/dev/null", O_RDONLY);
    dup2(fd, STDIN_FILENO);
    close(fd);
}

class Program : public testing::Test {
protected:
    void SetUp() override {
        sim::reset();
        sim::setPacing(false);
        sim::setScene("dynamic", 5);
        windowsCreated.clear();
        showCount.clear();
        waitKeyCalls = 0;
        spaceAtCall = 1;
        signalAtCall = 0;
        fgShown.clear();
        keepFg = false;
        liveChecked = liveWrongColours = 0;
        pollKeyCalls = pollSpaceAtCall = 0;
        stopRequested = 0;
        liveSettings = LiveSettings{};
        bgModel.release();
        bgSubtractor.release();
        // Each test in a directory of its own, where a recording would land.
        char pattern[] = "/tmp/bgr_loop_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        ASSERT_NE(getcwd(cwd_, sizeof cwd_), nullptr);
        ASSERT_EQ(chdir(dir_.c_str()), 0);
    }
    void TearDown() override {
        EXPECT_EQ(chdir(cwd_), 0);
        std::remove((dir_ + "/test.avi").c_str());
        std::remove((dir_ + "/small.avi").c_str());
        rmdir(dir_.c_str());
        liveSettings = LiveSettings{};
        pictureSize = cv::Size(640, 480);
        recordingFile.clear();
        configureCameraDefault();
    }

    // A fresh start for the next case of a table.
    void restart() {
        TearDown();
        SetUp();
    }

    // The program's order, as main runs it, on the test display; returns the iterations.
    long runProgram(int record, int method, long spaceAt) {
        spaceAtCall = spaceAt;
        startUp(testDisplay, record);
        warmUp(testDisplay);
        createModel(frame, method);
        const long iterations = runLoop(testDisplay, record);
        shutDown(record);
        return iterations;
    }

    // The same with a method by name, as main runs it after --method or --param.
    long runNamed(const methods::ParamSet& params, long spaceAt) {
        spaceAtCall = spaceAt;
        startUp(testDisplay, 0);
        EXPECT_TRUE(warmUp(testDisplay));
        createModel(frame, params);
        const long iterations = runLoop(testDisplay, 0);
        shutDown(0);
        return iterations;
    }

    std::string dir_;
    char cwd_[4096];
};

using ProgramDeathTest = Program;

TEST_F(ProgramDeathTest, CameraThatCannotBeSetUpOrStartedEndsThroughFatalError) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Status 255 (not 7) shows that no window was created before the error; no recording file
    // was opened either.
    EXPECT_EXIT(
        {
            closeStdin();
            windowsForbidden = true;
            sim::setLink(false);
            startUp(testDisplay, 1);
        },
        testing::ExitedWithCode(255), "^Error: Can not set up camera\n\n$");
    EXPECT_EXIT(
        {
            closeStdin();
            windowsForbidden = true;
            sim::failStep(sim::Step::StartImageAcquisition);
            startUp(testDisplay, 1);
        },
        testing::ExitedWithCode(255), "^Error: Can not start camera\n\n$");
    struct stat st;
    EXPECT_NE(stat("test.avi", &st), 0) << "a recording was opened before the error";
}

TEST_F(ProgramDeathTest, FatalErrorReadsOneKeyWithoutHanging) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Closed input ends the wait at once; a pending key is taken and the process ends.
    EXPECT_EXIT(
        {
            close(STDIN_FILENO);
            fatalError("closed input\n");
        },
        testing::ExitedWithCode(255), "Error: closed input");
    EXPECT_EXIT(
        {
            int fds[2];
            if (pipe(fds) != 0)
                std::_Exit(3);
            if (write(fds[1], "k", 1) != 1)
                std::_Exit(4);
            dup2(fds[0], STDIN_FILENO);
            fatalError("one key\n");
        },
        testing::ExitedWithCode(255), "Error: one key");
}

TEST_F(ProgramDeathTest, SecondStopSignalEndsTheProcessAtOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            installStopSignals();
            std::raise(SIGTERM);
            if (stopRequested.load() != 1)
                std::_Exit(5);
            std::raise(SIGTERM);
            std::_Exit(6);
        },
        testing::KilledBySignal(SIGTERM), "");
}

TEST_F(Program, StartUpCreatesTheFourWindowsInOrderAndTheImages) {
    startUp(testDisplay, 0);
    ASSERT_EQ(windowsCreated.size(), 4u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(windowsCreated[i], kWindowNames[i]);
    EXPECT_EQ(frame.size(), cv::Size(640, 480));
    EXPECT_EQ(frame.type(), CV_8UC3);
    EXPECT_EQ(accImg.type(), CV_32FC1);
    for (const cv::Mat* m : {&greyImg, &maskImg, &bgImg}) {
        EXPECT_EQ(m->size(), cv::Size(640, 480));
        EXPECT_EQ(m->type(), CV_8UC1);
    }
}

TEST_F(Program, WarmUpShowsOnlyLiveWithoutKeyWaitsThenEveryIterationShowsAllFour) {
    spaceAtCall = 7;
    startUp(testDisplay, 0);
    warmUp(testDisplay);
    EXPECT_EQ(waitKeyCalls, 0);
    EXPECT_EQ(showCount["Live"], 100);
    // The model starts from the last warm-up frame, the one the frame holds now.
    createModel(frame, bgMethod);
    ASSERT_TRUE(bgModel);
    EXPECT_EQ(cv::norm(bgModel->background(), frame, cv::NORM_INF), 0.0);
    const long iterations = runLoop(testDisplay, 0);
    shutDown(0);
    EXPECT_EQ(iterations, 7);
    EXPECT_EQ(waitKeyCalls, 7);
    EXPECT_EQ(showCount["Live"], 100 + 7);
    EXPECT_EQ(showCount["BG"], 7);
    EXPECT_EQ(showCount["FG"], 7);
    EXPECT_EQ(showCount["Running Average Method"], 7);
    EXPECT_GT(liveChecked, 0);
    EXPECT_EQ(liveWrongColours, 0);
}

TEST_F(Program, FailedAcquisitionsNeverFeedASwappedPicture) {
    struct Case {
        const char* what;
        long first, count;
    };
    // Acquisition calls 0..99 are the warm-up, 100 on the loop.
    const Case cases[] = {
        {"first frame of the warm-up", 0, 3},
        {"inside the warm-up", 40, 5},
        {"last warm-up frame and first loop frames", 99, 4},
        {"inside the loop", 110, 7},
    };
    for (const Case& c : cases) {
        restart();
        sim::failAcquisitions(c.first, c.count);
        testing::internal::CaptureStdout();
        const long iterations = runProgram(0, bgMethod, 25);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(iterations, 25) << c.what;
        EXPECT_NE(out.find("Could not acquire image."), std::string::npos) << c.what;
        EXPECT_GT(liveChecked, 100) << c.what;
        EXPECT_EQ(liveWrongColours, 0) << c.what;
    }
}

TEST_F(Program, FrameRateLineEveryThirtyIterationsFromThe31st) {
    struct Case {
        long iterations;
        int lines;
    };
    const Case cases[] = {{1, 0}, {30, 0}, {31, 1}, {60, 1}, {61, 2}, {91, 3}};
    for (const Case& c : cases) {
        restart();
        testing::internal::CaptureStdout();
        spaceAtCall = c.iterations;
        startUp(testDisplay, 0);
        warmUp(testDisplay);
        const long iterations = runLoop(testDisplay, 0); // no model: only the lines matter
        shutDown(0);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(iterations, c.iterations);
        int lines = 0;
        for (std::size_t at = out.find("FPS "); at != std::string::npos;
             at = out.find("FPS ", at + 1)) {
            ++lines;
            EXPECT_TRUE(at == 0 || out[at - 1] == '\n') << out;
        }
        EXPECT_EQ(lines, c.lines) << "after " << c.iterations << " iterations:\n" << out;
    }
}

TEST_F(Program, StopSignalEndsWarmUpAndLoopLikeSpace) {
    installStopSignals();
    spaceAtCall = -1;
    signalAtCall = 12;
    startUp(testDisplay, 0);
    warmUp(testDisplay);
    createModel(frame, bgMethod);
    EXPECT_EQ(runLoop(testDisplay, 0), 12) << "the iteration of the signal runs to its end";

    // A signal before the warm-up ends it at once and no iteration runs.
    restart();
    installStopSignals();
    startUp(testDisplay, 0);
    std::raise(SIGINT);
    warmUp(testDisplay);
    EXPECT_EQ(showCount["Live"], 0);
    EXPECT_EQ(runLoop(testDisplay, 0), 0);
    stopRequested = 0;
}

TEST_F(Program, ProgramSettingsWriteNoFileAndMakeNoGaussianParameters) {
    ASSERT_EQ(recordVideo, 0);
    ASSERT_NE(bgMethod, 1);
    EXPECT_EQ(runProgram(recordVideo, bgMethod, 20), 20);
    EXPECT_EQ(gaussParams, nullptr);
    EXPECT_EQ(vidWrite, nullptr);
    struct stat st;
    EXPECT_NE(stat("test.avi", &st), 0) << "a recording was written";
    EXPECT_TRUE(bgModel);
    EXPECT_EQ(bgmodelparams.Lc, kFGDParams.Lc);
}

TEST_F(Program, RecordingHoldsExactlyOneMaskPerLoopIteration) {
    keepFg = true;
    const long iterations = runProgram(1, bgMethod, 23);
    ASSERT_EQ(iterations, 23);
    ASSERT_EQ(fgShown.size(), 23u);
    EXPECT_EQ(vidWrite, nullptr) << "the writer was not closed";

    cv::VideoCapture cap("test.avi");
    ASSERT_TRUE(cap.isOpened());
    EXPECT_EQ(int(cap.get(cv::CAP_PROP_FOURCC)), cv::VideoWriter::fourcc('H', 'F', 'Y', 'U'));
    EXPECT_EQ(cap.get(cv::CAP_PROP_FRAME_WIDTH), 640);
    EXPECT_EQ(cap.get(cv::CAP_PROP_FRAME_HEIGHT), 480);
    EXPECT_EQ(cap.get(cv::CAP_PROP_FRAME_COUNT), 23.0);
    cv::Mat read, grey;
    long n = 0;
    long foreground = 0;
    while (cap.read(read)) {
        ASSERT_LT(n, 23);
        cv::cvtColor(read, grey, cv::COLOR_BGR2GRAY);
        EXPECT_EQ(cv::norm(grey, fgShown[n], cv::NORM_INF), 0.0) << "frame " << n;
        foreground += cv::countNonZero(grey);
        ++n;
    }
    EXPECT_EQ(n, 23);
    EXPECT_GT(foreground, 0) << "only empty masks were recorded";
}

TEST_F(Program, GaussianKindRuns) {
    keepFg = true;
    EXPECT_EQ(runProgram(0, 1, 15), 15);
    ASSERT_NE(gaussParams, nullptr);
    EXPECT_EQ(gaussParams->n_gauss, kGaussParams.n_gauss);
    EXPECT_EQ(gaussParams->std_threshold, kGaussParams.std_threshold);
    ASSERT_TRUE(bgModel);
    EXPECT_EQ(bgModel->background().size(), cv::Size(640, 480));
    ASSERT_EQ(fgShown.size(), 15u);
    EXPECT_EQ(fgShown.back().type(), CV_8UC1);
}

TEST_F(Program, WarmUpPollsTheWindowsAfterEachFrameAndSpaceThereEndsIt) {
    // Polled once a frame, never waited on: a normal warm-up makes no key wait.
    startUp(testDisplay, 0);
    EXPECT_TRUE(warmUp(testDisplay));
    EXPECT_EQ(showCount["Live"], 100);
    EXPECT_EQ(pollKeyCalls, 100);
    EXPECT_EQ(waitKeyCalls, 0);
    shutDown(0);

    // Space in the 7th poll: the warm-up ends at that frame, and main runs no loop.
    restart();
    pollSpaceAtCall = 7;
    startUp(testDisplay, 0);
    EXPECT_FALSE(warmUp(testDisplay));
    EXPECT_EQ(showCount["Live"], 7);
    shutDown(0);

    // Another length.
    restart();
    liveSettings.warmUpFrames = 3;
    startUp(testDisplay, 0);
    EXPECT_TRUE(warmUp(testDisplay));
    EXPECT_EQ(showCount["Live"], 3);
    shutDown(0);
}

TEST_F(Program, FgdAndGmmByNameAreTheProgramsOwnModels) {
    // The same camera frames through the program's model and through the one named: the same
    // masks, bit for bit, and the same parameter records.
    for (const auto& [name, kind] : {std::pair<const char*, int>{"fgd", 0}, {"gmm", 1}}) {
        SCOPED_TRACE(name);
        restart();
        keepFg = true;
        runProgram(0, kind, 12);
        const std::vector<cv::Mat> own = fgShown;
        restart();
        keepFg = true;
        runNamed(methods::ParamSet(name), 12);
        ASSERT_EQ(fgShown.size(), own.size());
        for (std::size_t i = 0; i < own.size(); ++i)
            EXPECT_EQ(cv::norm(fgShown[i], own[i], cv::NORM_INF), 0.0) << "mask " << i;
        EXPECT_TRUE(bgModel) << "our models run as bgModel";
    }
    EXPECT_EQ(gaussParams->win_size, kGaussParams.win_size);
}

TEST_F(Program, OtherMethodsShowTheirMaskAndTheirBackgroundWhereTheyHaveOne) {
    for (const char* name : {"mog2", "knn", "cnt", "gmg"}) {
        SCOPED_TRACE(name);
        restart();
        keepFg = true;
        methods::ParamSet params(name);
        // Long enough for cnt, whose pixels join its background after 15 stable frames.
        EXPECT_EQ(runNamed(params, 30), 30);
        EXPECT_FALSE(bgModel);
        ASSERT_EQ(fgShown.size(), 30u);
        EXPECT_EQ(fgShown.back().size(), cv::Size(640, 480));
        EXPECT_EQ(fgShown.back().type(), CV_8UC1);
        const cv::Mat bg = modelBackground();
        ASSERT_EQ(bg.size(), cv::Size(640, 480));
        ASSERT_EQ(bg.depth(), CV_8U);
        if (params.method().hasBackground) {
            // Learnt from the scene: close to the last picture, never black (cnt's is grey).
            cv::Mat picture = frame;
            if (bg.channels() == 1)
                cv::cvtColor(frame, picture, cv::COLOR_BGR2GRAY);
            cv::Mat d;
            cv::absdiff(bg, picture, d);
            EXPECT_LT(cv::mean(d.reshape(1))[0], 40.0);
        } else {
            EXPECT_EQ(cv::countNonZero(bg.reshape(1)), 0) << "no background: black";
        }
    }
}

TEST_F(Program, AnotherModeSizesTheFrameTheStagesAndTheRecording) {
    struct Case {
        int colour;
        const char* out; // what setupCamera prints
    };
    // 320 x 240 has a YUV422 mode and no YUV411 one: the substituted colour is said.
    const Case cases[] = {{YUV422, ""},
                          {YUV411, "Warning: Unsupport colour mode selected, defaulting to RGB\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.colour);
        restart();
        liveSettings.width = 320;
        liveSettings.height = 240;
        liveSettings.colour = c.colour;
        liveSettings.recordFile = "small.avi";
        keepFg = true;
        testing::internal::CaptureStdout();
        const long iterations = runProgram(1, bgMethod, 12);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        EXPECT_EQ(iterations, 12);
        EXPECT_EQ(frame.size(), cv::Size(320, 240));
        for (const cv::Mat* m : {&accImg, &maskImg, &bgImg})
            EXPECT_EQ(m->size(), cv::Size(320, 240));
        ASSERT_EQ(fgShown.size(), 12u);
        EXPECT_EQ(fgShown.back().size(), cv::Size(320, 240));
        EXPECT_GT(liveChecked, 0);
        EXPECT_EQ(liveWrongColours, 0);

        cv::VideoCapture cap("small.avi");
        ASSERT_TRUE(cap.isOpened());
        EXPECT_EQ(cap.get(cv::CAP_PROP_FRAME_WIDTH), 320);
        EXPECT_EQ(cap.get(cv::CAP_PROP_FRAME_HEIGHT), 240);
        EXPECT_EQ(cap.get(cv::CAP_PROP_FRAME_COUNT), 12.0);
        struct stat st;
        EXPECT_NE(stat("test.avi", &st), 0) << "recorded to the program's file instead";
    }
}

} // namespace
