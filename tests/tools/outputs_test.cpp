// bgsegment's outputs when writing fails or the input is not what it announces: results that
// cannot be written, an AVI on a full disk or of an odd size, a clip shorter than its header
// says, a thread count beyond the processors. Nothing is lost without a word.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/mount.h>
#include <sys/wait.h>

#include <gtest/gtest.h>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "tests/tools/tool_runner.h"
#include "tools/bgsegment/run.h"

namespace fs = std::filesystem;
using bgseg_test::freshDir;
using bgseg_test::runTool;

namespace {

const std::string kTree = fs::path(BGR_VTEST_PATH).replace_filename("tree.avi").string();

// A sequence of 63 x 47 frames: a light first frame, then a dark square in the bottom right
// corner, so that every mask has foreground in the last row and column.
std::string oddSequence(const std::string& dir) {
    fs::create_directories(dir + "/odd");
    for (int i = 0; i < 5; ++i) {
        cv::Mat f(47, 63, CV_8UC3, cv::Scalar(200, 200, 200));
        if (i > 0)
            cv::rectangle(f, cv::Rect(40 + i, 30, 23, 17), cv::Scalar(0, 0, 0), cv::FILLED);
        char name[32];
        std::snprintf(name, sizeof name, "/odd/%04d.png", i);
        EXPECT_TRUE(cv::imwrite(dir + name, f));
    }
    return dir + "/odd/%04d.png";
}

TEST(Outputs, ResultsThatCannotBeWrittenEndWithStatus1) {
    // A real device that refuses every write, as a full disk does.
    std::ofstream full("/dev/full");
    ASSERT_TRUE(full.is_open());
    std::ostringstream err;
    const char* argv[] = {"bgsegment", "--input",  "scene:still", "--frames",
                          "3",         "--method", "runavg",      "--quiet"};
    EXPECT_EQ(bgseg::runMain(8, argv, full, err, false), 1);
    EXPECT_NE(err.str().find("cannot write the results"), std::string::npos) << err.str();
    const char* help[] = {"bgsegment", "--help"};
    std::ofstream full2("/dev/full");
    EXPECT_EQ(bgseg::runMain(2, help, full2, err, false), 1);
}

// A closed standard output is an error of its own: the program, not the descriptor's next
// owner, would get the results.
TEST(Outputs, AClosedStandardOutputIsAnError) {
    const std::string dir = freshDir("closed_stdout");
    const std::string command = std::string("exec '") + BGSEGMENT_EXE +
                                "' --input scene:still --frames 3 --method runavg --quiet >&- 2>'" +
                                dir + "/err'";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    std::ifstream in(dir + "/err");
    std::stringstream err;
    err << in.rdbuf();
    EXPECT_EQ(err.str(), "bgsegment: standard output is closed; the results would be lost\n");
    fs::remove_all(dir);
}

TEST(Outputs, AnAviKeepsOddSizesExactly) {
    const std::string dir = freshDir("odd-avi");
    const std::string input = oddSequence(dir);
    const bgseg_test::ToolResult avi =
        runTool({"--input", input, "--method", "runavg", "--output", dir + "/m.avi", "--quiet"});
    ASSERT_EQ(avi.status, 0) << avi.err;
    const bgseg_test::ToolResult pngs =
        runTool({"--input", input, "--method", "runavg", "--output", dir + "/m", "--quiet"});
    ASSERT_EQ(pngs.status, 0) << pngs.err;
    cv::VideoCapture cap(dir + "/m.avi", cv::CAP_FFMPEG);
    ASSERT_TRUE(cap.isOpened());
    int n = 1;
    for (cv::Mat colour, grey; cap.read(colour); ++n) {
        cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
        char name[32];
        std::snprintf(name, sizeof name, "/m/runavg/%04d.png", n);
        const cv::Mat png = cv::imread(dir + name, cv::IMREAD_UNCHANGED);
        ASSERT_EQ(grey.size(), cv::Size(63, 47)) << "frame " << n;
        ASSERT_GT(cv::countNonZero(png.col(62)), 0) << "the fixture's last column is empty";
        EXPECT_EQ(cv::norm(grey, png, cv::NORM_INF), 0.0) << "frame " << n;
    }
    EXPECT_EQ(n, 5);
    fs::remove_all(dir);
}

TEST(Outputs, AnAviOnAFullDiskEndsWithStatus1AndTheFrame) {
    const std::string dir = freshDir("full-disk");
    if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=2m") != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    const bgseg_test::ToolResult r =
        runTool({"--input", "scene:dynamic", "--frames", "60", "--method", "runavg", "--output",
                 dir + "/x.avi", "--quiet"});
    umount2(dir.c_str(), MNT_DETACH);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("cannot write frame"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    fs::remove_all(dir);
}

TEST(Outputs, JsonTellsFramesReadFromFramesAnnounced) {
    if (!fs::exists(kTree))
        GTEST_SKIP() << kTree << " is missing (package opencv-doc)";
    // tree.avi's header announces 444 frames; it holds 68.
    const bgseg_test::ToolResult r = runTool({"--input", kTree, "--method", "runavg", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"frames\":68,\"frames_announced\":444,"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("ended after 68 of the 444 frames"), std::string::npos) << r.err;
    // A sequence announces nothing.
    const std::string dir = freshDir("announced");
    const bgseg_test::ToolResult seq =
        runTool({"--input", oddSequence(dir), "--method", "runavg", "--json"});
    EXPECT_NE(seq.out.find("\"frames_announced\":null"), std::string::npos) << seq.out;
    fs::remove_all(dir);
}

TEST(Outputs, ThreadsAreReportedAsTheyRan) {
    const int cpus = cv::getNumberOfCPUs();
    const bgseg_test::ToolResult r =
        runTool({"--input", "scene:still", "--frames", "3", "--method", "runavg", "--threads",
                 std::to_string(cpus + 1000), "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"threads\":" + std::to_string(cpus) + ","), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("threads are used"), std::string::npos) << r.err;
}

} // namespace
