// How the video driver reads the name of its source: a V4L2 device, a network stream, an image
// sequence pattern or a video file. Kept apart from the capture code so that the rules can be
// tested without opening anything.
#pragma once

#include <string>

#include "driver/video/sequence_pattern.h"

namespace video {

enum class Kind { Device, Stream, Sequence, File };

struct SourceName {
    Kind kind = Kind::File;
    std::string path;        // the file or device to open (a file's "%%" already undone)
    int deviceIndex = -1;    // a device given by its number
    SequencePattern pattern; // of a sequence
    std::string problem;     // non-empty when the name cannot name any source (a bad pattern)
};

// A number ("0") is a V4L2 device; rtsp://, http:// and https:// name a network stream; a name
// with '%' is an image sequence, or a file when its only '%' are "%%"; a path under /dev/ is a
// device unless it is a regular file there (/dev/shm/clip.avi); anything else is a video file.
// A name that is not a valid pattern but names an existing regular file as typed is that file.
SourceName parseSourceName(const std::string& name);

} // namespace video
