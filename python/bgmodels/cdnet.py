"""CDnet 2014's video folders: a video's frames, ground truth and regions, a dataset's videos, and
a model scored on a video as bgsegment scores it.

A video folder holds input/in%06d.jpg and groundtruth/gt%06d.png, both numbered from 1,
temporalROI.txt (the first and the last frame that are scored) and ROI.bmp or ROI.jpg (the pixels
that are scored: above 127). A dataset holds CATEGORY/VIDEO folders.

    import bgmodels
    video = bgmodels.cdnet.Video("dataset/baseline/highway")
    result = bgmodels.cdnet.evaluate(video, bgmodels.createBackgroundSubtractorFGD())
    print(result["f_measure"])

The folders are read as bgsegment reads them (the same library, the same checks and messages):
a folder that cannot be scored raises bgmodels.error naming the file.
"""
import os

from . import _bgmodels

__all__ = ["Video", "videos", "evaluate"]

COUNTS = ("tp", "fp", "fn", "tn")
MEASURES = ("recall", "specificity", "fpr", "fnr", "pwc", "precision", "f_measure")


class Video:
    """Video(path): one CDnet video folder.

    Reading it checks what scoring needs: temporalROI.txt (two frame numbers, 1 <= first <=
    last), the ROI (ROI.bmp, else ROI.jpg; one that selects no pixel is refused) and the input
    frames, which run from in000001.jpg without a gap up to at least the temporal region's last
    frame. Anything else raises bgmodels.error naming the file.

    Frames are numbered from 1, as CDnet numbers them. Iterating gives (number, frame, truth)
    for every input frame.
    """

    def __init__(self, path):
        self.path = os.fspath(path)
        self._video = _bgmodels._CdnetVideo(self.path)

    @property
    def name(self):
        """The video's folder name ("highway")."""
        return os.path.basename(os.path.normpath(self.path))

    @property
    def category(self):
        """The name of the folder that holds it ("baseline")."""
        return os.path.basename(os.path.dirname(os.path.normpath(os.path.abspath(self.path))))

    @property
    def temporal_roi(self):
        """(first, last): the frames scored, from temporalROI.txt."""
        return self._video.first, self._video.last

    @property
    def roi(self):
        """The pixels scored: H x W uint8, 255 where a pixel is scored and 0 where not."""
        return self._video.roi

    @property
    def roi_path(self):
        """The ROI picture that was read (ROI.bmp or ROI.jpg)."""
        return self._video.roi_path

    @property
    def frames(self):
        """How many input frames the folder holds."""
        return self._video.frames

    @property
    def width(self):
        """Frame width in pixels."""
        return self._video.width

    @property
    def height(self):
        """Frame height in pixels."""
        return self._video.height

    def __len__(self):
        return self._video.frames

    def input(self, number):
        """input(number) -> frame: input/in%06d.jpg as an H x W x 3 uint8 array (B, G, R)."""
        return self._video.input(number)

    def groundtruth(self, number):
        """groundtruth(number) -> truth, as it is scored: groundtruth/gt%06d.png with every
        pixel outside the ROI set to 85 (not scored); all 85 outside the temporal region, where
        no file is read."""
        return self._video.groundtruth(number)

    def is_scored(self, number):
        """True when frame number lies in the temporal region."""
        return self._video.first <= number <= self._video.last

    def __iter__(self):
        for number in range(1, self._video.frames + 1):
            yield number, self.input(number), self.groundtruth(number)

    def __repr__(self):
        first, last = self.temporal_roi
        return (f"<bgmodels.cdnet.Video {self.category}/{self.name}: {self.frames} frames of "
                f"{self.width}x{self.height}, {first} to {last} scored>")


def _is_video(path):
    # As bgsegment lists a dataset: a folder with either is a video (one that lacks the other
    # is refused, naming what is missing); one with neither is something else.
    return os.path.isdir(os.path.join(path, "input")) or os.path.isfile(
        os.path.join(path, "temporalROI.txt"))


def _folders(path):
    with os.scandir(path) as entries:
        return sorted(e.path for e in entries if not e.name.startswith(".") and e.is_dir())


def videos(root, skipped=None):
    """videos(root, skipped=None) -> list of Video

    Every CATEGORY/VIDEO folder under the dataset root, categories and videos in name order.
    Names that start with '.' are passed over, and so is a folder that is no CDnet video (it
    has neither input/ nor temporalROI.txt), such as a results folder kept beside the
    categories; when skipped is a list, their paths are appended to it. Raises bgmodels.error
    when root is no folder, holds no video, or a video cannot be scored.
    """
    root = os.fspath(root)
    if not os.path.isdir(root):
        raise _bgmodels.error(f"dataset '{root}': no such folder")
    found = []
    for category in _folders(root):
        for folder in _folders(category):
            if _is_video(folder):
                found.append(Video(folder))
            elif skipped is not None:
                skipped.append(folder)
    if not found:
        raise _bgmodels.error(f"dataset '{root}' holds no CDnet video (CATEGORY/VIDEO folders "
                              "with input/ and temporalROI.txt in them)")
    return found


def evaluate(video, model):
    """evaluate(video, model) -> dict

    Runs model over every input frame of video (a Video or a folder's path) and scores its masks
    as bgsegment scores a CDnet video: the first frame starts the model and is not scored, later
    frames are scored where they lie in the temporal region, against the ground truth masked by
    the ROI. model is anything with apply(image) -> mask: a bgmodels factory's model or one of
    cv2's subtractors.

    Keys: frames (read), scored_frames, tp, fp, fn, tn and the measures of score().
    """
    if not isinstance(video, Video):
        video = Video(video)
    counts = dict.fromkeys(COUNTS, 0)
    scored = 0
    for number in range(1, video.frames + 1):
        mask = model.apply(video.input(number))
        if number == 1 or not video.is_scored(number):
            continue
        frame_counts = _bgmodels.score(mask, video.groundtruth(number))
        for key in COUNTS:
            counts[key] += frame_counts[key]
        scored += 1
    result = {"frames": video.frames, "scored_frames": scored, **counts}
    result.update(_bgmodels._measures(*(counts[key] for key in COUNTS)))
    return result
