"""score() and Scene: bgsegment's measures on its own scene, CDnet's labels, and the refusals."""
import json

import cv2
import numpy as np
import pytest

import bgmodels

MEASURES = ["recall", "specificity", "fpr", "fnr", "pwc", "precision", "f_measure"]


def test_scores_on_a_scene_equal_bgsegments(bgsegment):
    frames, skip = 60, 10
    lines = bgsegment("--input", "scene:dynamic", "--frames", str(frames), "--skip", str(skip),
                      "--method", "fgd,gmm", "--json").splitlines()
    expected = {r["method"]: r for r in map(json.loads, lines)}
    scene = bgmodels.Scene("dynamic", 1)
    rendered = [scene.render(i) for i in range(frames)]
    for cls, method in [(bgmodels.FGD, "fgd"), (bgmodels.GaussianMixture, "gmm")]:
        model = cls(rendered[0][0])
        masks = [model.apply(frame) for frame, _ in rendered[1:]]
        got = bgmodels.score(masks[skip - 1:], [truth for _, truth in rendered[skip:]])
        assert got["frames"] == frames - skip
        assert got["tp"] > 0 and got["tn"] > 0
        for key in MEASURES:
            assert got[key] == pytest.approx(expected[method][key], abs=1e-6), (method, key)


def one_row(values):
    return np.array([values], np.uint8)


def test_cdnet_labels_and_the_127_boundary():
    truth = one_row([0, 50, 85, 170, 255, 255, 0, 50])
    mask = one_row([128, 127, 255, 255, 255, 127, 0, 200])
    got = bgmodels.score(mask, truth)
    assert (got["tp"], got["fp"], got["fn"], got["tn"]) == (1, 2, 1, 2)
    assert got["recall"] == 0.5 and got["precision"] == pytest.approx(1 / 3)
    assert got["pwc"] == pytest.approx(50.0) and got["specificity"] == 0.5
    assert got["f_measure"] == pytest.approx(0.4)


@pytest.mark.parametrize("truth,mask,missing,zero", [
    # nothing to find and nothing found: recall, fnr, precision and F have no value
    ([0, 0, 50], [0, 0, 0], {"recall", "fnr", "precision", "f_measure"}, set()),
    # every pixel not scored: no measure has a value
    ([85, 170], [255, 0], set(MEASURES), set()),
    # precision and recall both 0: F is 0, not missing
    ([255, 0], [0, 255], set(), {"recall", "precision", "f_measure", "specificity"}),
])
def test_measures_without_a_denominator_are_none(truth, mask, missing, zero):
    got = bgmodels.score(one_row(mask), one_row(truth))
    assert {k for k in MEASURES if got[k] is None} == missing
    assert {k for k in MEASURES if got[k] == 0} >= zero


def test_h_x_w_x_1_is_one_frame_and_a_stack_of_them_many():
    rng = np.random.default_rng(3)
    truths = np.array([0, 255], np.uint8)[rng.integers(0, 2, (2, 24, 32))]
    masks = rng.integers(0, 256, (2, 24, 32)).astype(np.uint8)
    one = bgmodels.score(masks[0], truths[0])
    assert one["frames"] == 1
    assert bgmodels.score(masks[0][:, :, None], truths[0]) == one
    assert bgmodels.score([masks[0][:, :, None]], truths[0][None]) == one
    both = bgmodels.score(masks[..., None], truths[..., None])
    assert both == bgmodels.score(masks, truths) and both["frames"] == 2


def test_the_roi_scores_the_pixels_above_127_as_cdnet_does(tmp_path):
    truth = np.array([[255, 255, 0, 0, 255, 0]], np.uint8)
    mask = np.array([[255, 0, 255, 0, 255, 255]], np.uint8)
    roi = np.array([[255, 128, 127, 0, 200, 30]], np.uint8)  # scores pixels 0, 1 and 4
    got = bgmodels.score(mask, truth, roi)
    assert (got["tp"], got["fp"], got["fn"], got["tn"]) == (2, 0, 1, 0)
    assert bgmodels.score(mask, truth, roi[:, :, None]) == got
    assert bgmodels.score(mask, truth)["fp"] == 2, "without an roi every pixel counts"
    # A picture on disk, as CDnet's ROI.bmp: the same rule, read as grey.
    cv2.imwrite(str(tmp_path / "ROI.bmp"), cv2.cvtColor(roi, cv2.COLOR_GRAY2BGR))
    assert bgmodels.score(mask, truth, tmp_path / "ROI.bmp") == got
    assert bgmodels.score([mask, mask], [truth, truth], str(tmp_path / "ROI.bmp"))["tp"] == 4


@pytest.mark.parametrize("picture,largest", [
    (np.full((4, 6), 100, np.uint8), 100),            # stored as 0/100
    (np.full((4, 6, 3), (0, 0, 255), np.uint8), 76),  # red on black reads grey 76
])
def test_an_roi_file_that_selects_nothing_is_refused_naming_it(tmp_path, picture, largest):
    path = tmp_path / "ROI.bmp"
    cv2.imwrite(str(path), picture)
    with pytest.raises(bgmodels.error) as caught:
        bgmodels.score(MASK, TRUTH, path)
    assert str(caught.value).startswith(
        f"roi '{path}' selects no pixel (its largest value is {largest};")
    cv2.imwrite(str(path), np.full((5, 6), 255, np.uint8))
    with pytest.raises(bgmodels.error, match=f"roi '{path}' is 6 x 5 but mask is 6 x 4"):
        bgmodels.score(MASK, TRUTH, path)


