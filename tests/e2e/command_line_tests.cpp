// Every program's command line as a user types it: --help and --version answer on standard
// output with status 0, anything else is a usage error with status 2; none of them touches the
// camera or the display. And camera-modes on a machine without a camera says so.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

struct Result {
    int status = -1; // exit status, or -1 when the program did not exit normally
    std::string out;
    std::string err;
    std::string trace; // the simulated camera's driver calls
};

int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size())
        ++n;
    return n;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs path with args (bounded by timeout(1)), standard input from /dev/null, DISPLAY naming a
// display with no server, so that a program that opened a window would fail.
Result run(const std::string& path, const std::vector<std::string>& args) {
    char dirPattern[] = "/tmp/bgr_cli_XXXXXX";
    const std::string dir = mkdtemp(dirPattern) != nullptr ? dirPattern : "/tmp";
    const std::string out = dir + "/out", err = dir + "/err", trace = dir + "/trace";
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, STDIN_FILENO);
        dup2(o, STDOUT_FILENO);
        dup2(e, STDERR_FILENO);
        setenv("DISPLAY", ":4243", 1);
        setenv("BGR_SIM_TRACE", trace.c_str(), 1);
        std::vector<const char*> argv = {"timeout", "20", path.c_str()};
        for (const std::string& a : args)
            argv.push_back(a.c_str());
        argv.push_back(nullptr);
        execvp("timeout", const_cast<char* const*>(argv.data()));
        _exit(121);
    }
    Result r;
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        r.status = WEXITSTATUS(status);
    r.out = readFile(out);
    r.err = readFile(err);
    r.trace = readFile(trace);
    std::remove(out.c_str());
    std::remove(err.c_str());
    std::remove(trace.c_str());
    rmdir(dir.c_str());
    return r;
}

struct Program {
    const char* name;
    const char* path;
    bool simulated;
};

const Program kPrograms[] = {
    {"bgremoval", BGR_REAL_PROGRAM, false},
    {"bgremoval-sim", BGR_SIM_PROGRAM, true},
    {"camera-modes", BGR_MODES_PROGRAM, false},
    {"camera-modes-sim", BGR_MODES_SIM_PROGRAM, true},
#ifdef BGR_GENICAM_PROGRAM
    {"bgremoval-genicam", BGR_GENICAM_PROGRAM, false},
    {"camera-modes-genicam", BGR_MODES_GENICAM_PROGRAM, false},
#endif
};

void PrintTo(const Program& p, std::ostream* os) {
    *os << p.name;
}

class CommandLine : public testing::TestWithParam<Program> {};

TEST_P(CommandLine, HelpAndVersionAnswerWithoutTouchingTheCameraOrTheDisplay) {
    const Program& p = GetParam();
    const std::string name = p.name;
    for (const char* option : {"--help", "-h"}) {
        const Result r = run(p.path, {option});
        EXPECT_EQ(r.status, 0) << name << " " << option << ": " << r.err;
        EXPECT_EQ(r.out.rfind("Usage: " + name + " [--help] [--version]\n", 0), 0u)
            << name << " " << option << ":\n"
            << r.out;
        EXPECT_NE(r.out.find("--version"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Exit status:"), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "") << name << " " << option;
        if (p.simulated) { // built and destroyed by static initialisation and exit, no more
            EXPECT_EQ(r.trace, "C1394Camera()\n~C1394Camera()\n") << name << " " << option;
        }
    }
    const Result r = run(p.path, {"--version"});
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    EXPECT_EQ(r.out, name + " " + BGR_VERSION + "\n");
    EXPECT_EQ(r.err, "");
    if (p.simulated) {
        EXPECT_EQ(r.trace, "C1394Camera()\n~C1394Camera()\n") << name;
    }
}

TEST_P(CommandLine, AnyOtherArgumentIsAUsageErrorBeforeTheCameraIsTouched) {
    const Program& p = GetParam();
    const std::string name = p.name;
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"-x", "--help"}, "unknown option '-x'"},
        {{"extra"}, "unexpected argument 'extra'"},
        {{"--", "--help"}, "unexpected argument '--help'"},
        {{"-"}, "unexpected argument '-'"},
    };
    for (const Case& c : cases) {
        const Result r = run(p.path, c.args);
        EXPECT_EQ(r.status, 2) << name << " " << c.args[0] << ": " << r.err;
        EXPECT_EQ(r.out, "") << name << " " << c.args[0];
        EXPECT_EQ(r.err, name + ": " + c.message + "\nUsage: " + name +
                             " [--help] [--version]\nTry '" + name +
                             " --help' for more information.\n")
            << name << " " << c.args[0];
        if (p.simulated) {
            EXPECT_EQ(r.trace, "C1394Camera()\n~C1394Camera()\n") << name << " " << c.args[0];
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryProgram, CommandLine, testing::ValuesIn(kPrograms),
                         [](const testing::TestParamInfo<Program>& info) {
                             std::string s = info.param.name;
                             for (char& ch : s)
                                 if (ch == '-')
                                     ch = '_';
                             return s;
                         });

TEST(CameraModes, WithoutACameraSaysSoWithTheLikelyCausesAndStatusOne) {
    const Result r = run(BGR_MODES_PROGRAM, {});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "") << "nothing on standard output";
    EXPECT_EQ(r.err.rfind("camera-modes: no camera found. Likely causes:\n", 0), 0u) << r.err;
    for (const char* cause : {"no IIDC camera on any FireWire or USB bus", "/dev/fw*",
                              "scripts/60-iidc-camera.rules", "camera-modes-sim"})
        EXPECT_NE(r.err.find(cause), std::string::npos) << cause << " not in:\n" << r.err;
}

