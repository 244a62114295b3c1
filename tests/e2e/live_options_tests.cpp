// The live programs' options as a user types them, without a display: every bad value is a
// usage error that names what and why, before the camera is touched (the simulated camera's
// trace holds only its construction and destruction); --print-params prints the set in force in
// the parameter files' format, which --params reads back; --help lists every option once with
// its default. And a camera that is not there: nothing recorded.
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/reliability/process_util.h"

namespace {

using std::chrono::seconds;

// What one finished run leaves behind: how it ended, both output streams, and the trace the
// simulated camera wrote to the file named by BGR_SIM_TRACE.
struct Result {
    reltest::Exit exit;
    std::string out, err, trace;
};

// Runs the program with an unreachable display, so that a window opened would end it.
Result run(const std::string& program, const std::vector<std::string>& args,
           const std::string& dir) {
    const std::string trace = dir + "/trace";
    // The runs of one test share dir, so a trace left by the run before would otherwise be read as
    // this run's.
    std::remove(trace.c_str());
    reltest::Child c = reltest::spawnChild(
        program, args, {"DISPLAY=:4243", "BGR_SIM_TRACE=" + trace}, dir + "/run");
    Result r;
    // The files are read only after this wait of at most 30 seconds, so that they hold what the
    // child wrote up to its end.
    r.exit = reltest::waitChild(c.pid, seconds(30));
    r.out = reltest::readFile(c.stdoutPath);
    r.err = reltest::readFile(c.stderrPath);
    r.trace = reltest::readFile(trace);
    return r;
}

// Writes text as the whole content of path, replacing what was there. It has to return void for
// ASSERT_NE to compile, and a failed assertion leaves only this helper: the test is marked as
// failed but its caller goes on.
void writeFile(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr) << path;
    std::fputs(text.c_str(), f);
    std::fclose(f);
}

// The trace is compared with this as a whole, so a single further camera call recorded between the
// two lines fails the test.
const char* const kUntouched = "C1394Camera()\n~C1394Camera()\n";

