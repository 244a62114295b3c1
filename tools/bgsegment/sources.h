// Frame sources: a video file, an image sequence, or a built-in scene with its ground truth.
#pragma once

#include <memory>
#include <string>

#include <opencv2/core.hpp>

namespace bgseg {

inline const std::string kScenePrefix = "scene:";

bool isSceneSource(const std::string& source);
bool isKnownScene(const std::string& name);
std::string knownScenes(); // "still, dynamic"

enum class ReadResult { Frame, End, Error };

class FrameSource {
public:
    virtual ~FrameSource() = default;
    // Reads the next frame: CV_8UC3 (B, G, R) for an input, CV_8UC1 for ground truth. A scene
    // also fills truth when it is not null. End means the source has no more frames; Error
    // comes with a message.
    virtual ReadResult read(cv::Mat& frame, cv::Mat* truth, std::string& error) = 0;
    virtual bool bringsTruth() const { return false; }
    // The number of the first frame in the source's own numbering (a sequence's first file
    // number); 0 for a video file or a scene.
    virtual long firstNumber() const { return 0; }
    // Frames the source announces; -1 when unknown or endless.
    virtual long announcedFrames() const { return -1; }
    // A note for the user once the source has ended (e.g. fewer frames than announced).
    virtual std::string endNote() const { return {}; }
    // False for a frame (0, 1, 2, ... as read) whose truth is not scored at all.
    virtual bool scoresFrame(long) const { return true; }
};

enum class SourceRole { Input, Truth };

// Opens a source given on the command line (already checked by parseArgs). Returns null with a
// message naming the role and the source when it cannot be opened.
std::unique_ptr<FrameSource> openSource(const std::string& source, SourceRole role,
                                        std::string& error);

} // namespace bgseg
