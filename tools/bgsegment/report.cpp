#include "tools/bgsegment/report.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

namespace bgseg {

namespace {

std::string fixed(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string jsonNumber(const std::optional<double>& value) {
    return value ? fixed("%.6f", *value) : std::string("null");
}

std::string cell(const std::optional<double>& value) {
    return value ? fixed("%.4f", *value) : std::string("-");
}

std::string padLeft(const std::string& text, std::size_t width) {
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

std::string padRight(const std::string& text, std::size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// The measures in the order of the table and the JSON keys.
struct Measure {
    const char* key;
    std::optional<double> Scores::*value;
};
const Measure kMeasures[] = {
    {"recall", &Scores::recall},
    {"specificity", &Scores::specificity},
    {"fpr", &Scores::fpr},
    {"fnr", &Scores::fnr},
    {"pwc", &Scores::pwc},
    {"precision", &Scores::precision},
    {"f_measure", &Scores::fMeasure},
};

void reportJson(const std::vector<MethodResult>& results, const RunSummary& summary,
                std::ostream& out) {
    for (const MethodResult& r : results) {
        out << "{\"method\":\"" << r.name << "\",\"frames\":" << summary.frames
            << ",\"frames_announced\":"
            << (summary.announced >= 0 ? std::to_string(summary.announced) : "null")
            << ",\"threads\":" << summary.threads;
        if (summary.scored)
            out << ",\"scored_frames\":" << summary.scoredFrames;
        out << ",\"ms_median\":" << fixed("%.4f", median(r.ms))
            << ",\"ms_mean\":" << fixed("%.4f", mean(r.ms));
        if (summary.scored) {
            const Scores s = computeScores(r.confusion);
            for (const Measure& m : kMeasures)
                out << ",\"" << m.key << "\":" << jsonNumber(s.*m.value);
        }
        out << "}\n";
    }
}

void reportTable(const std::vector<MethodResult>& results, const RunSummary& summary,
                 std::ostream& out) {
    std::string head = padRight("method", 8);
    for (const char* h : {"frames", "threads", "ms_median", "ms_mean"})
        head += " " + padLeft(h, 10);
    if (summary.scored) {
        head += " " + padLeft("scored_frames", 13);
        for (const Measure& m : kMeasures)
            head += " " + padLeft(m.key, 11);
    }
    out << head << "\n";
    for (const MethodResult& r : results) {
        std::string line = padRight(r.name, 8);
        line += " " + padLeft(std::to_string(summary.frames), 10);
        line += " " + padLeft(std::to_string(summary.threads), 10);
        line += " " + padLeft(fixed("%.3f", median(r.ms)), 10);
        line += " " + padLeft(fixed("%.3f", mean(r.ms)), 10);
        if (summary.scored) {
            line += " " + padLeft(std::to_string(summary.scoredFrames), 13);
            const Scores s = computeScores(r.confusion);
            for (const Measure& m : kMeasures)
                line += " " + padLeft(cell(s.*m.value), 11);
        }
        out << line << "\n";
    }
}

} // namespace

void report(const std::vector<MethodResult>& results, const RunSummary& summary, bool json,
            std::ostream& out) {
    if (json)
        reportJson(results, summary, out);
    else
        reportTable(results, summary, out);
}

double median(std::vector<double> values) {
    if (values.empty())
        return 0.0;
    const std::size_t mid = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid),
                     values.end());
    const double upper = values[mid];
    if (values.size() % 2 == 1)
        return upper;
    const double lower =
        *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid));
    return 0.5 * (lower + upper);
}

double mean(const std::vector<double>& values) {
    double sum = 0.0;
    for (double v : values)
        sum += v;
    return values.empty() ? 0.0 : sum / static_cast<double>(values.size());
}

} // namespace bgseg
