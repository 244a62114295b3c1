"""bgmodels.cdnet: CDnet's video folders read as bgsegment reads them, a dataset's videos, and a
model scored on a video with bgsegment's numbers."""
import json
import shutil

import cv2
import numpy as np
import pytest

import bgmodels
from bgmodels import cdnet

COUNTS = ["tp", "fp", "fn", "tn"]


def test_a_video_reads_its_frames_truth_and_regions(cdnet_dataset):
    folder = cdnet_dataset / "baseline" / "street"
    video = cdnet.Video(folder)
    assert (video.category, video.name, video.frames, len(video)) == ("baseline", "street", 24, 24)
    assert video.temporal_roi == (8, 24) and (video.width, video.height) == (96, 72)
    assert video.roi_path == str(folder / "ROI.bmp")
    roi = cv2.imread(str(folder / "ROI.bmp"), cv2.IMREAD_GRAYSCALE)
    assert np.array_equal(video.roi, np.where(roi > 127, 255, 0).astype(np.uint8))
    assert np.array_equal(video.input(3), cv2.imread(str(folder / "input" / "in000003.jpg")))
    assert (video.groundtruth(7) == 85).all(), "outside the temporal region nothing is scored"
    truth = cv2.imread(str(folder / "groundtruth" / "gt000012.png"), cv2.IMREAD_GRAYSCALE)
    assert np.array_equal(video.groundtruth(12), np.where(video.roi == 0, 85, truth))
    assert (video.is_scored(7), video.is_scored(8), video.is_scored(24)) == (False, True, True)
    numbers = [number for number, frame, truth in video]
    assert numbers == list(range(1, 25))
    with pytest.raises(IndexError, match="its frames are 1 to 24"):
        video.input(25)
    assert repr(video) == ("<bgmodels.cdnet.Video baseline/street: 24 frames of 96x72, 8 to 24 "
                           "scored>")


def test_the_videos_of_a_dataset_in_name_order_without_what_is_no_video(cdnet_dataset, tmp_path):
    root = tmp_path / "dataset"
    shutil.copytree(cdnet_dataset, root)
    (root / "results" / "baseline" / "street").mkdir(parents=True)  # results kept beside
    (root / ".hidden" / "x").mkdir(parents=True)
    skipped = []
    found = cdnet.videos(root, skipped)
    assert [f"{v.category}/{v.name}" for v in found] == [
        "baseline/street", "baseline/yard", "dynamicBackground/fountain",
        "dynamicBackground/trees"]
    assert skipped == [str(root / "results" / "baseline")]
    with pytest.raises(bgmodels.error, match="holds no CDnet video"):
        cdnet.videos(tmp_path / "dataset" / "results")
    (root / "baseline" / "half" / "input").mkdir(parents=True)  # a video, half of it
    with pytest.raises(bgmodels.error, match="half/temporalROI.txt' does not exist"):
        cdnet.videos(root)
    with pytest.raises(bgmodels.error, match="no such folder"):
        cdnet.videos(tmp_path / "nowhere")


def test_evaluate_gives_bgsegments_counts_for_each_video(cdnet_dataset, bgsegment):
    lines = bgsegment("--dataset", str(cdnet_dataset), "--method", "fgd,gmm,mog2",
                      "--json").splitlines()
    expected = {(r["category"], r["video"], r["method"]): r
                for r in map(json.loads, lines) if r["scope"] == "video"}
    models = {"fgd": bgmodels.createBackgroundSubtractorFGD,
              "gmm": bgmodels.createBackgroundSubtractorGMM,
              "mog2": cv2.createBackgroundSubtractorMOG2}
    for video in cdnet.videos(cdnet_dataset):
        for method, factory in models.items():
            got = cdnet.evaluate(video, factory())
            want = expected[(video.category, video.name, method)]
            where = f"{video.category}/{video.name} {method}"
            assert {k: got[k] for k in COUNTS} == {k: want[k] for k in COUNTS}, where
            assert (got["frames"], got["scored_frames"]) == (24, 17), where
            assert got["f_measure"] == pytest.approx(want["f_measure"], abs=1e-6), where
            assert got["tp"] > 0, where


def break_video(folder, how):
    if how == "no temporalROI.txt":
        (folder / "temporalROI.txt").unlink()
    elif how == "a bad temporal region":
        (folder / "temporalROI.txt").write_text("20 10\n")
    elif how == "an ROI of 0 and 1":
        cv2.imwrite(str(folder / "ROI.bmp"), np.ones((72, 96), np.uint8))
    elif how == "a gap after the scored frames":
        (folder / "temporalROI.txt").write_text("8 20\n")
        (folder / "input" / "in000022.jpg").unlink()
    elif how == "too few frames":
        for n in range(20, 25):
            (folder / "input" / f"in{n:06d}.jpg").unlink()
    elif how == "a truth of another size":
        cv2.imwrite(str(folder / "groundtruth" / "gt000010.png"), np.zeros((10, 10), np.uint8))


BROKEN = [
    ("no temporalROI.txt", "temporalROI.txt' does not exist"),
    ("a bad temporal region", "temporalROI.txt': frames 20 to 10 are no range"),
    ("an ROI of 0 and 1", "ROI.bmp' selects no pixel (its largest value is 1;"),
    ("a gap after the scored frames", "in000022.jpg' is missing but"),
    ("too few frames", "in000020.jpg' does not exist, but temporalROI.txt scores frames up to 24"),
    ("a truth of another size", "gt000010.png' is 10 x 10, the input is 96 x 72"),
]


@pytest.mark.parametrize("how,words", BROKEN, ids=[b[0] for b in BROKEN])
def test_a_folder_that_cannot_be_scored_is_refused_naming_the_file(
        how, words, cdnet_dataset, tmp_path):
    folder = tmp_path / "street"
    shutil.copytree(cdnet_dataset / "baseline" / "street", folder)
    break_video(folder, how)
    with pytest.raises(bgmodels.error) as caught:
        cdnet.evaluate(folder, bgmodels.createBackgroundSubtractorGMM())
    assert str(folder) in str(caught.value) and words in str(caught.value)
