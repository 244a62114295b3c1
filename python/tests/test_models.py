"""The models from Python: the same masks as bgsegment, every refusal, any array layout, threads,
a cv2 loop, and frames that cannot be copied."""
import math
import os
import subprocess
import sys
import threading

import cv2
import numpy as np
import pytest

import bgmodels

from conftest import VTEST, read_clip

MODELS = [bgmodels.FGD, bgmodels.GaussianMixture]


def run_model(cls, frames, **params):
    model = cls(frames[0], **params)
    return model, [model.apply(f) for f in frames[1:]]


def test_masks_equal_bgsegments_bit_for_bit_on_vtest(vtest, bgsegment, tmp_path):
    bgsegment("--input", VTEST, "--frames", str(len(vtest)), "--method", "fgd,gmm",
              "--output", str(tmp_path))
    for cls, method in [(bgmodels.FGD, "fgd"), (bgmodels.GaussianMixture, "gmm")]:
        _, masks = run_model(cls, vtest)
        with_foreground = 0
        for index, mask in enumerate(masks, start=1):
            expected = cv2.imread(str(tmp_path / method / f"{index:04d}.png"),
                                  cv2.IMREAD_UNCHANGED)
            assert expected is not None, f"{method}: bgsegment wrote no mask {index}"
            assert mask.shape == expected.shape and mask.dtype == np.uint8
            diff = np.argwhere(mask != expected)
            assert diff.size == 0, (f"{method} frame {index}: {len(diff)} pixels differ, "
                                    f"first at (y, x) = {tuple(diff[0])}")
            with_foreground += np.count_nonzero(mask) > 0
        assert with_foreground >= len(masks) // 2, f"{method}: too few masks show anything"


@pytest.mark.parametrize("exact", [False, True], ids=["size rule", "exact parameters"])
def test_fgd_at_320_x_240_equals_bgsegments_with_and_without_the_size_rule(
        exact, vtest, bgsegment, tmp_path):
    frames = [cv2.resize(f, (320, 240), interpolation=cv2.INTER_AREA) for f in vtest[:24]]
    for number, frame in enumerate(frames):
        cv2.imwrite(str(tmp_path / f"in{number:04d}.png"), frame)
    out = tmp_path / "masks"
    bgsegment("--input", str(tmp_path / "in%04d.png"), "--method", "fgd", "--output", str(out),
              *(["--exact-params"] if exact else []))
    if exact:
        model = bgmodels.FGD(frames[0])
    else:
        model = bgmodels.createBackgroundSubtractorFGD()
        assert not model.apply(frames[0]).any()
    for number, frame in enumerate(frames[1:], start=1):
        expected = cv2.imread(str(out / "fgd" / f"{number:04d}.png"), cv2.IMREAD_UNCHANGED)
        assert expected is not None, f"bgsegment wrote no mask {number}"
        assert np.array_equal(model.apply(frame), expected), f"mask {number}"
    assert model.params["minArea"] == (15.0 if exact else 3.75)


def test_masks_are_binary_arrays_of_the_frame_size_and_fresh_each_call(vtest640):
    model = bgmodels.FGD(vtest640[0])
    first = model.apply(vtest640[1])
    kept = first.copy()
    second = model.apply(vtest640[2])
    assert first.shape == (480, 640) and first.dtype == np.uint8 and first.flags.c_contiguous
    assert set(np.unique(second)) <= {0, 255}
    assert np.array_equal(first, kept), "a later apply changed an earlier mask"
    assert np.array_equal(model.foreground, second)
    background = model.background
    assert background.shape == (480, 640, 3) and background.dtype == np.uint8
    assert np.array_equal(background, model.getBackgroundImage())


@pytest.mark.parametrize("cls", MODELS, ids=lambda c: c.__name__)
def test_learning_rate_zero_freezes_and_one_relearns(cls, vtest640):
    model = cls(vtest640[0])
    for f in vtest640[1:6]:
        model.apply(f)
    before = model.background
    model.apply(vtest640[6], learning_rate=0)
    assert np.array_equal(model.background, before), "learning_rate=0 changed the background"
    mask = model.apply(vtest640[7], 1)
    assert np.array_equal(model.background, vtest640[7])
    assert not mask.any(), "a relearnt model still reports foreground"


