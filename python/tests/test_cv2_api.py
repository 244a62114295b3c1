"""The models as cv2 users write them: apply's positional order and keywords, fgmask filled in
place, factories that start on their first apply, getBackgroundImage, and save/load of the
parameters in the C++ models' file format."""
import cv2
import numpy as np
import pytest

import bgmodels

FACTORIES = [(bgmodels.createBackgroundSubtractorFGD, bgmodels.FGD),
             (bgmodels.createBackgroundSubtractorGMM, bgmodels.GaussianMixture)]
IDS = ["FGD", "GMM"]


@pytest.fixture(scope="module")
def frames(vtest640):
    """Twelve vtest frames at 160 x 120: small, with people moving."""
    return [cv2.resize(f, (160, 120), interpolation=cv2.INTER_AREA) for f in vtest640[:12]]


@pytest.mark.parametrize("factory,cls", FACTORIES, ids=IDS)
def test_factories_start_on_their_first_apply_like_the_first_frame_constructors(
        factory, cls, vtest640):
    model = factory()
    assert model.getBackgroundImage() is None and model.background is None
    assert model.foreground is None and "starts on its first frame" in repr(model)
    first = model.apply(vtest640[0])
    assert first.shape == (480, 640) and not first.any()
    reference = cls(vtest640[0])
    assert model.params == reference.params
    assert np.array_equal(model.getBackgroundImage(), reference.getBackgroundImage())
    moving = 0
    for f in vtest640[1:8]:
        mask = model.apply(f)
        assert np.array_equal(mask, reference.apply(f))
        moving += np.count_nonzero(mask)
    assert moving > 0
    assert np.array_equal(model.getBackgroundImage(), reference.background)
    assert repr(model) == f"<bgmodels.{cls.__name__} 640x480>"


@pytest.mark.parametrize("size,morphing,min_area", [
    ((768, 576), 1, 15.0), ((640, 480), 1, 15.0), ((320, 240), 0, 3.75),
    ((160, 120), 0, 0.9375)])
def test_the_fgd_factory_scales_the_clean_up_to_the_picture_unless_given(
        size, morphing, min_area, vtest640):
    small = [cv2.resize(f, size, interpolation=cv2.INTER_AREA) for f in vtest640[:6]]
    model = bgmodels.createBackgroundSubtractorFGD()
    model.apply(small[0])
    assert (model.perform_morphing, model.minArea) == (morphing, min_area)
    reference = bgmodels.FGD(small[0], perform_morphing=morphing, minArea=min_area)
    for f in small[1:]:
        assert np.array_equal(model.apply(f), reference.apply(f))
    given = bgmodels.createBackgroundSubtractorFGD(minArea=15)
    given.apply(small[0])
    assert (given.perform_morphing, given.minArea) == (morphing, 15.0)
    assert bgmodels.FGD(small[0]).params["minArea"] == 15.0


def test_apply_in_cv2s_positional_order_and_keywords_gives_the_same_masks(frames):
    calls = {
        "image alone": lambda m, f: m.apply(f),
        "cv2 positional": lambda m, f: m.apply(f, None, 0.5),
        "cv2 keyword": lambda m, f: m.apply(f, learningRate=0.5),
        "keywords only": lambda m, f: m.apply(image=f, fgmask=None, learningRate=0.5),
        "earlier keyword": lambda m, f: m.apply(frame=f, learning_rate=0.5),
        "earlier positional": lambda m, f: m.apply(f, 0.5),
        "numpy rate": lambda m, f: m.apply(f, None, np.float32(0.5)),
    }
    results = {}
    for name, call in calls.items():
        model = bgmodels.FGD(frames[0])
        results[name] = [call(model, f) for f in frames[1:6]]
    default = results.pop("image alone")
    for name, masks in results.items():
        for i, (got, want) in enumerate(zip(masks, results["cv2 positional"]), start=1):
            assert np.array_equal(got, want), f"{name}: mask {i}"
    assert any(not np.array_equal(a, b) for a, b in zip(default, results["cv2 keyword"])), \
        "the learning rate given made no difference"