def test_one_frame_a_stack_a_list_and_a_crop_count_alike():
    rng = np.random.default_rng(7)
    labels = np.array([0, 50, 85, 170, 255], np.uint8)
    truths = labels[rng.integers(0, 5, (3, 24, 32))]
    masks = rng.integers(0, 256, (3, 24, 32)).astype(np.uint8)
    per_frame = [bgmodels.score(m, t) for m, t in zip(masks, truths)]
    totals = {k: sum(s[k] for s in per_frame) for k in ("tp", "fp", "fn", "tn")}
    for masks_form, truths_form in [(masks, truths), (list(masks), tuple(truths)),
                                    (list(masks), truths)]:
        got = bgmodels.score(masks_form, truths_form)
        assert got["frames"] == 3 and {k: got[k] for k in totals} == totals
    wide_mask = np.pad(masks[0], 4)[4:-4, 4:-4]
    wide_truth = np.asfortranarray(truths[0])
    assert bgmodels.score(wide_mask, wide_truth) == per_frame[0]


MASK = np.zeros((4, 6), np.uint8)
TRUTH = np.zeros((4, 6), np.uint8)
BAD_TRUTH = TRUTH.copy()
BAD_TRUTH[1, 2] = 3

SCORE_REFUSALS = [
    ("sizes differ", lambda: bgmodels.score(MASK, TRUTH[:3]),
     "mask is 6 x 4 but groundtruth is 6 x 3"),
    ("bool mask", lambda: bgmodels.score(MASK > 0, TRUTH), "mask: expected uint8 values"),
    ("float truth", lambda: bgmodels.score(MASK, TRUTH.astype(np.float32)),
     "groundtruth: expected uint8 values"),
    ("colour mask", lambda: bgmodels.score(np.zeros((4, 6, 3), np.uint8), TRUTH),
     "mask: shape (4, 6, 3) has 3 channels, a colour image; masks and ground truth have one"),
    ("colour truth in a list", lambda: bgmodels.score([MASK], [np.zeros((4, 6, 4), np.uint8)]),
     "groundtruth frame 0: shape (4, 6, 4) has 4 channels"),
    ("stack of colour masks", lambda: bgmodels.score(np.zeros((2, 4, 6, 3), np.uint8), TRUTH),
     "mask: shape (2, 4, 6, 3) has 3 channels"),
    ("roi of another size", lambda: bgmodels.score(MASK, TRUTH, np.full((3, 6), 255, np.uint8)),
     "roi is 6 x 3 but mask is 6 x 4"),
    ("roi of 0 and 1", lambda: bgmodels.score(MASK, TRUTH, np.ones((4, 6), np.uint8)),
     "roi selects no pixel (its largest value is 1; CDnet's ROIs are 0 and 255"),
    ("float roi", lambda: bgmodels.score(MASK, TRUTH, np.ones((4, 6), np.float32)),
     "roi: expected uint8 values"),
    ("roi not a file", lambda: bgmodels.score(MASK, TRUTH, "/nonexistent/ROI.bmp"),
     "roi '/nonexistent/ROI.bmp' is no file"),
    ("not a label", lambda: bgmodels.score(MASK, BAD_TRUTH),
     "groundtruth: value 3 at (2, 1) is not a label (0, 50, 85, 170 or 255)"),
    ("not a label in a list", lambda: bgmodels.score([MASK, MASK], [TRUTH, BAD_TRUTH]),
     "groundtruth frame 1: value 3"),
    ("counts differ", lambda: bgmodels.score([MASK, MASK], [TRUTH]),
     "mask has 2 frames, groundtruth 1"),
    ("four dimensions", lambda: bgmodels.score(np.zeros((1, 1, 4, 6), np.uint8), TRUTH),
     "got shape (1, 1, 4, 6)"),
]


@pytest.mark.parametrize("call,words", [r[1:] for r in SCORE_REFUSALS],
                         ids=[r[0] for r in SCORE_REFUSALS])
def test_score_refusals_name_the_problem(call, words):
    with pytest.raises(bgmodels.error, match=None) as caught:
        call()
    assert words in str(caught.value)


@pytest.mark.parametrize("mask,truth", [([MASK, "x"], [TRUTH, TRUTH]), (None, TRUTH)])
def test_score_of_something_else_than_arrays_is_a_type_error(mask, truth):
    with pytest.raises(TypeError):
        bgmodels.score(mask, truth)


def test_scenes_are_deterministic_from_their_seed_and_sized_on_request():
    assert bgmodels.Scene.presets() == ["still", "dynamic"]
    a, b, c = (bgmodels.Scene("still", seed) for seed in (3, 3, 4))
    frame, truth = a.render(5)
    assert frame.shape == (480, 640, 3) and truth.shape == (480, 640)
    assert frame.dtype == truth.dtype == np.uint8
    assert np.array_equal(frame, b.render(5)[0]) and np.array_equal(truth, b.render(5)[1])
    assert not np.array_equal(frame, c.render(5)[0])
    assert set(np.unique(truth)) <= {0, 170, 255} and truth.any()
    background = a.renderBackground(5)
    assert np.array_equal(background[truth == 0], frame[truth == 0])
    small = bgmodels.Scene("dynamic", width=160, height=120)
    assert (small.name, small.width, small.height) == ("dynamic", 160, 120)
    positional = bgmodels.Scene("dynamic", 1, 160, 120)
    assert np.array_equal(positional.render(7)[0], small.render(7)[0])
    assert small.render(0)[0].shape == (120, 160, 3)
    assert small.dynamicBackgroundMask().any() and not a.dynamicBackgroundMask().any()
