// The video camera driver on real files: image sequences written here and the vtest clip. Each
// test names its source, configures the camera as the camera module would, and reads frames.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "driver/1394Camera.h"
#include "driver/dcam_table.h"
#include "driver/video/video_source.h"

namespace {

// Captures standard output (or another descriptor) between construction and take().
class StdoutCapture {
public:
    explicit StdoutCapture(std::FILE* stream = stdout) : stream_(stream) {
        std::fflush(stream_);
        file_ = std::tmpfile();
        saved_ = dup(fileno(stream_));
        dup2(fileno(file_), fileno(stream_));
    }
    ~StdoutCapture() { take(); }
    std::string take() {
        if (file_ == nullptr)
            return text_;
        std::fflush(stream_);
        dup2(saved_, fileno(stream_));
        close(saved_);
        std::rewind(file_);
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0)
            text_.append(buf, n);
        std::fclose(file_);
        file_ = nullptr;
        return text_;
    }

private:
    std::FILE* stream_;
    std::FILE* file_ = nullptr;
    int saved_ = -1;
    std::string text_;
};

int occurrences(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size())
        ++n;
    return n;
}

class VideoCamera : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/bgr_video_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        video::setPacing(false);
    }
    void TearDown() override {
        video::setPacing(true);
        video::setRateGiven(false);
        video::clearControls();
        video::setSource("");
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }

    // Frames i = 0 .. values.size() - 1 of the given size, each of one grey value, numbered
    // from first; returns the pattern.
    std::string sequence(const std::vector<int>& values, cv::Size size, int first = 0) {
        for (std::size_t i = 0; i < values.size(); ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/%04d.png", int(i) + first);
            cv::imwrite(dir_ + name,
                        cv::Mat(size, CV_8UC3, cv::Scalar(values[i], values[i], 255 - values[i])));
        }
        return dir_ + "/%04d.png";
    }

    // The camera module's bring-up of format 0, the mode and rate code given.
    static void configure(C1394Camera& cam, int mode, int rate) {
        ASSERT_EQ(cam.CheckLink(), 0);
        ASSERT_EQ(cam.InitCamera(0), 0);
        ASSERT_EQ(cam.SetVideoFormat(0), 0);
        ASSERT_EQ(cam.SetVideoMode(static_cast<unsigned long>(mode)), 0);
        ASSERT_EQ(cam.SetVideoFrameRate(static_cast<unsigned long>(rate)), 0);
        ASSERT_EQ(cam.StartImageAcquisition(), 0);
    }

    // One acquisition's first pixel, R, G, B.
    static cv::Vec3b acquire(C1394Camera& cam, std::vector<unsigned char>& rgb) {
        EXPECT_EQ(cam.AcquireImage(), 0);
        EXPECT_EQ(cam.getRGB(rgb.data(), rgb.size()), 0);
        return {rgb[0], rgb[1], rgb[2]};
    }

    std::string dir_;
};

TEST_F(VideoCamera, ASequenceStartsAgainAtItsEndAndIsResizedSayingEachOnce) {
    const std::string source = sequence({0, 80, 160}, cv::Size(320, 240), 1);
    video::setSource(source);
    C1394Camera cam;
    std::vector<unsigned char> rgb(640 * 480 * 3);
    StdoutCapture out;
    configure(cam, 4, 4); // 640 x 480 RGB at 30 frames per second
    std::vector<int> seen;
    for (int i = 0; i < 8; ++i)
        seen.push_back(acquire(cam, rgb)[2]); // B, the frame's grey value
    EXPECT_EQ(seen, (std::vector<int>{0, 80, 160, 0, 80, 160, 0, 80}));
    // R, G, B order, every pixel the picture's (resized from 320 x 240)
    EXPECT_EQ(rgb[0], 255 - 80);
    EXPECT_EQ(rgb[rgb.size() - 1], 80);
    EXPECT_EQ(out.take(), source + ": pictures of 320 x 240, resized to 640 x 480.\n" + source +
                              ": the end; playing it again from its first frame.\n");
}

