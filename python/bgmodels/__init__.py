"""The program's background models on numpy arrays as cv2 gives them, CDnet's scoring and
synthetic scenes with exact ground truth.

Models: FGD(first_frame, **params) and GaussianMixture(first_frame, **params) learn from a first
frame; createBackgroundSubtractorFGD(**params) and createBackgroundSubtractorGMM(**params) make
models that start on their first apply(), as cv2's subtractors do. Each has apply(image,
fgmask=None, learningRate=-1), getBackgroundImage(), save(path) and load(path).

Scoring: score(mask, groundtruth, roi=None) gives CDnet's measures; bgmodels.cdnet reads CDnet's
video folders and scores a model on one. Scenes: Scene(preset, seed, width, height).

Refusals raise bgmodels.error (a ValueError, and a cv2.error while cv2 is imported); wrong
argument types raise TypeError. Parameter sweeps on a Dask cluster:
python3 -m bgmodels.sweep --help.
"""
from ._bgmodels import (
    FGD,
    GaussianMixture,
    Scene,
    __version__,
    createBackgroundSubtractorFGD,
    createBackgroundSubtractorGMM,
    error,
    score,
)
from . import cdnet

__all__ = [
    "FGD",
    "GaussianMixture",
    "Scene",
    "__version__",
    "cdnet",
    "createBackgroundSubtractorFGD",
    "createBackgroundSubtractorGMM",
    "error",
    "score",
]
