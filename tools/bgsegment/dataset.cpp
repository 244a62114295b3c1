// Averaging per category and overall, and the dataset's report.
#include "tools/bgsegment/dataset.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

namespace bgseg {

namespace {

using Measure = std::optional<double> Scores::*;

constexpr Measure kMeasures[] = {&Scores::recall,  &Scores::specificity, &Scores::fpr,
                                 &Scores::fnr,     &Scores::pwc,         &Scores::precision,
                                 &Scores::fMeasure};
const char* const kHeads[] = {"recall", "specificity", "fpr",      "fnr",
                              "pwc",    "precision",   "f_measure"};

std::string fixed(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string padLeft(const std::string& text, std::size_t width) {
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

std::string padRight(const std::string& text, std::size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// JSON string: the names come from folder names, so quotes, backslashes and control characters
// are escaped.
std::string jsonString(const std::string& text) {
    std::string result = "\"";
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\') {
            result += '\\';
            result += ch;
        } else if (byte < 0x20) {
            char code[8];
            std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned>(byte));
            result += code;
        } else {
            result += ch;
        }
    }
    return result + "\"";
}

std::string measuresJson(const Scores& s) {
    std::string text;
    for (std::size_t k = 0; k < std::size(kMeasures); ++k) {
        const std::optional<double>& v = s.*kMeasures[k];
        text += ",\"" + std::string(kHeads[k]) + "\":" + (v ? fixed("%.6f", *v) : "null");
    }
    return text;
}

} // namespace

Scores meanScores(const std::vector<Scores>& items) {
    Scores mean;
    if (items.empty())
        return mean;
    for (const Measure m : kMeasures) {
        double sum = 0.0;
        bool every = true;
        for (const Scores& s : items) {
            if (!(s.*m)) {
                every = false;
                break;
            }
            sum += *(s.*m);
        }
        if (every)
            mean.*m = sum / static_cast<double>(items.size());
    }
    return mean;
}

DatasetSummary summarise(const std::vector<VideoScore>& videos,
                         const std::vector<std::string>& methods) {
    DatasetSummary summary;
    summary.videos = videos;
    std::vector<std::string> categories;
    for (const VideoScore& v : videos)
        if (std::find(categories.begin(), categories.end(), v.category) == categories.end())
            categories.push_back(v.category);

    for (const std::string& method : methods) {
        GroupScore all;
        all.method = method;
        std::vector<Scores> categoryScores;
        for (const std::string& category : categories) {
            GroupScore group;
            group.category = category;
            group.method = method;
            group.categories = 1;
            std::vector<Scores> videoScores;
            for (const VideoScore& v : videos)
                if (v.category == category && v.method == method) {
                    videoScores.push_back(computeScores(v.confusion));
                    ++group.videos;
                    group.scoredFrames += v.scoredFrames;
                    group.frames += v.frames;
                }
            if (group.videos == 0)
                continue;
            group.scores = meanScores(videoScores);
            categoryScores.push_back(group.scores);
            all.videos += group.videos;
            all.categories += 1;
            all.scoredFrames += group.scoredFrames;
            all.frames += group.frames;
            summary.categories.push_back(group);
        }
        all.scores = meanScores(categoryScores);
        summary.overall.push_back(all);
    }
    // Categories in the order they appear, each with its methods in the order given.
    std::stable_sort(summary.categories.begin(), summary.categories.end(),
                     [&categories](const GroupScore& a, const GroupScore& b) {
                         const auto rank = [&categories](const std::string& name) {
                             return std::find(categories.begin(), categories.end(), name) -
                                    categories.begin();
                         };
                         return rank(a.category) < rank(b.category);
                     });
    return summary;
}

void reportDataset(const DatasetSummary& summary, bool json, std::ostream& out) {
    if (json) {
        for (const GroupScore& g : summary.categories) {
            for (const VideoScore& v : summary.videos)
                if (v.category == g.category && v.method == g.method)
                    out << "{\"scope\":\"video\",\"category\":" << jsonString(v.category)
                        << ",\"video\":" << jsonString(v.video)
                        << ",\"method\":" << jsonString(v.method) << ",\"frames\":" << v.frames
                        << ",\"scored_frames\":" << v.scoredFrames
                        << ",\"ms_median\":" << fixed("%.4f", v.msMedian)
                        << ",\"ms_mean\":" << fixed("%.4f", v.msMean)
                        << ",\"tp\":" << v.confusion.tp << ",\"fp\":" << v.confusion.fp
                        << ",\"fn\":" << v.confusion.fn << ",\"tn\":" << v.confusion.tn
                        << measuresJson(computeScores(v.confusion)) << "}\n";
            out << "{\"scope\":\"category\",\"category\":" << jsonString(g.category)
                << ",\"method\":" << jsonString(g.method) << ",\"videos\":" << g.videos
                << ",\"frames\":" << g.frames << ",\"scored_frames\":" << g.scoredFrames
                << measuresJson(g.scores) << "}\n";
        }
        for (const GroupScore& g : summary.overall)
            out << "{\"scope\":\"overall\",\"method\":" << jsonString(g.method)
                << ",\"categories\":" << g.categories << ",\"videos\":" << g.videos
                << ",\"frames\":" << g.frames << ",\"scored_frames\":" << g.scoredFrames
                << measuresJson(g.scores) << "}\n";
        return;
    }

    std::size_t nameWidth = 8, methodWidth = 6;
    for (const VideoScore& v : summary.videos) {
        nameWidth = std::max(nameWidth, v.category.size() + 1 + v.video.size());
        methodWidth = std::max(methodWidth, v.method.size());
    }
    auto line = [&](const std::string& scope, const std::string& name, const std::string& method,
                    long frames, long scoredFrames, const Scores& s) {
        std::string text = padRight(scope, 9) + " " + padRight(name, nameWidth) + " " +
                           padRight(method, methodWidth) + " " +
                           padLeft(std::to_string(frames), 8) + " " +
                           padLeft(std::to_string(scoredFrames), 13);
        for (const Measure m : kMeasures)
            text += " " + padLeft(s.*m ? fixed("%.4f", *(s.*m)) : "-", 11);
        out << text << "\n";
    };
    std::string head = padRight("scope", 9) + " " + padRight("name", nameWidth) + " " +
                       padRight("method", methodWidth) + " " + padLeft("frames", 8) + " " +
                       padLeft("scored_frames", 13);
    for (const char* h : kHeads)
        head += " " + padLeft(h, 11);
    out << head << "\n";
    std::string lastCategory;
    for (std::size_t i = 0; i < summary.categories.size(); ++i) {
        const GroupScore& g = summary.categories[i];
        if (i == 0 || g.category != lastCategory) {
            // The category's videos, every method, before its means.
            for (const VideoScore& v : summary.videos)
                if (v.category == g.category)
                    line("video", v.category + "/" + v.video, v.method, v.frames, v.scoredFrames,
                         computeScores(v.confusion));
            lastCategory = g.category;
        }
        line("category", g.category, g.method, g.frames, g.scoredFrames, g.scores);
    }
    for (const GroupScore& g : summary.overall)
        line("overall", "(" + std::to_string(g.categories) + " categories)", g.method, g.frames,
             g.scoredFrames, g.scores);
}

} // namespace bgseg