TEST_F(VideoCamera, AGreyModeGivesEqualBytesAndAShortBufferIsRefusedUntouched) {
    video::setSource(sequence({40, 200}, cv::Size(640, 480)));
    C1394Camera cam;
    configure(cam, 5, 3); // 640 x 480 MONO8 at 15
    std::vector<unsigned char> rgb(640 * 480 * 3);
    const cv::Vec3b p = acquire(cam, rgb);
    EXPECT_EQ(p[0], p[1]);
    EXPECT_EQ(p[1], p[2]);
    std::vector<unsigned char> shortBuffer(640 * 480 * 3 - 1, 7);
    EXPECT_NE(cam.getRGB(shortBuffer.data(), shortBuffer.size()), 0);
    EXPECT_EQ(std::count(shortBuffer.begin(), shortBuffer.end(), 7), long(shortBuffer.size()));
}

TEST_F(VideoCamera, AFileOffersEveryModeAtEveryRateAndWithoutASourceNothing) {
    video::setSource(BGR_VTEST_PATH);
    {
        C1394Camera cam; // queried before CheckLink, as the mode report does
        for (const dcam_table::ModeRow& row : dcam_table::kModes) {
            const auto f = static_cast<unsigned long>(row.format);
            const auto m = static_cast<unsigned long>(row.mode);
            EXPECT_EQ(cam.HasVideoMode(f, m), 1) << row.format << " " << row.mode;
            for (unsigned long r = 0; r < 8; ++r)
                EXPECT_EQ(cam.HasVideoFrameRate(f, m, r), 1);
            EXPECT_EQ(cam.HasVideoFrameRate(f, m, 8), 0);
        }
        EXPECT_EQ(cam.HasVideoMode(0, 7), 0);
        EXPECT_EQ(cam.HasVideoMode(3, 0), 0);
    }
    for (const std::string& source : {std::string(), dir_, dir_ + "/missing.avi"}) {
        video::setSource(source);
        C1394Camera cam;
        EXPECT_EQ(cam.HasVideoMode(0, 2), 0) << source;
        EXPECT_NE(cam.CheckLink(), 0) << source;
        EXPECT_NE(cam.InitCamera(0), 0) << source;
        EXPECT_NE(cam.StartImageAcquisition(), 0) << source;
        EXPECT_NE(cam.AcquireImage(), 0) << source;
    }
}

TEST_F(VideoCamera, AFileIsPacedAtTheRequestedRate) {
    video::setSource(sequence({10, 20, 30}, cv::Size(640, 480)));
    video::setPacing(true);
    C1394Camera cam;
    // Taken before the start of the acquisition, from which the frames are due.
    const auto start = std::chrono::steady_clock::now();
    configure(cam, 2, 5); // 640 x 480 YUV411 at 60
    std::vector<unsigned char> rgb(640 * 480 * 3);
    for (int i = 0; i < 13; ++i)
        acquire(cam, rgb);
    // Frame k is due k periods after the start: frame 12 at 200 ms at the earliest.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(199));
}

TEST_F(VideoCamera, SetCallsFollowTheOrderOfTheOtherDrivers) {
    video::setSource(sequence({10}, cv::Size(640, 480)));
    C1394Camera cam;
    EXPECT_EQ(cam.GetVideoFormat(), -1);
    EXPECT_NE(cam.SetVideoMode(2), 0) << "a mode before a format";
    EXPECT_NE(cam.InitCamera(1), 0) << "only node 0";
    ASSERT_EQ(cam.InitCamera(0), 0);
    EXPECT_NE(cam.SetVideoFormat(3), 0);
    ASSERT_EQ(cam.SetVideoFormat(1), 0);
    EXPECT_NE(cam.SetVideoFrameRate(4), 0) << "a rate before a mode";
    EXPECT_NE(cam.SetVideoMode(8), 0);
    ASSERT_EQ(cam.SetVideoMode(7), 0);
    EXPECT_NE(cam.StartImageAcquisition(), 0) << "no rate yet";
    EXPECT_NE(cam.AcquireImage(), 0) << "not started";
    ASSERT_EQ(cam.SetVideoFrameRate(0), 0);
    ASSERT_EQ(cam.StartImageAcquisition(), 0);
    EXPECT_NE(cam.SetVideoMode(6), 0) << "while acquiring";
    EXPECT_EQ(cam.GetVideoFormat(), 1);
    EXPECT_EQ(cam.GetVideoMode(), 7);
    std::vector<unsigned char> rgb(1024 * 768 * 3);
    acquire(cam, rgb);
    cam.StopImageCapture();
    EXPECT_NE(cam.AcquireImage(), 0) << "stopped";
}