TEST(LiveOptions, BadValuesAreUsageErrorsNamingWhatAndWhyBeforeTheCameraIsTouched) {
    const std::string dir = reltest::scratchDir("live-options-bad");
    const std::string fifo = dir + "/fifo.yml";
    // Opening a FIFO for reading blocks until a writer comes, and none does here. The program must
    // therefore look at the file's type before it opens it, or the run would hang.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string fgdFile = dir + "/fgd.yml";
    // A well-formed file for fgd, given together with --method mog2, so that the only thing wrong
    // is the method it belongs to.
    writeFile(fgdFile, "%YAML:1.0\n---\nbgm_FGDStatModel:\n   name: bgm_FGDStatModel\n   Lc: 64\n");
    const std::string badValue = dir + "/bad.yml";
    // This one belongs to the default method and parses; only the value is wrong, 1000 where the
    // range is 0..100.
    writeFile(badValue, "%YAML:1.0\n---\nbgm_FGDStatModel:\n   name: bgm_FGDStatModel\n"
                        "   perform_morphing: 1000\n");
    const std::string garbage = dir + "/garbage.yml";
    // A regular file that can be opened, so it passes the checks that the missing file, the FIFO
    // and the folder fail, and is refused only for its content.
    writeFile(garbage, "this is { not a parameter file\n");

    struct Case {
        std::vector<std::string> args;
        std::string start; // the message's start, after "bgremoval-sim: "
        std::string part;  // and a part of the rest ("" for none)
    };
    // Cases without --method are judged against the default, fgd. N1c=30 is refused for its
    // relation to another parameter: the set in force has N2c at 25, so the message has to name
    // both and does not start by quoting the assignment.
    const Case cases[] = {
        {{"--method", "mog3"},
         "--method: unknown method 'mog3'; the methods are fgd, gmm, mog2, knn, cnt, mog, gsoc, "
         "lsbp, gmg",
         ""},
        {{"--method", "mog2", "--method=knn"}, "--method given more than once", ""},
        {{"--method"}, "--method needs a value (NAME)", ""},
        {{"--param", "alpha=1"}, "--param alpha=1: fgd has no parameter 'alpha'", "Lc, N1c"},
        {{"--method", "mog2", "--param", "history=-5"}, "--param history=-5: mog2: history", ""},
        {{"--param", "perform_morphing=1000"}, "--param perform_morphing=1000: fgd:", "0..100"},
        {{"--method", "mog2", "--param", "detectShadows=maybe"},
         "--param detectShadows=maybe: mog2: detectShadows must be 0 or 1",
         ""},
        {{"--param", "Lc"}, "--param: 'Lc' is not NAME=VALUE", ""},
        {{"--param", "Lc=64", "--param", "Lc=32"}, "--param Lc given more than once", ""},
        {{"--param", "N1c=30"}, "--param: fgd: N1c", "N2c"},
        {{"--params", dir + "/none.yml"},
         "--params: '" + dir + "/none.yml': cannot be opened (No such file or directory)",
         ""},
        {{"--params", fifo}, "--params: '" + fifo + "' is not a regular file", ""},
        {{"--params", dir}, "--params: '" + dir + "' is not a regular file", ""},
        {{"--method", "mog2", "--params", fgdFile},
         "--params: '" + fgdFile + "'",
         "holds the parameters of fgd, not of mog2"},
        {{"--params", badValue}, "--params: '" + badValue + "'", "perform_morphing"},
        {{"--params", garbage}, "--params: '" + garbage + "': not a parameter file", ""},
        {{"--mode", "640x481"},
         "--mode: '640x481' is not a DCAM picture size; the sizes are 160x120, 320x240, 640x480, "
         "800x600, 1024x768, 1280x960, 1600x1200",
         ""},
        {{"--mode", "640*480"},
         "--mode: '640*480' is not WIDTHxHEIGHT[:COLOUR] (as 640x480 or 320x240:YUV422)",
         ""},
        {{"--mode", "640x480:BGR"},
         "--mode: 'BGR' is not a DCAM colour; the colours are YUV444, YUV422, YUV411, RGB, "
         "MONO8, MONO16",
         ""},
        {{"--rate", "25"},
         "--rate: '25' is not a DCAM frame rate; the rates are 1.875, 3.75, 7.5, 15, 30, 60, "
         "120, 240 frames per second",
         ""},
        {{"--rate", " 30"}, "--rate: ' 30' is not a DCAM frame rate", ""},
        {{"--rate=fast"}, "--rate: 'fast' is not a DCAM frame rate", ""},
        {{"--warmup", "0"}, "--warmup: '0' is not a number of frames from 1 to 1000000", ""},
        {{"--warmup", "-5"}, "--warmup: '-5' is not a number of frames from 1 to 1000000", ""},
        {{"--warmup", "1e3"}, "--warmup: '1e3' is not a number of frames from 1 to 1000000", ""},
        {{"--record="}, "--record: the file name is empty", ""},
        {{"--record", "a.avi", "--record"}, "--record given more than once", ""},
        {{"--print-params=yes"}, "--print-params takes no value", ""},
    };
    // The two lines that must close each message. They are the same for every kind of error, so
    // they are compared once, apart from the case's own text.
    const std::string usage = "Usage: bgremoval-sim [--help] [--version]\nTry 'bgremoval-sim "
                              "--help' for more information.\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        const Result r = run(BGR_SIM_PROGRAM, c.args, dir);
        EXPECT_TRUE(r.exit.exited);
        EXPECT_EQ(r.exit.status, 2) << r.err;
        EXPECT_EQ(r.out, "");
        // rfind with position 0 can match only at the very start, so this means "starts with"; a
        // later match gives npos, not 0.
        EXPECT_EQ(r.err.rfind("bgremoval-sim: " + c.start, 0), 0u) << r.err;
        // An empty part is found at position 0 of any text, so cases without one pass here.
        EXPECT_NE(r.err.find(c.part), std::string::npos) << r.err;
        // Must stop the test case here: with a shorter text the unsigned subtraction below would
        // wrap round and substr would throw.
        ASSERT_GE(r.err.size(), usage.size());
        EXPECT_EQ(r.err.substr(r.err.size() - usage.size()), usage);
        // One newline ends the message and two end the usage lines, which makes 3; a message
        // broken over two lines would give 4.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 3) << "one line of message";
        EXPECT_EQ(r.trace, kUntouched);
    }
}