TEST(CameraModes, OnTheSimulatedCameraPrintsTheReport) {
    const Result r = run(BGR_MODES_SIM_PROGRAM, {});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Format 0 Mode 2 Width 640 Height 480 Colour Space YUV411 supported "
                         "by camera\nAt frame rates:\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.err, "");
}

#ifdef BGR_VIDEO_PROGRAM

// The programs on a video source take it as their one argument.
TEST(VideoCommandLine, TakesExactlyOneSource) {
    for (const char* path : {BGR_VIDEO_PROGRAM, BGR_MODES_VIDEO_PROGRAM}) {
        const std::string name = std::strrchr(path, '/') + 1;
        SCOPED_TRACE(name);
        const std::string usage = "Usage: " + name + " [--help] [--version] SOURCE\n";
        const Result help = run(path, {"--help"});
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.out.rfind(usage, 0), 0u) << help.out;
        EXPECT_NE(help.out.find("/dev/video0"), std::string::npos) << help.out;
        EXPECT_EQ(run(path, {"--version"}).out, name + " " + BGR_VERSION + "\n");

        struct Case {
            std::vector<std::string> args;
            std::string message;
        };
        const Case cases[] = {
            {{}, "missing SOURCE"},
            {{"a.avi", "b.avi"}, "one SOURCE only; extra argument 'b.avi'"},
            {{"--loop", "a.avi"}, "unknown option '--loop'"},
        };
        for (const Case& c : cases) {
            const Result r = run(path, c.args);
            EXPECT_EQ(r.status, 2) << c.message;
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, name + ": " + c.message + "\n" + usage + "Try '" + name +
                                 " --help' for more information.\n");
        }
    }
}

TEST(CameraModes, OfAClipListsEveryModeAtEveryRateAndOfAMissingFileSaysSo) {
    const Result r = run(BGR_MODES_VIDEO_PROGRAM, {BGR_VTEST_PATH});
    EXPECT_EQ(r.status, 0) << r.err;
    // A clip delivers every size (resized) at any rate (paced by the driver).
    EXPECT_EQ(count(r.out, " supported by camera\nAt frame rates:\n"), 23) << r.out;
    EXPECT_EQ(count(r.out, "Code 0, rate 1.875 Code 1, rate 3.750 Code 2, rate 7.500 Code 3, "
                           "rate 15.000 Code 4, rate 30.000 Code 5, rate 60.000 Code 6, rate "
                           "120.000 Code 7, rate 240.000 \n"),
              23)
        << r.out;
    EXPECT_EQ(r.err, "");

    const Result missing = run(BGR_MODES_VIDEO_PROGRAM, {"/nonexistent/clip.avi"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err.rfind("camera-modes-video: no camera found. Likely causes:\n", 0), 0u)
        << missing.err;
    EXPECT_NE(missing.err.find("SOURCE does not exist"), std::string::npos) << missing.err;
}

#endif

} // namespace