TEST_F(VideoCamera, ASequenceSkipsTheFramesItCannotReadNamingEachOnceAndPlaysToItsEnd) {
    // Frame 2 a FIFO (opening it would wait for a writer for ever), frame 4 a cut-off file.
    const std::string source = sequence({10, 20, 30, 40, 50, 60}, cv::Size(640, 480));
    const std::string fifo = dir_ + "/0002.png";
    ASSERT_EQ(std::remove(fifo.c_str()), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(truncate((dir_ + "/0004.png").c_str(), 60), 0);
    video::setSource(source);
    C1394Camera cam;
    std::vector<unsigned char> rgb(640 * 480 * 3);
    StdoutCapture out;
    StdoutCapture err(stderr);
    configure(cam, 4, 4);
    std::vector<int> seen; // the frame's value, -1 for a failed acquisition
    for (int i = 0; i < 12; ++i) {
        const bool ok = cam.AcquireImage() == 0 && cam.getRGB(rgb.data(), rgb.size()) == 0;
        seen.push_back(ok ? rgb[2] : -1);
    }
    const std::string said = err.take();
    const std::string printed = out.take();
    EXPECT_EQ(seen, (std::vector<int>{10, 20, -1, 40, -1, 60, 10, 20, -1, 40, -1, 60}));
    // Each bad frame named once (the image library may add a line of its own).
    for (const std::string& line : {"video source '" + source + "': frame 2 ('" + fifo +
                                        "') is not a regular file; skipped\n",
                                    "video source '" + source + "': frame 4 ('" + dir_ +
                                        "/0004.png') cannot be read as an image; skipped\n"})
        EXPECT_EQ(occurrences(said, line), 1) << line << " in:\n" << said;
    EXPECT_EQ(printed, source + ": the end; playing it again from its first frame.\n");
}

TEST_F(VideoCamera, ASequenceWhoseFirstFrameIsAFifoStartsAtTheNext) {
    const std::string source = sequence({10, 20}, cv::Size(640, 480));
    const std::string fifo = dir_ + "/0000.png";
    ASSERT_EQ(std::remove(fifo.c_str()), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    video::setSource(source);
    C1394Camera cam;
    StdoutCapture err(stderr);
    EXPECT_EQ(cam.HasVideoMode(0, 2), 1);
    std::vector<unsigned char> rgb(640 * 480 * 3);
    configure(cam, 4, 4);
    EXPECT_EQ(acquire(cam, rgb)[2], 20);
    EXPECT_NE(err.take().find("frame 0 ('" + fifo + "') is not a regular file"), std::string::npos);
}

// What a source name is taken for, and the one line that says why one cannot be opened.
TEST_F(VideoCamera, SourceNamesAndTheReasonOfEachFailure) {
    const std::string clip = dir_ + "/pct%.avi";
    ASSERT_EQ(std::system(("cp '" BGR_VTEST_PATH "' '" + clip + "'").c_str()), 0);
    const std::string shm = "/dev/shm/bgr_video_test_" + std::to_string(getpid()) + ".avi";
    ASSERT_EQ(std::system(("cp '" BGR_VTEST_PATH "' '" + shm + "'").c_str()), 0);
    struct Case {
        std::string source;
        std::string reason; // "" when it opens
    };
    const Case cases[] = {
        {clip, ""},                // a '%' not part of a pattern, the file as typed
        {dir_ + "/pct%%.avi", ""}, // "%%" for a literal '%'
        {shm, ""},                 // a regular file under /dev/ is a file
        {dir_ + "/missing.avi", "No such file or directory"},
        {dir_, "is a directory"},
        {"/dev/null", "not a V4L2 capture device, or another program holds it"},
        {dir_ + "/%s.png", "not an image sequence pattern: the conversion at position"},
        {dir_ + "/%04d-%d.png", "not an image sequence pattern: more than one integer field"},
        {dir_ + "/%04d.png", "neither frame 0 ('" + dir_ + "/0000.png') nor frame 1"},
    };
    for (const Case& c : cases) {
        video::setSource(c.source);
        C1394Camera cam;
        StdoutCapture err(stderr);
        const int link = cam.CheckLink();
        const std::string said = err.take();
        if (c.reason.empty()) {
            EXPECT_EQ(link, 0) << c.source << ": " << said;
            EXPECT_EQ(said, "") << c.source;
        } else {
            EXPECT_NE(link, 0) << c.source;
            EXPECT_EQ(said.rfind("video source '" + c.source + "': " + c.reason, 0), 0u)
                << c.source << ": " << said;
            EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        }
    }
    std::remove(shm.c_str());
}

TEST_F(VideoCamera, AClipPlaysAtItsOwnRateUnlessARateWasGiven) {
    video::setSource(BGR_VTEST_PATH); // 10 frames per second
    video::setPacing(true);
    std::vector<unsigned char> rgb(640 * 480 * 3);
    {
        C1394Camera cam;
        StdoutCapture out;
        configure(cam, 4, 4);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 6; ++i)
            acquire(cam, rgb);
        // Frame k is due k periods after the start: frame 5 at 500 ms at the earliest (at the
        // requested 30 frames per second, 167 ms).
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(499));
        EXPECT_NE(out.take().find(std::string(BGR_VTEST_PATH) +
                                  ": played at its own rate, 10.000 frames per second.\n"),
                  std::string::npos);
    }
    video::setRateGiven(true);
    C1394Camera cam;
    StdoutCapture out;
    configure(cam, 4, 4);
    acquire(cam, rgb);
    EXPECT_EQ(out.take().find("own rate"), std::string::npos);
}

