// CDnet video folders and dataset roots.
#include "tools/bgsegment/cdnet.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace fs = std::filesystem;

namespace bgseg {

namespace {

bool isFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

bool isDirectory(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

std::string sizeText(const cv::Size& size) {
    return std::to_string(size.width) + " x " + std::to_string(size.height);
}

// Sub-folders of dir in name order, without those whose name starts with '.'.
std::vector<fs::path> subfolders(const fs::path& dir, std::string& error) {
    std::vector<fs::path> result;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.empty() && name[0] != '.' && isDirectory(it->path()))
            result.push_back(it->path());
    }
    if (ec)
        error = "'" + dir.string() + "': cannot list the folder (" + ec.message() + ")";
    std::sort(result.begin(), result.end());
    return result;
}

class CdnetSource final : public FrameSource {
public:
    explicit CdnetSource(CdnetVideo video) : video_(std::move(video)) {
        while (isFile(inputPath(announced_ + 1)))
            ++announced_;
    }

    ReadResult read(cv::Mat& frame, cv::Mat* truth, std::string& error) override {
        const long number = next_ + 1;
        const fs::path path = inputPath(number);
        if (!isFile(path)) {
            if (number == 1) {
                error = "input '" + path.string() + "' does not exist";
                return ReadResult::Error;
            }
            if (number <= video_.temporal.last) {
                error = "input '" + path.string() + "' does not exist, but temporalROI.txt " +
                        "scores frames up to " + std::to_string(video_.temporal.last);
                return ReadResult::Error;
            }
            if (isFile(inputPath(number + 1))) {
                error = "input '" + path.string() + "' is missing but '" +
                        inputPath(number + 1).string() + "' exists";
                return ReadResult::Error;
            }
            return ReadResult::End;
        }
        frame = cv::imread(path.string(), cv::IMREAD_COLOR);
        if (frame.empty()) {
            error = "input '" + path.string() + "' cannot be read as an image";
            return ReadResult::Error;
        }
        if (frame.size() != video_.roi.size()) {
            error = "input '" + path.string() + "' is " + sizeText(frame.size()) + ", but '" +
                    video_.roiPath + "' is " + sizeText(video_.roi.size());
            return ReadResult::Error;
        }
        if (truth != nullptr && !readCdnetTruth(video_, number, *truth, error))
            return ReadResult::Error;
        ++next_;
        return ReadResult::Frame;
    }

    bool bringsTruth() const override { return true; }
    long announcedFrames() const override { return announced_; }
    bool scoresFrame(long index) const override { return video_.temporal.contains(index + 1); }

private:
    fs::path inputPath(long number) const {
        return fs::path(video_.dir) / "input" / cdnetInputName(number);
    }

    CdnetVideo video_;
    long announced_ = 0;
    long next_ = 0;
};

} // namespace

bool isCdnetSource(const std::string& source) {
    return source.rfind(kCdnetPrefix, 0) == 0;
}

std::unique_ptr<FrameSource> openCdnetSource(const std::string& dir, std::string& error) {
    CdnetVideo video;
    if (!loadCdnetVideo(dir, video, error))
        return nullptr;
    return std::make_unique<CdnetSource>(std::move(video));
}

bool isWithin(const std::string& path, const std::string& base) {
    std::error_code ec1, ec2;
    const fs::path p = fs::weakly_canonical(fs::path(path), ec1);
    const fs::path b = fs::weakly_canonical(fs::path(base), ec2);
    if (ec1 || ec2)
        return false;
    // A trailing separator leaves an empty last element, which lies in its folder too.
    auto bi = b.begin(), pi = p.begin();
    for (; bi != b.end() && pi != p.end() && *bi == *pi; ++bi, ++pi) {
    }
    return bi == b.end() || (bi->empty() && std::next(bi) == b.end());
}

bool isCdnetVideoFolder(const std::string& dir) {
    return isDirectory(fs::path(dir) / "input") || isFile(fs::path(dir) / "temporalROI.txt");
}

std::string cdnetVideoAround(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::weakly_canonical(fs::path(path), ec);
    if (ec)
        return "";
    if (p.filename().empty())
        p = p.parent_path();
    for (; !p.empty(); p = p.parent_path()) {
        if (isDirectory(p) && isDirectory(p / "input") && isFile(p / "temporalROI.txt"))
            return p.string();
        if (p == p.root_path())
            break;
    }
    return "";
}

bool listDataset(const std::string& root, const std::vector<std::string>& outputs,
                 std::vector<DatasetVideo>& videos, std::vector<std::string>& skipped,
                 std::string& error) {
    const fs::path rootPath(root);
    if (!isDirectory(rootPath)) {
        error = "--dataset '" + root + "': no such folder";
        return false;
    }
    std::vector<DatasetVideo> result;
    std::vector<std::string> notVideos;
    std::string listError;
    for (const fs::path& category : subfolders(rootPath, listError)) {
        if (std::any_of(outputs.begin(), outputs.end(), [&category](const std::string& out) {
                return !out.empty() && isWithin(out, category.string()) &&
                       isWithin(category.string(), out);
            }))
            continue;
        // Only the two levels are read, so a link back up the tree is never followed further.
        for (const fs::path& video : subfolders(category, listError)) {
            const std::string name = category.filename().string() + "/" + video.filename().string();
            if (isCdnetVideoFolder(video.string()))
                result.push_back(
                    {category.filename().string(), video.filename().string(), video.string()});
            else
                notVideos.push_back(name);
        }
        if (!listError.empty())
            break;
    }
    if (!listError.empty()) {
        error = "--dataset " + listError;
        return false;
    }
    if (result.empty()) {
        error = "--dataset '" + root + "': no CATEGORY/VIDEO folders in it";
        return false;
    }
    videos = std::move(result);
    skipped = std::move(notVideos);
    return true;
}

} // namespace bgseg