TEST(LiveOptions, PrintParamsGivesTheSetInForceWhichParamsReadsBack) {
    const std::string dir = reltest::scratchDir("live-options-print");
    // The program's own FGD set, as the model's save() writes it.
    const Result own = run(BGR_SIM_PROGRAM, {"--print-params"}, dir);
    EXPECT_EQ(own.exit.status, 0) << own.err;
    // The fields are looked for as plain text. The point at the end of "minArea: 15." belongs to a
    // real number as the file format writes it, and keeps 150 from matching.
    for (const char* field : {"bgm_FGDStatModel:", "Lc: 128", "N1c: 15", "N2c: 25", "Lcc: 64",
                              "is_obj_without_holes: 1", "perform_morphing: 1", "minArea: 15."})
        EXPECT_NE(own.out.find(field), std::string::npos) << field << " not in\n" << own.out;
    EXPECT_EQ(own.trace, kUntouched);

    // varThreshold is given before --method mog2 on purpose: parameters must be checked against
    // the method finally chosen, not against the default in force when they are met.
    const Result tuned = run(BGR_SIM_PROGRAM,
                             {"--param", "varThreshold=25", "--method", "mog2", "--param",
                              "detectShadows=0", "--print-params"},
                             dir);
    EXPECT_EQ(tuned.exit.status, 0) << tuned.err;
    EXPECT_NE(tuned.out.find("varThreshold: 25."), std::string::npos) << tuned.out;
    EXPECT_NE(tuned.out.find("detectShadows: 0"), std::string::npos) << tuned.out;
    // Standard output goes into the file unchanged, so --print-params may print nothing there but
    // the parameter file itself.
    const std::string file = dir + "/tuned.yml";
    writeFile(file, tuned.out);

    // Read back as it is; a --param beside it sets over it.
    const Result back =
        run(BGR_SIM_PROGRAM, {"--method", "mog2", "--params", file, "--print-params"}, dir);
    EXPECT_EQ(back.exit.status, 0) << back.err;
    // The whole text must come back, not just the two tuned values, so a field lost or rounded on
    // the way shows too.
    EXPECT_EQ(back.out, tuned.out);
    const Result over =
        run(BGR_SIM_PROGRAM,
            {"--method", "mog2", "--params", file, "--param", "varThreshold=30", "--print-params"},
            dir);
    // The file says 25 and --param says 30: the option wins for that one field, while
    // detectShadows keeps the file's 0.
    EXPECT_NE(over.out.find("varThreshold: 30."), std::string::npos) << over.out;
    EXPECT_NE(over.out.find("detectShadows: 0"), std::string::npos) << over.out;

    // The video program needs no SOURCE just to print.
    const Result video = run(BGR_VIDEO_PROGRAM, {"--method", "knn", "--print-params"}, dir);
    EXPECT_EQ(video.exit.status, 0) << video.err;
    EXPECT_NE(video.out.find("BackgroundSubtractor_KNN"), std::string::npos) << video.out;
}

TEST(LiveOptions, HelpListsEveryOptionOnceWithItsDefault) {
    const std::string dir = reltest::scratchDir("live-options-help");
    std::vector<std::string> programs = {BGR_SIM_PROGRAM, BGR_REAL_PROGRAM, BGR_VIDEO_PROGRAM};
#ifdef BGR_GENICAM_PROGRAM
    // Built only where the build defines this program's path; elsewhere the test covers the other
    // three.
    programs.push_back(BGR_GENICAM_PROGRAM);
#endif
    for (const std::string& program : programs) {
        SCOPED_TRACE(program);
        const Result r = run(program, {"--help"}, dir);
        EXPECT_EQ(r.exit.status, 0);
        // The rows: a line of the Options section that starts with the option's name.
        std::vector<std::string> names;
        const std::size_t options = r.out.find("\nOptions:\n");
        ASSERT_NE(options, std::string::npos) << r.out;
        // The heading with its two newlines is 10 characters long, so the walk begins at the first
        // row. It ends at the first empty line, where the character at the start of a line is
        // itself a newline.
        for (std::size_t at = options + 10; at < r.out.size() && r.out[at] != '\n';) {
            const std::size_t end = r.out.find('\n', at);
            const std::string line = r.out.substr(at, end - at);
            const std::size_t dash = line.find("--");
            // Both forms put the long name at column 6, after six spaces or after "  -h, ".
            // Wrapped help text is indented further and matches neither. From "      --rate VALUE"
            // the name taken is "--rate", up to the next space.
            if (line.rfind("      --", 0) == 0 || line.rfind("  -h, --", 0) == 0)
                names.push_back(line.substr(dash, line.find(' ', dash) - dash));
            at = end + 1;
        }
        // A set drops repeats, so it is smaller than the list as soon as one name comes twice.
        const std::set<std::string> distinct(names.begin(), names.end());
        EXPECT_EQ(distinct.size(), names.size()) << "an option listed twice:\n" << r.out;
        struct Row {
            const char* name;
            const char* shown; // what its help must say
        };
        // Options missing from this table, such as --help, are checked only for being listed once.
        const Row rows[] = {
            {"--method", "(default: fgd, with the program's parameters)"},
            {"--param", "--param NAME=VALUE"},
            {"--params", "--params FILE"},
            {"--print-params", "--print-params"},
            {"--record", "(default: off; with no FILE.avi, test.avi in the working folder)"},
            {"--mode", "(default: 640x480:YUV411;"},
            {"--rate", "(default: 30)"},
            {"--warmup", "(default: 100)"},
        };
        // The help's lines joined again where it wrapped them.
        std::string joined = r.out;
        // Continuation lines are indented by 32 spaces. Each such break becomes one space, so a
        // phrase in the table is found even where the help wraps in its middle; every pass removes
        // one newline, so the loop ends.
        const std::string wrapped = "\n" + std::string(32, ' ');
        for (std::size_t at; (at = joined.find(wrapped)) != std::string::npos;)
            joined.replace(at, wrapped.size(), " ");
        for (const Row& row : rows) {
            // The names are compared whole, so "--params" does not count for "--param".
            EXPECT_EQ(distinct.count(row.name), 1u) << row.name;
            EXPECT_NE(joined.find(row.shown), std::string::npos) << row.shown << " not in\n"
                                                                 << r.out;
        }
    }
}