def test_parameters_are_keywords_with_the_programs_defaults_and_read_only(vtest640):
    fgd = bgmodels.FGD(vtest640[0])
    assert fgd.params == {"Lc": 128, "N1c": 15, "N2c": 25, "Lcc": 64, "N1cc": 25, "N2cc": 40,
                          "is_obj_without_holes": 1, "perform_morphing": 1, "alpha1": 0.2,
                          "alpha2": 0.015, "alpha3": 0.2, "delta": 2.0, "T": 0.9,
                          "minArea": 15.0}
    gmm = bgmodels.GaussianMixture(vtest640[0], n_gauss=3, bg_threshold=0.8)
    assert (gmm.win_size, gmm.n_gauss, gmm.bg_threshold, gmm.variance_init) == (2, 3, 0.8, 30.0)
    with pytest.raises(AttributeError):
        fgd.Lc = 64
    # A value passed reaches the model: no object covers a billion pixels.
    _, default_masks = run_model(bgmodels.FGD, vtest640[:10])
    _, none_kept = run_model(bgmodels.FGD, vtest640[:10], minArea=1e9)
    assert any(m.any() for m in default_masks) and not any(m.any() for m in none_kept)


FRAME = np.full((48, 64, 3), 100, np.uint8)
GREY = np.zeros((48, 64), np.uint8)

REFUSALS = [
    # (what, call, words the message must hold)
    ("grey first frame", lambda: bgmodels.FGD(GREY),
     "FGD: frame must be 8-bit 3-channel (CV_8UC3), got CV_8UC1"),
    ("float frame", lambda: bgmodels.FGD(FRAME.astype(np.float32)), "got CV_32FC3"),
    ("four channels", lambda: bgmodels.GaussianMixture(np.zeros((48, 64, 4), np.uint8)),
     "Gaussian mixture: frame must be 8-bit 3-channel (CV_8UC3), got CV_8UC4"),
    ("empty frame", lambda: bgmodels.FGD(np.zeros((0, 64, 3), np.uint8)), "FGD: frame is empty"),
    ("bool frame", lambda: bgmodels.FGD(FRAME > 0), "numpy dtype bool has no OpenCV counterpart"),
    ("int64 frame", lambda: bgmodels.FGD(FRAME.astype(np.int64)), "dtype int64"),
    ("one dimension", lambda: bgmodels.FGD(np.zeros(10, np.uint8)),
     "expected an H x W or H x W x C array, got shape (10,)"),
    ("four dimensions", lambda: bgmodels.FGD(np.zeros((2, 2, 2, 3), np.uint8)),
     "got shape (2, 2, 2, 3)"),
    ("Lc 0", lambda: bgmodels.FGD(FRAME, Lc=0), "fgd: Lc must be in 1..256, got 0"),
    ("N1c above N2c", lambda: bgmodels.FGD(FRAME, N1c=30), "N1c (30) must not exceed N2c (25)"),
    ("alpha1 0", lambda: bgmodels.FGD(FRAME, alpha1=0), "alpha1 must be in (0, 1], got 0"),
    ("T nan", lambda: bgmodels.FGD(FRAME, T=math.nan), "T must be positive and finite"),
    ("perform_morphing 10**9", lambda: bgmodels.FGD(FRAME, perform_morphing=10**9),
     "fgd: perform_morphing must be in 0..100, got 1000000000"),
    ("n_gauss 17", lambda: bgmodels.GaussianMixture(FRAME, n_gauss=17),
     "gmm: n_gauss must be in 1..16, got 17"),
    ("win_size 0", lambda: bgmodels.GaussianMixture(FRAME, win_size=0),
     "win_size must be at least 1, got 0"),
    ("bg_threshold 1.5", lambda: bgmodels.createBackgroundSubtractorGMM(bg_threshold=1.5),
     "bg_threshold must be in (0, 1], got 1.5"),
    ("other size", lambda: bgmodels.FGD(FRAME).apply(np.zeros((24, 32, 3), np.uint8)),
     "FGD: frame size 32x24 differs from the model's 64x48"),
    ("grey later frame", lambda: bgmodels.GaussianMixture(FRAME).apply(GREY),
     "got CV_8UC1"),
    ("FGD rate 2", lambda: bgmodels.FGD(FRAME).apply(FRAME, 2), "learningRate must be at most 1"),
    ("FGD rate nan", lambda: bgmodels.FGD(FRAME).apply(FRAME, math.nan), "got nan"),
    ("GMM rate 1.5", lambda: bgmodels.GaussianMixture(FRAME).apply(FRAME, 1.5),
     "learningRate must be negative, 0 or in (0, 1], got 1.5"),
    ("unknown scene", lambda: bgmodels.Scene("nowhere"),
     'unknown scene preset "nowhere"; the presets are still, dynamic'),
    ("negative scene frame", lambda: bgmodels.Scene("still", width=64, height=48).render(-1),
     "frame index must be 0 or more, got -1"),
]