// Exposure and gain are a webcam's: what the options take, and a clip's refusal when started.
TEST_F(VideoCamera, AClipRefusesExposureAndGain) {
    struct Case {
        bool (*take)(const char*, std::string&);
        const char* value;
        bool taken;
    };
    const Case cases[] = {
        {video::takeExposure, "500", true}, {video::takeExposure, "auto", true},
        {video::takeExposure, "0", false},  {video::takeExposure, "5ms", false},
        {video::takeGain, "12", true},      {video::takeGain, "-1", false},
        {video::takeGain, "auto", false},
    };
    for (const Case& c : cases) {
        std::string reason;
        EXPECT_EQ(c.take(c.value, reason), c.taken) << c.value << ": " << reason;
        EXPECT_EQ(reason.empty(), c.taken) << c.value;
        video::clearControls();
    }
    std::string reason;
    for (bool (*take)(const char*, std::string&) : {video::takeExposure, video::takeGain}) {
        video::clearControls();
        ASSERT_TRUE(take("500", reason));
        video::setSource(BGR_VTEST_PATH);
        C1394Camera cam;
        ASSERT_EQ(cam.CheckLink(), 0);
        ASSERT_EQ(cam.InitCamera(0), 0);
        ASSERT_EQ(cam.SetVideoFormat(0), 0);
        ASSERT_EQ(cam.SetVideoMode(4), 0);
        ASSERT_EQ(cam.SetVideoFrameRate(4), 0);
        StdoutCapture err(stderr);
        const int started = cam.StartImageAcquisition();
        const std::string said = err.take();
        EXPECT_NE(started, 0);
        EXPECT_EQ(said.rfind("video source '" + std::string(BGR_VTEST_PATH) + "': has no ", 0), 0u)
            << said;
        EXPECT_NE(said.find("--exposure and --gain are for a webcam"), std::string::npos) << said;
    }
}

} // namespace
