// Command line and image-sequence patterns.
#include "tools/bgsegment/bgsegment.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "tools/bgsegment/sources.h"

namespace bgseg {

namespace {

const char kUsage[] =
    "usage: bgsegment --input SOURCE --method M[,M...] [--frames N] [--threads N]\n"
    "                 [--output DIR|FILE.avi] [--groundtruth SOURCE] [--skip N]\n"
    "                 [--mosaic DIR] [--json] [--quiet]\n"
    "\n"
    "  SOURCE           a video file, an image sequence pattern with one integer field\n"
    "                   (frames/%04d.png, numbered from 0; %% for a literal %), or\n"
    "                   scene:NAME for a built-in scene with its ground truth\n"
    "  --method         fgd, gmm, runavg (the program's), mog2, knn, cnt, mog (OpenCV's)\n"
    "  --frames N       read at most N frames (N >= 2; needed for a scene)\n"
    "  --threads N      OpenCV thread count (default: all)\n"
    "  --output DIR     write DIR/METHOD/NNNN.png for every mask\n"
    "  --output F.avi   write one method's masks to an HFYU AVI file\n"
    "  --groundtruth S  score against truth masks (255 motion; 0, 50 background;\n"
    "                   85, 170 not scored)\n"
    "  --skip N         score from frame N on (default 0)\n"
    "  --mosaic DIR     write DIR/NNNN.png: input, truth and every mask side by side\n"
    "  --json           one JSON object per method per line instead of the table\n"
    "  --quiet          no progress bar\n"
    "\n"
    "The first frame creates each model; masks exist from the second frame on.\n"
    "Exit status: 0 success, 1 input error, 2 usage error.\n";

const std::vector<std::string> kMethods = {"fgd", "gmm", "runavg", "mog2", "knn", "cnt", "mog"};

// Strict decimal integer in [lo, hi]: no sign other than '-', no spaces, no trailing text.
bool parseInteger(const std::string& text, long lo, long hi, long& value) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])) || text[0] == '+')
        return false;
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0' || v < lo || v > hi)
        return false;
    value = v;
    return true;
}

bool endsWithAvi(const std::string& path) {
    if (path.size() < 4)
        return false;
    std::string ext = path.substr(path.size() - 4);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return ext == ".avi";
}

bool parseMethods(const std::string& list, std::vector<std::string>& methods, std::string& error) {
    methods.clear();
    std::size_t begin = 0;
    while (true) {
        const std::size_t comma = list.find(',', begin);
        const std::string name =
            list.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin);
        if (name.empty()) {
            error = "empty method name in --method '" + list + "'";
            return false;
        }
        if (std::find(kMethods.begin(), kMethods.end(), name) == kMethods.end()) {
            error = "unknown method '" + name + "' (known: fgd, gmm, runavg, mog2, knn, cnt, mog)";
            return false;
        }
        if (std::find(methods.begin(), methods.end(), name) != methods.end()) {
            error = "method '" + name + "' given twice";
            return false;
        }
        methods.push_back(name);
        if (comma == std::string::npos)
            return true;
        begin = comma + 1;
    }
}

// Checks a SOURCE argument's form; files are only opened when the run starts.
bool checkSource(const std::string& option, const std::string& source, std::string& error) {
    if (isSceneSource(source)) {
        std::string name = source.substr(kScenePrefix.size());
        if (!isKnownScene(name)) {
            error = option + ": unknown scene '" + name + "' (known: " + knownScenes() + ")";
            return false;
        }
        return true;
    }
    if (isPattern(source)) {
        SequencePattern pattern;
        std::string why;
        if (!parsePattern(source, pattern, why)) {
            error = option + ": bad pattern '" + source + "': " + why;
            return false;
        }
    }
    return true;
}

} // namespace

const std::string& usage() {
    static const std::string text = kUsage;
    return text;
}

const std::vector<std::string>& methodNames() {
    return kMethods;
}