@pytest.mark.parametrize("call,words", [r[1:] for r in REFUSALS], ids=[r[0] for r in REFUSALS])
def test_refusals_raise_value_error_and_cv2_error_with_the_message(call, words):
    with pytest.raises(bgmodels.error) as caught:
        call()
    assert isinstance(caught.value, ValueError) and isinstance(caught.value, cv2.error)
    assert words in str(caught.value)


TYPE_ERRORS = [
    ("float for an int", lambda: bgmodels.FGD(FRAME, Lc=1.5),
     "FGD(): argument 'Lc' is required to be an integer, got float"),
    ("text for a float", lambda: bgmodels.createBackgroundSubtractorFGD(alpha1="0.1"),
     "createBackgroundSubtractorFGD(): argument 'alpha1' can not be treated as a float, got str"),
    ("int beyond C", lambda: bgmodels.GaussianMixture(FRAME, win_size=2**40),
     "argument 'win_size' 1099511627776 does not fit a C int"),
    ("unknown keyword", lambda: bgmodels.FGD(FRAME, lc=128),
     "'lc' is an invalid keyword argument for FGD(); its parameters are Lc, N1c, N2c,"),
    ("unknown factory keyword", lambda: bgmodels.createBackgroundSubtractorGMM(history=5),
     "'history' is an invalid keyword argument for createBackgroundSubtractorGMM()"),
    ("factory positional", lambda: bgmodels.createBackgroundSubtractorFGD(128),
     "createBackgroundSubtractorFGD() takes no positional arguments"),
    ("no array", lambda: bgmodels.FGD(None),
     "Argument 'first_frame' must be a numpy array, got NoneType"),
    ("no first frame", lambda: bgmodels.FGD(alpha1=0.1),
     "FGD() missing required argument 'first_frame' (pos 1)"),
    ("apply without image", lambda: bgmodels.FGD(FRAME).apply(),
     "FGD.apply() missing required argument 'image' (pos 1)"),
    ("apply with four", lambda: bgmodels.FGD(FRAME).apply(FRAME, None, 0.1, 1),
     "FGD.apply() takes at most 3 arguments (4 given)"),
    ("apply unknown keyword", lambda: bgmodels.GaussianMixture(FRAME).apply(FRAME, rate=0.1),
     "'rate' is an invalid keyword argument for GaussianMixture.apply()"),
    ("rate twice", lambda: bgmodels.FGD(FRAME).apply(FRAME, None, 0.1, learning_rate=0.2),
     "FGD.apply() got multiple values for argument 'learningRate'"),
    ("text rate", lambda: bgmodels.FGD(FRAME).apply(FRAME, learningRate="fast"),
     "Argument 'learningRate' can not be treated as a double, got str"),
    ("list for fgmask", lambda: bgmodels.FGD(FRAME).apply(FRAME, [0]),
     "Argument 'fgmask' must be a numpy array or None, got list"),
    ("list for image", lambda: bgmodels.createBackgroundSubtractorFGD().apply([FRAME]),
     "Argument 'image' must be a numpy array, got list"),
]


