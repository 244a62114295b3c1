// The display going away under a recording run: the X server the program's windows are on is
// killed mid-run. The GUI library then ends the process from inside (exit(1) after "The X11
// connection broke"); the program closes its recording as after a stop, so the file is whole,
// and ends through its error path: "Error: ..." on standard error, status 255, the camera torn
// down by its exit handler.
#include <string>

#include <gtest/gtest.h>

#include <opencv2/videoio.hpp>

#include "tests/reliability/process_util.h"

namespace {

using std::chrono::seconds;

TEST(DisplayLoss, ClosesTheRecordingAndEndsThroughTheErrorPath) {
    reltest::XServer x = reltest::startXServer(1920, 1080);
    ASSERT_FALSE(x.display.empty()) << "Xvfb did not start";
    const std::string dir = reltest::scratchDir("display-loss");
    const std::string recording = dir + "/masks.avi";
    const std::string trace = dir + "/trace";
    reltest::Child c =
        reltest::spawnChild(BGR_SIM_PROGRAM, {"--record", recording},
                            {"DISPLAY=" + x.display, "BGR_SIM_TRACE=" + trace}, dir + "/program");
    ASSERT_GT(c.pid, 0);
    // Two frame-rate lines: over 60 masks recorded.
    const bool looping = reltest::waitFor(
        [&] { return reltest::countOccurrences(reltest::readFile(c.stdoutPath), "FPS ") >= 2; },
        seconds(90));
    reltest::stopXServer(x);
    const reltest::Exit e = reltest::waitChild(c.pid, seconds(30));
    const std::string err = reltest::readFile(c.stderrPath);
    ASSERT_TRUE(looping) << "no frame-rate lines; stderr:\n" << err;
    ASSERT_TRUE(e.ended) << "still running 30 s after the display went away";
    ASSERT_TRUE(e.exited) << "ended by signal " << e.signal << "\n" << err;
    EXPECT_EQ(e.status, 255) << err;
    EXPECT_NE(err.find("Error: Lost the display \"" + x.display +
                       "\": the windows' connection broke\n\n"),
              std::string::npos)
        << err;
    const std::string log = reltest::readFile(trace);
    EXPECT_EQ(log.substr(log.rfind("~C1394Camera()")), "~C1394Camera()\n")
        << "the camera's exit handler did not run last";

    // The file's index and header were written: it announces the frames it holds.
    cv::VideoCapture clip(recording, cv::CAP_FFMPEG);
    ASSERT_TRUE(clip.isOpened()) << recording;
    const double announced = clip.get(cv::CAP_PROP_FRAME_COUNT);
    int frames = 0;
    for (cv::Mat picture; clip.read(picture);)
        ++frames;
    EXPECT_GE(frames, 60);
    EXPECT_EQ(announced, frames);
}

} // namespace
