"""Shared fixtures: the vtest clip as cv2 reads it, and the bgsegment program of this build."""
import os
import pathlib
import subprocess
import sys

import cv2
import pytest

import bgmodels

VTEST = os.environ.get("BGR_VTEST_PATH", "/usr/share/doc/opencv-doc/examples/data/vtest.avi")


def build_dir():
    """The build tree: BGR_BUILD_DIR, else the one the imported package lies in
    (BUILD/python/bgmodels/__init__.py)."""
    if "BGR_BUILD_DIR" in os.environ:
        return pathlib.Path(os.environ["BGR_BUILD_DIR"])
    return pathlib.Path(bgmodels.__file__).resolve().parents[2]


def read_clip(path, count):
    """The first `count` frames of a clip, read the way a user would."""
    cap = cv2.VideoCapture(path)
    frames = []
    while len(frames) < count:
        ok, frame = cap.read()
        if not ok:
            break
        frames.append(frame)
    cap.release()
    return frames


@pytest.fixture(scope="session")
def vtest():
    """The first 40 frames of the vtest clip (768 x 576, B, G, R)."""
    frames = read_clip(VTEST, 40)
    assert len(frames) == 40, f"cannot read 40 frames of {VTEST} (opencv-doc)"
    return frames


@pytest.fixture(scope="session")
def vtest640(vtest):
    """The same frames at 640 x 480, the program's picture size."""
    return [cv2.resize(f, (640, 480), interpolation=cv2.INTER_AREA) for f in vtest]


@pytest.fixture(scope="session")
def bgsegment():
    """Runs this build's bgsegment with the given arguments; returns its standard output."""
    exe = pathlib.Path(os.environ.get("BGSEGMENT", build_dir() / "tools" / "bgsegment"))
    assert exe.is_file(), f"bgsegment not built at {exe}"

    def run(*args):
        done = subprocess.run([str(exe), "--quiet", *args], capture_output=True, text=True,
                              timeout=240)
        assert done.returncode == 0, f"bgsegment {' '.join(args)}: {done.stderr}"
        return done.stdout

    return run


SCENE_DATASET = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "scene-dataset"


def make_dataset(root, frames=24, first=8, width=96, height=72):
    """A small dataset in CDnet's layout rendered from the built-in scenes (two categories of
    two videos: baseline/street, baseline/yard, dynamicBackground/fountain and .../trees)."""
    subprocess.run([sys.executable, str(SCENE_DATASET), str(root), "--frames", str(frames),
                    "--first", str(first), "--width", str(width), "--height", str(height)],
                   check=True, capture_output=True)
    return root


@pytest.fixture(scope="session")
def cdnet_dataset(tmp_path_factory):
    """The small dataset, made once: 24 frames of 96 x 72 per video, frames 8 to 24 scored."""
    return make_dataset(tmp_path_factory.mktemp("dataset"))