@pytest.mark.parametrize("call,words", [r[1:] for r in TYPE_ERRORS],
                         ids=[r[0] for r in TYPE_ERRORS])
def test_wrong_arguments_raise_type_error_in_cv2s_words(call, words):
    with pytest.raises(TypeError) as caught:
        call()
    assert words in str(caught.value)


def test_a_refused_frame_leaves_the_model_as_it_was(vtest640):
    model, reference = bgmodels.FGD(vtest640[0]), bgmodels.FGD(vtest640[0])
    for f in vtest640[1:4]:
        with pytest.raises(ValueError):
            model.apply(f[:240])
        assert np.array_equal(model.apply(f), reference.apply(f))


def test_without_cv2_loaded_refusals_are_plain_value_errors():
    code = ("import sys, numpy, bgmodels\n"
            "try:\n"
            "    bgmodels.FGD(numpy.zeros((2, 2), numpy.uint8))\n"
            "except ValueError as e:\n"
            "    print([c.__name__ for c in type(e).__mro__], 'cv2' in sys.modules, e)\n")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         check=True).stdout
    assert out.startswith("['error', 'ValueError', 'Exception', 'BaseException', 'object'] "
                          "False FGD: frame must be 8-bit 3-channel")


def layouts(frame):
    """Views of frame in every layout cv2 and numpy hand out, each with its C-ordered copy."""
    wide = cv2.resize(frame, (frame.shape[1] * 2, frame.shape[0] * 2),
                      interpolation=cv2.INTER_NEAREST)
    padded = cv2.copyMakeBorder(frame, 8, 8, 16, 16, cv2.BORDER_REFLECT)
    readonly = frame.copy()
    readonly.setflags(write=False)
    return {
        "crop of a larger frame": padded[8:-8, 16:-16],
        "every second pixel": wide[::2, ::2],
        "Fortran order": np.asfortranarray(frame),
        "upside down and mirrored": frame[::-1, ::-1],
        "channels reversed": frame[:, :, ::-1],
        "read-only": readonly,
    }


@pytest.mark.parametrize("cls", MODELS, ids=lambda c: c.__name__)
def test_non_contiguous_frames_give_the_masks_of_their_contiguous_copies(cls, vtest640):
    frames = [cv2.resize(f, (160, 120), interpolation=cv2.INTER_AREA) for f in vtest640[:8]]
    names = layouts(frames[0]).keys()
    for name in names:
        views = [layouts(f)[name] for f in frames]
        copies = [np.ascontiguousarray(v) for v in views]
        assert not views[0].flags.c_contiguous or name == "read-only"
        model, masks = run_model(cls, views)
        reference, expected = run_model(cls, copies)
        for i, (got, want) in enumerate(zip(masks, expected), start=1):
            assert np.array_equal(got, want), f"{name}: mask {i} differs"
        assert np.array_equal(model.background, reference.background), name
        assert all(np.array_equal(v, c) for v, c in zip(views, copies)), f"{name}: input changed"


def test_models_in_threads_give_the_masks_they_give_alone(vtest640):
    frames = vtest640[:16]
    kinds = [bgmodels.FGD, bgmodels.GaussianMixture, bgmodels.FGD, bgmodels.GaussianMixture]
    alone = [run_model(cls, frames)[1] for cls in kinds[:2]]
    results = [None] * len(kinds)

    def work(slot):
        results[slot] = run_model(kinds[slot], frames)[1]

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(kinds))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for slot, masks in enumerate(results):
        assert masks is not None, f"thread {slot} failed"
        for i, (got, want) in enumerate(zip(masks, alone[slot % 2]), start=1):
            assert np.array_equal(got, want), f"thread {slot} ({kinds[slot].__name__}) mask {i}"


