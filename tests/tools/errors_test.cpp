// Bad input through the real executable: status, message, and no result on standard output.
#include <filesystem>
#include <fstream>

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "app/stages.h"
#include "tests/tools/tool_runner.h"

namespace fs = std::filesystem;
using bgseg_test::runTool;

namespace {

// Small image sequences and files, each with one fault.
class BadInput : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = bgseg_test::freshDir("errors");
        const cv::Mat frame(48, 64, CV_8UC3, cv::Scalar(40, 80, 120));
        const cv::Mat smallFrame(24, 32, CV_8UC3, cv::Scalar(40, 80, 120));
        const cv::Mat truth(48, 64, CV_8UC1, cv::Scalar(0));
        cv::Mat badLabel = truth.clone();
        badLabel.at<uchar>(5, 7) = 254;

        write("ok", 0, frame);
        write("ok", 1, frame);
        write("ok", 2, frame);
        write("one", 0, frame);
        write("size", 0, frame);
        write("size", 1, frame);
        write("size", 2, smallFrame);
        write("gap", 0, frame);
        write("gap", 1, frame);
        write("gap", 3, frame);
        write("gap_from1", 1, frame);
        write("gap_from1", 3, frame);
        write("unreadable", 0, frame);
        text(dir_ + "/unreadable/0001.png", "not an image");
        for (int f = 0; f < 3; ++f) {
            write("gt", f, truth);
            write("gt_small", f, cv::Mat(24, 32, CV_8UC1, cv::Scalar(0)));
            write("gt_label", f, f == 1 ? badLabel : truth);
        }
        write("gt_short", 0, truth);
        write("gt_short", 1, truth);
        for (int f = 0; f < 3; ++f) // 255 in 16 bits: all motion, but 0 once scaled to 8 bits
            write("gt16", f, cv::Mat(48, 64, CV_16UC1, cv::Scalar(255)));
        write("fifo", 0, frame);
        ASSERT_EQ(mkfifo((dir_ + "/fifo/0001.png").c_str(), 0600), 0);
        write("out/runavg", 0, frame); // a sequence where --output out writes runavg's masks
        write("out/runavg", 1, frame);
        std::string error;
        MaskWriterPtr avi = openMaskWriter(dir_ + "/in.avi", frame.size(), error);
        ASSERT_TRUE(avi) << error;
        for (int f = 0; f < 3; ++f)
            ASSERT_TRUE(writeMask(*avi, frame, error)) << error;
        ASSERT_TRUE(closeMaskWriter(avi.release(), error)) << error;
        inAviBytes_ = fs::file_size(dir_ + "/in.avi");
        text(dir_ + "/notavideo.avi", "plain text, not a video");
        text(dir_ + "/plainfile", "x");
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }

    static void write(const std::string& seq, int index, const cv::Mat& image) {
        fs::create_directories(dir_ + "/" + seq);
        char name[16];
        std::snprintf(name, sizeof name, "/%04d.png", index);
        ASSERT_TRUE(cv::imwrite(dir_ + "/" + seq + name, image));
    }
    static void text(const std::string& path, const std::string& content) {
        std::ofstream(path) << content;
    }
    static std::string seq(const std::string& name) { return dir_ + "/" + name + "/%04d.png"; }

    static std::string dir_;
    static std::uintmax_t inAviBytes_;
};

std::string BadInput::dir_;
std::uintmax_t BadInput::inAviBytes_ = 0;