TEST(LiveOptions, ACameraThatRefusesEndsThroughTheFatalErrorWithNothingRecorded) {
    const std::string dir = reltest::scratchDir("live-options-refused");
    const std::string recording = dir + "/masks.avi";
    struct Case {
        const char* program;
        std::vector<std::string> args;
        const char* out; // the camera module's own message
    };
    // No camera at all; the simulated camera lacks 800 x 600, MONO16 at 640 x 480 and 240 fps.
    const Case cases[] = {
        {BGR_REAL_PROGRAM, {"--mode", "320x240", "--rate", "15", "--method", "mog2"}, "\nNo Link."},
        {BGR_SIM_PROGRAM, {"--mode", "800x600"}, "\nCould not set video format."},
        {BGR_SIM_PROGRAM, {"--mode", "640x480:mono16"}, "\nCould not set video mode."},
        {BGR_SIM_PROGRAM, {"--rate", "240"}, "\nCould not set frame rate."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        std::vector<std::string> args = c.args;
        // Each run asks for a recording, since otherwise the missing file at the end would prove
        // nothing.
        args.insert(args.end(), {"--record", recording});
        const Result r = run(c.program, args, dir);
        // Not the 2 of a usage error: these options are well formed, and it is the camera that
        // refuses them.
        EXPECT_EQ(r.exit.status, 255) << r.err;
        EXPECT_EQ(r.out, c.out);
        const std::string error = "Error: Can not set up camera\n\n";
        ASSERT_GE(r.err.size(), error.size()) << r.err;
        // Only the end is compared, because a camera driver may write a line of its own before the
        // fatal error.
        EXPECT_EQ(r.err.substr(r.err.size() - error.size()), error);
        struct stat st;
        // stat gives 0 only when the file exists. All cases share this path and nothing removes
        // it, so a recording made by one case would fail the later ones too.
        EXPECT_NE(stat(recording.c_str(), &st), 0) << "a recording was made";
    }
}

TEST(LiveOptions, RecordingOverTheSourceIsRefusedAndTheClipKept) {
    const std::string dir = reltest::scratchDir("live-options-source");
    const std::string clip = dir + "/clip.avi";
    // No video can be read from this text, and a source that cannot be read ends with status 255.
    // The status 2 expected below thus shows that the refusal comes before the clip is opened as a
    // video.
    writeFile(clip, "not really a clip, but a file of the user's");
    const std::string link = dir + "/same.avi";
    // The link has another name but leads to the same file, so comparing the two paths as text
    // would not be enough to notice it.
    ASSERT_EQ(symlink(clip.c_str(), link.c_str()), 0);
    struct Case {
        std::vector<std::string> args;
        std::string named; // the recording file as the message names it
    };
    // The cases also cover both spellings, --record FILE and --record=FILE. The message must name
    // the recording as typed, so the second names the link and not the file it leads to.
    const Case cases[] = {{{"--record", clip, clip}, clip}, {{"--record=" + link, clip}, link}};
    for (const Case& c : cases) {
        const Result r = run(BGR_VIDEO_PROGRAM, c.args, dir);
        EXPECT_EQ(r.exit.status, 2) << r.err;
        EXPECT_EQ(r.err.rfind("bgremoval-video: --record: '" + c.named + "' is the source '" +
                                  clip + "'; recording would overwrite it\n",
                              0),
                  0u)
            << r.err;
        // Opening the clip for writing would already empty it, so the refusal has to come before
        // the recording is opened.
        EXPECT_EQ(reltest::readFile(clip), "not really a clip, but a file of the user's");
    }
}

} // namespace