def test_fgmask_is_filled_in_place_and_returned(frames):
    model, reference = bgmodels.FGD(frames[0]), bgmodels.FGD(frames[0])
    plain = np.empty((120, 160), np.uint8)
    assert model.apply(frames[1], plain) is plain
    assert np.array_equal(plain, reference.apply(frames[1]))
    column = np.empty((120, 160, 1), np.uint8)
    assert model.apply(frames[2], fgmask=column) is column
    assert np.array_equal(column[:, :, 0], reference.apply(frames[2]))
    # Rows of a larger buffer: the mask goes into them, the rest stays as it was.
    wide = np.full((120, 200), 7, np.uint8)
    view = wide[:, 20:180]
    assert model.apply(frames[3], view, -1) is view
    assert np.array_equal(view, reference.apply(frames[3]))
    assert (wide[:, :20] == 7).all() and (wide[:, 180:] == 7).all()
    background = np.empty((120, 160, 3), np.uint8)
    assert model.getBackgroundImage(background) is background
    assert np.array_equal(background, reference.getBackgroundImage())


READ_ONLY = np.zeros((120, 160), np.uint8)
READ_ONLY.setflags(write=False)
BAD_FGMASKS = [
    ("another size", np.zeros((60, 160), np.uint8),
     "fgmask: expected a 120 x 160 uint8 array to fill, got uint8 of shape (60, 160)"),
    ("float", np.zeros((120, 160), np.float32), "got float32 of shape (120, 160)"),
    ("three channels", np.zeros((120, 160, 3), np.uint8), "of shape (120, 160, 3)"),
    ("read-only", READ_ONLY, "fgmask: the array is read-only"),
    ("every second column", np.zeros((120, 320), np.uint8)[:, ::2],
     "fgmask: the array's pixels are not packed in rows"),
]


@pytest.mark.parametrize("fgmask,words", [r[1:] for r in BAD_FGMASKS],
                         ids=[r[0] for r in BAD_FGMASKS])
def test_an_fgmask_that_cannot_be_filled_is_refused_and_the_model_untouched(
        fgmask, words, frames):
    model, reference = bgmodels.FGD(frames[0]), bgmodels.FGD(frames[0])
    with pytest.raises(bgmodels.error) as caught:
        model.apply(frames[1], fgmask)
    assert words in str(caught.value)
    assert np.array_equal(model.apply(frames[1]), reference.apply(frames[1]))


def read_node(path, node_name):
    fs = cv2.FileStorage(str(path), cv2.FILE_STORAGE_READ)
    node = fs.getNode(node_name)
    assert node.isMap(), f"{path} holds nothing under {node_name}"
    values = {key: node.getNode(key).real() for key in node.keys() if key != "name"}
    return node.getNode("name").string(), values


@pytest.mark.parametrize("factory,node,params,suffix", [
    (bgmodels.createBackgroundSubtractorFGD, "bgm_FGDStatModel",
     {"alpha2": 0.01, "T": 0.8, "perform_morphing": 2}, ".yml"),
    (bgmodels.createBackgroundSubtractorGMM, "bgm_GaussianBGModel",
     {"win_size": 50, "n_gauss": 3, "bg_threshold": 0.6}, ".json"),
], ids=IDS)
def test_save_writes_the_models_file_and_load_reads_it_into_another(
        factory, node, params, suffix, frames, tmp_path):
    source = factory(**params)
    source.apply(frames[0])
    path = tmp_path / f"params{suffix}"
    source.save(path)
    name, stored = read_node(path, node)
    assert name == node
    assert stored == pytest.approx(source.params, rel=1e-6)
    target = factory()
    assert target.params != source.params
    target.load(str(path))
    assert target.params == source.params
    target.apply(frames[0])
    for i, f in enumerate(frames[1:], start=1):
        assert np.array_equal(target.apply(f), source.apply(f)), f"mask {i}"
    # A model that has started takes them from its next frame, which starts it over.
    started = factory()
    for f in frames[:4]:
        started.apply(f)
    before = started.getBackgroundImage()
    started.load(path)
    assert started.params == source.params
    assert np.array_equal(started.getBackgroundImage(), before), "changed before its next frame"
    assert not started.apply(frames[4]).any()
    fresh = factory(**source.params)
    fresh.apply(frames[4])
    for f in frames[5:]:
        assert np.array_equal(started.apply(f), fresh.apply(f))