TEST_F(BadInput, ClearMessageAndStatusNoResult) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string fragment;
    };
    const std::string ok = seq("ok"), gt = seq("gt");
    const std::vector<Case> cases = {
        // The command line: status 2.
        {{}, 2, "--input SOURCE is required"},
        {{"--input", ok}, 2, "--method M[,M...] is required"},
        {{"--input", ok, "--method", "fgd,bogus"}, 2, "unknown method 'bogus'"},
        {{"--input", ok, "--method", "runavg,runavg"}, 2, "method 'runavg' given twice"},
        {{"--input", ok, "--method", "runavg,"}, 2, "empty method name"},
        {{"--input", ok, "--method", "runavg", "--colour"}, 2, "unknown option '--colour'"},
        {{"--input", ok, "--method", "runavg", "extra"}, 2, "unexpected argument 'extra'"},
        {{"--input", ok, "--input", ok, "--method", "runavg"}, 2, "--input given twice"},
        {{"--input", ok, "--method", "runavg", "--frames"}, 2, "--frames needs a value"},
        {{"--input", ok, "--method", "runavg", "--frames", "1"}, 2, "at least 2"},
        {{"--input", ok, "--method", "runavg", "--frames", "12x"}, 2, "got '12x'"},
        {{"--input", ok, "--method", "runavg", "--frames", "-3"}, 2, "got '-3'"},
        {{"--input", ok, "--method", "runavg", "--frames", "99999999999999999999"}, 2, "got '9"},
        {{"--input", ok, "--method", "runavg", "--threads", "0"}, 2, "--threads"},
        {{"--input", ok, "--method", "runavg", "--json=yes"}, 2, "--json takes no value"},
        {{"--input", ok, "--method", "runavg", "--output", ""}, 2, "non-empty value"},
        {{"--input", dir_ + "/in/%s.png", "--method", "runavg"}, 2, "bad pattern"},
        {{"--input", dir_ + "/%d/%d.png", "--method", "runavg"}, 2, "more than one integer field"},
        {{"--input", dir_ + "/in/%4d.png", "--method", "runavg"}, 2, "not %d or %0Nd"},
        {{"--input", dir_ + "/in/100%.png", "--method", "runavg"}, 2, "bad pattern"},
        {{"--input", ok, "--groundtruth", dir_ + "/%%.png", "--method", "runavg"},
         2,
         "--groundtruth: bad pattern"},
        {{"--input", "scene:still", "--method", "runavg"}, 2, "give --frames N"},
        {{"--input", "scene:nowhere", "--frames", "3", "--method", "runavg"},
         2,
         "unknown scene 'nowhere'"},
        {{"--input", "scene:still", "--frames", "3", "--groundtruth", gt, "--method", "runavg"},
         2,
         "brings its own ground truth"},
        {{"--input", ok, "--method", "runavg", "--skip", "1"}, 2, "needs --groundtruth"},
        {{"--input", ok, "--groundtruth", gt, "--method", "runavg", "--frames", "3", "--skip", "3"},
         2,
         "leaves none of the 3 frames"},
        {{"--input", ok, "--method", "runavg,mog2", "--output", dir_ + "/x.avi"},
         2,
         "holds one method's masks"},
        // Outputs that would overwrite what the run reads: status 2, nothing written.
        {{"--input", dir_ + "/in.avi", "--method", "runavg", "--output", dir_ + "/in.avi"},
         2,
         "is the input"},
        {{"--input", ok, "--groundtruth", dir_ + "/in.avi", "--method", "runavg", "--output",
          dir_ + "/in.avi"},
         2,
         "is the ground truth"},
        {{"--input", seq("out/runavg"), "--method", "fgd,runavg", "--output", dir_ + "/out"},
         2,
         "holds (in runavg/) the input"},
        {{"--input", ok, "--method", "runavg", "--mosaic", dir_ + "/ok"}, 2, "holds the input"},
        // Files, frames and ground truth: status 1.
        {{"--input", dir_ + "/missing.avi", "--method", "runavg"}, 1, "no such file"},
        {{"--input", dir_, "--method", "runavg"}, 1, "is a directory"},
        {{"--input", dir_ + "/notavideo.avi", "--method", "runavg"},
         1,
         "cannot be opened as a video"},
        {{"--input", seq("missing"), "--method", "runavg"}, 1, "neither frame 0 ("},
        {{"--input", seq("gap_from1"), "--method", "runavg"}, 1, "frame 2 ("},
        {{"--input", seq("one"), "--method", "runavg"}, 1, "has only 1 frame"},
        {{"--input", seq("size"), "--method", "runavg"}, 1, "input frame 2 is 32 x 24"},
        {{"--input", seq("gap"), "--method", "runavg"}, 1, "frame 2 ("},
        {{"--input", seq("unreadable"), "--method", "runavg"}, 1, "cannot be read as an image"},
        {{"--input", seq("fifo"), "--method", "runavg"},
         1,
         "frame 1 ('" + dir_ + "/fifo/0001.png') is not a regular file"},
        {{"--input", ok, "--groundtruth", seq("gt16"), "--method", "runavg"},
         1,
         "ground truth frame 0 ('" + dir_ + "/gt16/0000.png') is not 8-bit"},
        {{"--input", ok, "--groundtruth", seq("gt_small"), "--method", "runavg"},
         1,
         "ground truth frame 0 is 32 x 24"},
        {{"--input", ok, "--groundtruth", seq("gt_short"), "--method", "runavg"},
         1,
         "ground truth ends after 2 frames"},
        {{"--input", ok, "--groundtruth", seq("gt_label"), "--method", "runavg"},
         1,
         "ground truth frame 1: value 254 at (7, 5)"},
        {{"--input", ok, "--groundtruth", dir_ + "/missing.avi", "--method", "runavg"},
         1,
         "ground truth '"},
        {{"--input", ok, "--groundtruth", gt, "--method", "runavg", "--skip", "5"},
         1,
         "none is scored"},
        {{"--input", ok, "--method", "runavg", "--output", dir_ + "/plainfile/masks"},
         1,
         "cannot create the directory"},
        {{"--input", ok, "--method", "runavg", "--output", dir_ + "/plainfile/masks.avi"},
         1,
         "cannot open the AVI file: Not a directory"},
        {{"--input", ok, "--method", "runavg", "--mosaic", dir_ + "/plainfile"},
         1,
         "cannot create the directory"},
    };
    for (const Case& k : cases) {
        std::string command;
        for (const std::string& a : k.args)
            command += " " + a;
        SCOPED_TRACE("bgsegment" + command);
        const bgseg_test::ToolResult r = runTool(k.args, 60);
        EXPECT_EQ(r.status, k.status) << r.err;
        EXPECT_NE(r.err.find(k.fragment), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "") << "a result was printed despite the error";
        EXPECT_EQ(r.err.find("without recording"), std::string::npos) << "it does not go on";
    }
    // The refused outputs left the inputs as they were.
    EXPECT_EQ(fs::file_size(dir_ + "/in.avi"), inAviBytes_);
    EXPECT_FALSE(fs::exists(dir_ + "/out/fgd"));
    EXPECT_EQ(cv::norm(cv::imread(dir_ + "/out/runavg/0001.png"),
                       cv::Mat(48, 64, CV_8UC3, cv::Scalar(40, 80, 120)), cv::NORM_INF),
              0.0);
}

TEST_F(BadInput, GoodSequenceAndHelpSucceed) {
    const bgseg_test::ToolResult r =
        runTool({"--input", seq("ok"), "--groundtruth", seq("gt"), "--method", "runavg,mog2"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("runavg"), std::string::npos);

    const bgseg_test::ToolResult help = runTool({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: bgsegment"), std::string::npos);
}

} // namespace