def test_one_model_shared_by_threads_takes_turns(vtest640):
    model = bgmodels.FGD(vtest640[0])
    errors = []

    def work(offset):
        try:
            for f in vtest640[1 + offset:16:2]:
                mask = model.apply(f)
                assert set(np.unique(mask)) <= {0, 255}
                assert model.background.shape == (480, 640, 3)
        except Exception as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors


def test_a_video_capture_loop_as_a_user_writes_it():
    cap = cv2.VideoCapture(VTEST)
    ok, frame = cap.read()
    assert ok
    fgd = bgmodels.FGD(frame)
    mog2 = cv2.createBackgroundSubtractorMOG2()
    mog2.apply(frame)
    kernel = cv2.getStructuringElement(cv2.MORPH_ELLIPSE, (3, 3))
    found = 0
    for _ in range(30):
        ok, frame = cap.read()
        if not ok:
            break
        mask = fgd.apply(frame)
        both = cv2.bitwise_and(mask, mog2.apply(frame))
        opened = cv2.morphologyEx(mask, cv2.MORPH_OPEN, kernel)
        contours, _ = cv2.findContours(opened, cv2.RETR_EXTERNAL, cv2.CHAIN_APPROX_SIMPLE)
        found += len(contours)
        grey = cv2.cvtColor(fgd.background, cv2.COLOR_BGR2GRAY)
        assert grey.shape == mask.shape == both.shape == frame.shape[:2]
        assert cv2.countNonZero(both) <= cv2.countNonZero(mask)
    cap.release()
    assert found > 0, "no object found in 30 frames of vtest"
    assert read_clip(VTEST, 1)[0].shape == (576, 768, 3)


# Frames that must be copied (every pixel the same element: a broadcast view) but cannot be,
# under an address-space limit: 112 GiB as reported, and 1.2 GiB, just beyond the limit. Run in
# a process of its own, which a crash would end with a signal.
OUT_OF_MEMORY = """
import os, resource, sys
import numpy as np, bgmodels

def vm_size():
    with open("/proc/self/status") as status:
        line = next(l for l in status if l.startswith("VmSize:"))
    return int(line.split()[1]) * 1024

frame = np.zeros((48, 64, 3), np.uint8)
frame[10:30, 20:40] = 220
model, reference = bgmodels.FGD(np.zeros_like(frame)), bgmodels.FGD(np.zeros_like(frame))
gmm = bgmodels.createBackgroundSubtractorGMM()
resource.setrlimit(resource.RLIMIT_AS, (vm_size() + (512 << 20), resource.RLIM_INFINITY))
for shape in [(200000, 200000, 3), (20000, 20000, 3)]:
    huge = np.broadcast_to(np.zeros((), np.uint8), shape)
    for name, call in [("FGD", lambda: bgmodels.FGD(huge)), ("apply", lambda: model.apply(huge)),
                       ("factory's apply", lambda: gmm.apply(huge)),
                       ("score", lambda: bgmodels.score(huge[..., 0], huge[..., 0]))]:
        try:
            call()
            print(name, shape, "no error")
        except MemoryError:
            print(name, shape, "MemoryError")
mask = model.apply(frame)
print("untouched", np.array_equal(mask, reference.apply(frame)), mask.any(),
      gmm.getBackgroundImage() is None)
"""


def test_a_frame_copy_that_cannot_be_allocated_raises_memory_error(tmp_path):
    env = dict(os.environ)
    # Under the sanitizers an allocation that fails returns null, as the C library's does.
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":allocator_may_return_null=1"
    done = subprocess.run([sys.executable, "-c", OUT_OF_MEMORY], capture_output=True, text=True,
                          env=env, cwd=tmp_path, timeout=120)
    assert done.returncode == 0, f"status {done.returncode}: {done.stderr[-2000:]}"
    lines = done.stdout.splitlines()
    assert lines[:-1] == [f"{name} {shape} MemoryError"
                          for shape in [(200000, 200000, 3), (20000, 20000, 3)]
                          for name in ["FGD", "apply", "factory's apply", "score"]]
    assert lines[-1] == "untouched True True True"