int parseArgs(int argc, const char* const* argv, Options& opts, std::string& error) {
    opts = Options{};
    error.clear();
    bool seen[16] = {};
    bool haveFrames = false, haveSkip = false;

    auto fail = [&error](std::string message) {
        error = std::move(message);
        return kStatusUsageError;
    };

    for (int i = 1; i < argc; ++i) {
        if (argv[i] == nullptr)
            return fail("missing argument");
        std::string arg = argv[i];
        std::string value;
        bool inlineValue = false;
        if (arg.rfind("--", 0) == 0) {
            const std::size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
                arg.resize(eq);
                inlineValue = true;
            }
        }

        static const char* const kFlags[] = {"--help", "--json", "--quiet"};
        static const char* const kValued[] = {"--input",  "--method",      "--frames", "--threads",
                                              "--output", "--groundtruth", "--skip",   "--mosaic"};
        int index = -1;
        bool needsValue = false;
        for (int k = 0; k < 3; ++k)
            if (arg == kFlags[k])
                index = k;
        for (int k = 0; k < 8; ++k)
            if (arg == kValued[k]) {
                index = 3 + k;
                needsValue = true;
            }
        if (index < 0) {
            if (arg.rfind("-", 0) == 0)
                return fail("unknown option '" + arg + "'");
            return fail("unexpected argument '" + arg + "'");
        }
        if (index == 0) { // --help wins over everything else
            opts.help = true;
            return kStatusOk;
        }
        if (seen[index])
            return fail("option " + arg + " given twice");
        seen[index] = true;
        if (!needsValue) {
            if (inlineValue)
                return fail("option " + arg + " takes no value");
            (index == 1 ? opts.json : opts.quiet) = true;
            continue;
        }
        if (!inlineValue) {
            if (i + 1 >= argc || argv[i + 1] == nullptr)
                return fail("option " + arg + " needs a value");
            value = argv[++i];
        }
        if (value.empty())
            return fail("option " + arg + " needs a non-empty value");

        long number = 0;
        if (arg == "--input") {
            opts.input = value;
        } else if (arg == "--method") {
            if (!parseMethods(value, opts.methods, error))
                return kStatusUsageError;
        } else if (arg == "--frames") {
            if (!parseInteger(value, 2, LONG_MAX, number))
                return fail("--frames: expected a whole number of at least 2 (the first frame "
                            "only creates the models), got '" +
                            value + "'");
            opts.frames = number;
            haveFrames = true;
        } else if (arg == "--threads") {
            if (!parseInteger(value, 1, 1024, number))
                return fail("--threads: expected a whole number from 1 to 1024, got '" + value +
                            "'");
            opts.threads = static_cast<int>(number);
        } else if (arg == "--output") {
            opts.output = value;
            opts.outputIsAvi = endsWithAvi(value);
        } else if (arg == "--groundtruth") {
            opts.groundtruth = value;
        } else if (arg == "--skip") {
            if (!parseInteger(value, 0, LONG_MAX, number))
                return fail("--skip: expected a whole number of at least 0, got '" + value + "'");
            opts.skip = number;
            haveSkip = true;
        } else if (arg == "--mosaic") {
            opts.mosaic = value;
        }
    }

    if (opts.input.empty())
        return fail("--input SOURCE is required");
    if (opts.methods.empty())
        return fail("--method M[,M...] is required");
    if (!checkSource("--input", opts.input, error))
        return kStatusUsageError;
    const bool sceneInput = isSceneSource(opts.input);
    if (sceneInput && !haveFrames)
        return fail("--input " + opts.input + ": a scene has no end, give --frames N");
    if (!opts.groundtruth.empty()) {
        if (sceneInput)
            return fail("--groundtruth: a scene input brings its own ground truth");
        if (isSceneSource(opts.groundtruth))
            return fail("--groundtruth: a scene is not ground truth for other footage");
        if (!checkSource("--groundtruth", opts.groundtruth, error))
            return kStatusUsageError;
    }
    const bool scored = sceneInput || !opts.groundtruth.empty();
    if (haveSkip && !scored)
        return fail("--skip applies to scoring: it needs --groundtruth or a scene input");
    if (haveFrames && haveSkip && opts.skip >= opts.frames)
        return fail("--skip " + std::to_string(opts.skip) + " leaves none of the " +
                    std::to_string(opts.frames) + " frames to score");
    if (opts.outputIsAvi && opts.methods.size() != 1)
        return fail("--output " + opts.output + ": an AVI file holds one method's masks, but " +
                    std::to_string(opts.methods.size()) + " methods are given");
    return kStatusOk;
}

bool isPattern(const std::string& text) {
    return text.find('%') != std::string::npos;
}

bool parsePattern(const std::string& text, SequencePattern& out, std::string& error) {
    SequencePattern result;
    bool haveField = false;
    std::string* literal = &result.prefix;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        if (ch != '%') {
            literal->push_back(ch);
            continue;
        }
        if (i + 1 >= text.size()) {
            error = "'%' at the end (write %% for a literal percent sign)";
            return false;
        }
        if (text[i + 1] == '%') {
            literal->push_back('%');
            ++i;
            continue;
        }
        // An integer field: %d, or %0Nd with one digit N from 1 to 9.
        int width = 0;
        std::size_t j = i + 1;
        if (text[j] == '0' && j + 2 < text.size() && text[j + 1] >= '1' && text[j + 1] <= '9' &&
            text[j + 2] == 'd') {
            width = text[j + 1] - '0';
            j += 2;
        }
        if (text[j] != 'd') {
            error = "conversion at position " + std::to_string(i) +
                    " is not %d or %0Nd (N from 1 to 9)";
            return false;
        }
        if (haveField) {
            error = "more than one integer field";
            return false;
        }
        haveField = true;
        result.width = width;
        literal = &result.suffix;
        i = j;
    }
    if (!haveField) {
        error = "no integer field (%d or %0Nd)";
        return false;
    }
    out = std::move(result);
    return true;
}

std::string SequencePattern::fileName(long index) const {
    std::string number = std::to_string(index < 0 ? 0 : index);
    if (static_cast<int>(number.size()) < width)
        number.insert(0, static_cast<std::size_t>(width) - number.size(), '0');
    return prefix + number + suffix;
}

} // namespace bgseg