def write(path, text):
    path.write_text(text)
    return path


LOAD_REFUSALS = [
    # (what, the file's text or None for no file, words after the path)
    ("another model's file", "%YAML:1.0\nbgm_GaussianBGModel:\n   name: bgm_GaussianBGModel\n"
     "   win_size: 50\n", "holds the parameters of gmm, not of fgd"),
    ("a value out of range", "%YAML:1.0\nbgm_FGDStatModel:\n   perform_morphing: 1000\n",
     "perform_morphing must be in 0..100, got 1000"),
    ("an unknown field", "%YAML:1.0\nbgm_FGDStatModel:\n   alpha: 0.1\n",
     "fgd has no parameter 'alpha'"),
    ("a broken rule", "%YAML:1.0\nbgm_FGDStatModel:\n   N1c: 30\n",
     "N1c (30) must not exceed N2c (25)"),
    ("no parameter file", "just some words\n", "not a parameter file"),
    ("no file", None, "cannot be opened"),
]


@pytest.mark.parametrize("text,words", [r[1:] for r in LOAD_REFUSALS],
                         ids=[r[0] for r in LOAD_REFUSALS])
def test_load_refuses_naming_the_file_and_keeps_the_model(text, words, frames, tmp_path):
    path = tmp_path / "params.yml"
    if text is not None:
        path.write_text(text)
    model = bgmodels.FGD(frames[0], alpha2=0.01)
    reference = bgmodels.FGD(frames[0], alpha2=0.01)
    before = model.params
    with pytest.raises(bgmodels.error) as caught:
        model.load(path)
    assert f"'{path}'" in str(caught.value) and words in str(caught.value)
    assert model.params == before
    for f in frames[1:4]:
        assert np.array_equal(model.apply(f), reference.apply(f))


def test_save_and_load_take_paths_only(frames, tmp_path):
    model = bgmodels.createBackgroundSubtractorFGD()
    with pytest.raises(TypeError, match="FGD.save\\(\\): the path must be a str"):
        model.save(b"params.yml")
    with pytest.raises(TypeError):
        model.load(3)
    with pytest.raises(bgmodels.error, match="cannot be written"):
        model.save(tmp_path / "no such folder" / "params.yml")


def test_a_saved_file_is_what_bgsegment_takes_with_params(frames, bgsegment, tmp_path):
    params = tmp_path / "fgd.yml"
    bgmodels.createBackgroundSubtractorFGD(alpha2=0.01, T=0.8, minArea=4).save(params)
    for number, frame in enumerate(frames):
        cv2.imwrite(str(tmp_path / f"in{number:04d}.png"), frame)
    bgsegment("--input", str(tmp_path / "in%04d.png"), "--method", "fgd", "--params",
              str(params), "--output", str(tmp_path / "masks"))
    model = bgmodels.createBackgroundSubtractorFGD()
    model.load(params)
    model.apply(frames[0])
    for number, frame in enumerate(frames[1:], start=1):
        expected = cv2.imread(str(tmp_path / "masks" / "fgd" / f"{number:04d}.png"),
                              cv2.IMREAD_UNCHANGED)
        assert np.array_equal(model.apply(frame), expected), f"mask {number}"
