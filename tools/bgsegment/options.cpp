// The option table, its parser and its usage text.
#include "tools/bgsegment/options.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "tools/bgsegment/cdnet.h"
#include "tools/bgsegment/methods.h"
#include "tools/bgsegment/pattern.h"
#include "tools/bgsegment/sources.h"
#include "tools/bgsegment/status.h"

namespace bgseg {

namespace {

// ---- Storing values ----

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

std::string knownMethods() {
    std::string list;
    for (const std::string& name : methodNames())
        list += (list.empty() ? "" : ", ") + name;
    return list;
}

bool storeMethods(const std::string& list, Options& opts, std::string& error) {
    std::vector<std::string>& methods = opts.methods;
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
        if (findMethod(name) == nullptr) {
            error = "unknown method '" + name + "' (known: " + knownMethods() + ")";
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

template <bool Options::*Field> bool storeFlag(const std::string&, Options& opts, std::string&) {
    opts.*Field = true;
    return true;
}

template <std::string Options::*Field>
bool storeText(const std::string& value, Options& opts, std::string&) {
    opts.*Field = value;
    return true;
}

bool storeFrames(const std::string& value, Options& opts, std::string& error) {
    if (parseInteger(value, 2, LONG_MAX, opts.frames))
        return true;
    error = "--frames: expected a whole number of at least 2 (the first frame only creates the "
            "models), got '" +
            value + "'";
    return false;
}

bool storeThreads(const std::string& value, Options& opts, std::string& error) {
    long number = 0;
    if (parseInteger(value, 1, 1024, number)) {
        opts.threads = static_cast<int>(number);
        return true;
    }
    error = "--threads: expected a whole number from 1 to 1024, got '" + value + "'";
    return false;
}

bool storeSkip(const std::string& value, Options& opts, std::string& error) {
    if (parseInteger(value, 0, LONG_MAX, opts.skip))
        return true;
    error = "--skip: expected a whole number of at least 0, got '" + value + "'";
    return false;
}

bool storeJobs(const std::string& value, Options& opts, std::string& error) {
    long number = 0;
    if (parseInteger(value, 1, 1024, number)) {
        opts.jobs = static_cast<int>(number);
        return true;
    }
    error = "--jobs: expected a whole number from 1 to 1024, got '" + value + "'";
    return false;
}

bool storeParam(const std::string& value, Options& opts, std::string&) {
    opts.paramArgs.push_back(value);
    return true;
}

bool storeParamFile(const std::string& value, Options& opts, std::string&) {
    opts.paramFiles.push_back(value);
    return true;
}

bool storeOutput(const std::string& value, Options& opts, std::string&) {
    opts.output = value;
    opts.outputIsAvi = endsWithAvi(value);
    return true;
}

// The lines under --method: each method of the registry with its help.
std::vector<std::string> methodLines() {
    std::vector<std::string> lines;
    for (const MethodRow& m : methodTable()) {
        std::string name = m.name;
        name.resize(std::max<std::size_t>(name.size() + 1, 8), ' ');
        lines.push_back(name + m.help);
    }
    return lines;
}

// ---- Checks across options, once every option is stored ----

// The parameter set of a method that --method runs, made on first use.
methods::ParamSet* paramsOf(Options& opts, const std::string& method, const std::string& what,
                            std::string& error) {
    const MethodRow* row = findMethod(method);
    if (row == nullptr) {
        error = what + ": unknown method '" + method + "' (known: " + knownMethods() + ")";
        return nullptr;
    }
    if (std::find(opts.methods.begin(), opts.methods.end(), method) == opts.methods.end()) {
        error = what + ": --method does not run " + method;
        return nullptr;
    }
    if (row->registry == nullptr) {
        error = what + ": " + method + " has no parameters";
        return nullptr;
    }
    return &opts.params.try_emplace(method, *row->registry).first->second;
}

// The method a parameter file is for: the one it names, or the one method run.
std::string fileMethod(const std::string& path, const Options& opts) {
    cv::FileStorage fs;
    try {
        if (!fs.open(path, cv::FileStorage::READ))
            return "";
    } catch (const cv::Exception&) {
        return "";
    }
    const cv::FileNode node = fs.getFirstTopLevelNode();
    const std::string stored =
        node.isMap() && node["name"].isString() ? node["name"].string() : std::string();
    for (const methods::Method& m : methods::methodTable())
        if (!stored.empty() ? stored == m.storedName : node.name() == m.nodeName)
            return m.name;
    return opts.methods.size() == 1 ? opts.methods[0] : "";
}

// --params files first, then each --param: the parameter sets of the methods they name.
bool buildParams(Options& opts, std::string& error) {
    for (const std::string& path : opts.paramFiles) {
        const std::string what = "--params " + path;
        std::string method = opts.methods.size() == 1 ? opts.methods[0] : fileMethod(path, opts);
        if (method.empty()) {
            error = what + ": names none of the methods run (" + [&] {
                std::string list;
                for (const std::string& m : opts.methods)
                    list += (list.empty() ? "" : ", ") + m;
                return list;
            }() + ")";
            return false;
        }
        methods::ParamSet* set = paramsOf(opts, method, what, error);
        if (set == nullptr)
            return false;
        try {
            set->readFile(path);
        } catch (const methods::ParamError& e) {
            error = std::string("--params: ") + e.what();
            return false;
        }
    }
    for (const std::string& arg : opts.paramArgs) {
        const std::string what = "--param " + arg;
        const std::size_t dot = arg.find('.');
        const std::size_t eq = arg.find('=');
        if (dot == std::string::npos || dot == 0 || (eq != std::string::npos && eq < dot)) {
            error = what + ": expected METHOD.NAME=VALUE";
            return false;
        }
        methods::ParamSet* set = paramsOf(opts, arg.substr(0, dot), what, error);
        if (set == nullptr)
            return false;
        try {
            set->assign(arg.substr(dot + 1));
        } catch (const methods::ParamError& e) {
            error = what + ": " + e.what();
            return false;
        }
    }
    for (const auto& [name, set] : opts.params) {
        try {
            set.check();
        } catch (const methods::ParamError& e) {
            error = std::string("--param: ") + e.what();
            return false;
        }
    }
    return true;
}

// Whether the option of that name was given; seen holds one entry per row of the table.
bool given(const std::vector<bool>& seen, const std::string& name) {
    const std::vector<OptionRow>& table = optionTable();
    for (std::size_t row = 0; row < table.size(); ++row)
        if (table[row].name == name)
            return seen[row];
    return false;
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

// A CDnet video or dataset brings its ground truth and the frames to score.
bool checkCdnet(const Options& opts, const std::vector<bool>& seen, std::string& error) {
    auto fail = [&error](std::string message) {
        error = std::move(message);
        return false;
    };
    if (opts.input.size() == kCdnetPrefix.size() && opts.dataset.empty())
        return fail("--input cdnet:DIR needs a video folder");
    if (!opts.groundtruth.empty())
        return fail("--groundtruth: a CDnet video brings its own ground truth");
    if (given(seen, "--skip"))
        return fail("--skip: a CDnet video's temporalROI.txt says which frames are scored");
    if (opts.outputIsAvi && !opts.dataset.empty())
        return fail("--output " + opts.output +
                    ": a dataset's masks go to a folder, RESULTS/CATEGORY/VIDEO");
    if (opts.outputIsAvi && opts.methods.size() != 1)
        return fail("--output " + opts.output + ": an AVI file holds one method's masks, but " +
                    std::to_string(opts.methods.size()) + " methods are given");
    return true;
}

// The options that depend on each other. Returns false with a message in error.
bool checkCombination(const Options& opts, const std::vector<bool>& seen, std::string& error) {
    auto fail = [&error](std::string message) {
        error = std::move(message);
        return false;
    };
    if (!opts.input.empty() && !opts.dataset.empty())
        return fail("--input and --dataset exclude each other");
    if (given(seen, "--jobs") && opts.dataset.empty())
        return fail("--jobs applies to --dataset, whose videos it runs at once");
    if (!opts.dataset.empty() || isCdnetSource(opts.input))
        return checkCdnet(opts, seen, error);
    if (!checkSource("--input", opts.input, error))
        return false;
    if (isCdnetSource(opts.groundtruth))
        return fail("--groundtruth: a CDnet video is an input, not ground truth for other footage");
    const bool sceneInput = isSceneSource(opts.input);
    if (sceneInput && !given(seen, "--frames"))
        return fail("--input " + opts.input + ": a scene has no end, give --frames N");
    if (!opts.groundtruth.empty()) {
        if (sceneInput)
            return fail("--groundtruth: a scene input brings its own ground truth");
        if (isSceneSource(opts.groundtruth))
            return fail("--groundtruth: a scene is not ground truth for other footage");
        if (!checkSource("--groundtruth", opts.groundtruth, error))
            return false;
    }
    const bool scored = sceneInput || !opts.groundtruth.empty();
    if (given(seen, "--skip") && !scored)
        return fail("--skip applies to scoring: it needs --groundtruth or a scene input");
    if (given(seen, "--frames") && given(seen, "--skip") && opts.skip >= opts.frames)
        return fail("--skip " + std::to_string(opts.skip) + " leaves none of the " +
                    std::to_string(opts.frames) + " frames to score");
    if (opts.outputIsAvi && opts.methods.size() != 1)
        return fail("--output " + opts.output + ": an AVI file holds one method's masks, but " +
                    std::to_string(opts.methods.size()) + " methods are given");
    if (given(seen, "--jobs") && opts.dataset.empty())
        return fail("--jobs applies to --dataset, whose videos it runs at once");
    return true;
}

// ---- The usage text ----

constexpr std::size_t kUsageWidth = 80;

std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> list;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find(' ', begin);
        if (end == std::string::npos)
            end = text.size();
        if (end > begin)
            list.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return list;
}

// Appends the words to the last line of out, separated by spaces, in lines of at most
// kUsageWidth columns; a continuation line starts at column `indent`.
void appendWrapped(std::string& out, const std::vector<std::string>& list, std::size_t indent) {
    const std::size_t lineStart = out.rfind('\n') == std::string::npos ? 0 : out.rfind('\n') + 1;
    std::size_t column = out.size() - lineStart;
    for (const std::string& word : list) {
        const bool space = !out.empty() && out.back() != ' ' && out.back() != '\n';
        if (column > indent && column + (space ? 1 : 0) + word.size() > kUsageWidth) {
            out += "\n" + std::string(indent, ' ');
            column = indent;
        } else if (space) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
    }
}

std::string optionWithValue(const OptionRow& o) {
    return o.value ? std::string(o.name) + " " + o.value : std::string(o.name);
}

std::string makeUsage() {
    std::string text = "usage: bgsegment";
    std::string finals;
    for (const OptionRow& o : optionTable()) {
        if (o.role == OptionRole::Final) {
            finals += (finals.empty() ? "" : " | ") + std::string(o.name);
            continue;
        }
        // An option and its value stay on one line.
        const std::string word = optionWithValue(o);
        appendWrapped(text,
                      {o.role == OptionRole::Required   ? word
                       : o.role == OptionRole::Repeated ? "[" + word + "]..."
                                                        : "[" + word + "]"},
                      17);
    }
    text += "\n       bgsegment " + finals + "\n\n";
    // The help starts two columns after the longest option with its value.
    std::size_t helpColumn = 0;
    for (const OptionRow& o : optionTable())
        helpColumn = std::max(helpColumn, optionWithValue(o).size() + 4);
    for (const OptionRow& o : optionTable()) {
        std::string line = "  " + optionWithValue(o);
        line.resize(helpColumn, ' ');
        appendWrapped(line, words(o.help), helpColumn);
        text += line + "\n";
        if (o.details)
            for (const std::string& detail : o.details())
                text += std::string(helpColumn + 2, ' ') + detail + "\n";
    }
    text += "\nThe first frame creates each model; masks exist from the second frame on.\n"
            "Exit status: 0 success, 1 input error, 2 usage error.\n";
    return text;
}

} // namespace

const std::vector<OptionRow>& optionTable() {
    using R = OptionRole;
    static const std::vector<OptionRow> table = {
        {"--input", "SOURCE", storeText<&Options::input>,
         "a video file, an image sequence pattern with one integer field (frames/%04d.png, "
         "numbered from 0 or from 1; %% for a literal %), scene:NAME for a built-in scene with its "
         "ground truth, or cdnet:DIR for a CDnet video folder (input/, groundtruth/, "
         "temporalROI.txt, ROI.bmp), scored in its regions of interest"},
        {"--dataset", "ROOT", storeText<&Options::dataset>,
         "instead of --input, every CDnet video ROOT/CATEGORY/VIDEO: the measures per video, "
         "per category (the mean of its videos') and overall (the mean of the categories')"},
        {"--method", "M[,M...]", storeMethods,
         "the methods to run, in the order given:", R::Required, methodLines},
        {"--frames", "N", storeFrames,
         "read at most N frames (N >= 2; needed for a scene; per video with --dataset)"},
        {"--threads", "N", storeThreads, "OpenCV thread count (default: all)"},
        {"--output", "DIR|FILE.avi", storeOutput,
         "write DIR/METHOD/NNNN.png for every mask, or one method's masks to an HFYU AVI file; "
         "for CDnet, DIR/[METHOD/][CATEGORY/VIDEO/]bin%06d.png (METHOD/ with several)"},
        {"--groundtruth", "SOURCE", storeText<&Options::groundtruth>,
         "score against truth masks (255 motion; 0, 50 background; 85, 170 not scored)"},
        {"--skip", "N", storeSkip, "score from frame N on (default 0)"},
        {"--mosaic", "DIR", storeText<&Options::mosaic>,
         "write DIR/NNNN.png: input, truth and every mask side by side (DIR/CATEGORY/VIDEO/ "
         "with --dataset)"},
        {"--param", "M.NAME=VALUE", storeParam,
         "set one parameter of a method run, by its name (repeatable; after --params): fgd's "
         "and gmm's as their parameter files name them, OpenCV's as their setters do "
         "(mog2.varThreshold=25); see --help-params",
         R::Repeated},
        {"--params", "FILE", storeParamFile,
         "read a method's parameters from a file its save() wrote (YAML or JSON; repeatable, "
         "one per method; the file names its method, or the one method run)",
         R::Repeated},
        {"--exact-params", nullptr, storeFlag<&Options::exactParams>,
         "FGD with its parameters as they are at any picture size; without it, a picture "
         "smaller than 640 x 480 scales FGD's perform_morphing and minArea, when not given, by "
         "its size (s = sqrt(area / (640 x 480)): perform_morphing x s rounded down, minArea x s x "
         "s)"},
        {"--jobs", "N", storeJobs,
         "--dataset's videos run N at once, each on its share of the threads (default: as many "
         "as fit the processors); every figure as in a run of one at a time"},
        {"--overwrite", nullptr, storeFlag<&Options::overwrite>,
         "write into an --output folder that holds masks or files of an earlier run, removing "
         "its masks first (refused without it)"},
        {"--json", nullptr, storeFlag<&Options::json>,
         "one JSON object per method per line, not the table"},
        {"--quiet", nullptr, storeFlag<&Options::quiet>,
         "no progress bar, nor a dataset's line per video"},
        {"--help", nullptr, storeFlag<&Options::help>, "print this text", R::Final},
        {"--help-params", nullptr, storeFlag<&Options::helpParams>,
         "print every method's parameters: name, type, range, default", R::Final},
        {"--version", nullptr, storeFlag<&Options::version>, "print the version", R::Final},
    };
    return table;
}

const std::string& usage() {
    static const std::string text = makeUsage();
    return text;
}

std::string paramsUsage() {
    std::string text = "Parameters of each method, for --param METHOD.NAME=VALUE and --params "
                       "FILE:\n";
    for (const MethodRow& m : methodTable()) {
        text += "\n" + std::string(m.name) + ": " + m.help + "\n";
        text += m.registry ? methods::paramsHelp(*m.registry) : "  (none)\n";
    }
    return text;
}

std::string versionLine() {
    return std::string("bgsegment ") + BGR_VERSION + "\n";
}

int parseArgs(int argc, const char* const* argv, Options& opts, std::string& error) {
    opts = Options{};
    error.clear();
    const std::vector<OptionRow>& table = optionTable();
    std::vector<bool> seen(table.size(), false);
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
        if (arg.rfind("--", 0) == 0 && arg.find('=') != std::string::npos) {
            value = arg.substr(arg.find('=') + 1);
            arg.resize(arg.find('='));
            inlineValue = true;
        }
        const auto entry = std::find_if(table.begin(), table.end(),
                                        [&arg](const OptionRow& o) { return arg == o.name; });
        if (entry == table.end())
            return fail((arg.rfind("-", 0) == 0 ? "unknown option '" : "unexpected argument '") +
                        arg + "'");
        if (entry->role == OptionRole::Final) // --help and --version win over everything after
            return entry->store(value, opts, error) ? kStatusOk : kStatusUsageError;
        const std::size_t row = static_cast<std::size_t>(entry - table.begin());
        if (seen[row] && entry->role != OptionRole::Repeated)
            return fail("option " + arg + " given twice");
        seen[row] = true;
        if (entry->value == nullptr && inlineValue)
            return fail("option " + arg + " takes no value");
        if (entry->value != nullptr && !inlineValue) {
            if (i + 1 >= argc || argv[i + 1] == nullptr)
                return fail("option " + arg + " needs a value");
            value = argv[++i];
        }
        if (entry->value != nullptr && value.empty())
            return fail("option " + arg + " needs a non-empty value");
        if (!entry->store(value, opts, error))
            return kStatusUsageError;
    }

    // One of --input and --dataset names what is read.
    if (opts.input.empty() && opts.dataset.empty())
        return fail("--input SOURCE is required (or --dataset ROOT)");
    for (std::size_t row = 0; row < table.size(); ++row)
        if (table[row].role == OptionRole::Required && !seen[row])
            return fail(optionWithValue(table[row]) + " is required");
    if (!checkCombination(opts, seen, error))
        return kStatusUsageError;
    return buildParams(opts, error) ? kStatusOk : kStatusUsageError;
}

} // namespace bgseg
