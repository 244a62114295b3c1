# Type stubs of the bgmodels package, for editors and type checkers. The compiled module's
# classes and functions, with the parameters every model takes as keywords.
import os
from typing import Any, Dict, List, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

from . import cdnet as cdnet

__version__: str

Image = npt.NDArray[np.uint8]
Frames = Union[npt.NDArray[np.uint8], Sequence[npt.NDArray[np.uint8]]]
PathLike = Union[str, "os.PathLike[str]"]

class error(ValueError):
    code: int
    err: str
    func: str
    file: str
    line: int
    msg: str

class FGD:
    def __init__(
        self,
        first_frame: npt.NDArray[Any],
        *,
        Lc: int = ...,
        N1c: int = ...,
        N2c: int = ...,
        Lcc: int = ...,
        N1cc: int = ...,
        N2cc: int = ...,
        is_obj_without_holes: int = ...,
        perform_morphing: int = ...,
        alpha1: float = ...,
        alpha2: float = ...,
        alpha3: float = ...,
        delta: float = ...,
        T: float = ...,
        minArea: float = ...,
    ) -> None: ...
    def apply(
        self,
        image: npt.NDArray[Any],
        fgmask: Optional[Image] = None,
        learningRate: float = -1,
    ) -> Image: ...
    def getBackgroundImage(self, backgroundImage: Optional[Image] = None) -> Optional[Image]: ...
    def save(self, path: PathLike) -> None: ...
    def load(self, path: PathLike) -> None: ...
    @property
    def background(self) -> Optional[Image]: ...
    @property
    def foreground(self) -> Optional[Image]: ...
    @property
    def params(self) -> Dict[str, Union[int, float]]: ...
    @property
    def Lc(self) -> int: ...
    @property
    def N1c(self) -> int: ...
    @property
    def N2c(self) -> int: ...
    @property
    def Lcc(self) -> int: ...
    @property
    def N1cc(self) -> int: ...
    @property
    def N2cc(self) -> int: ...
    @property
    def is_obj_without_holes(self) -> int: ...
    @property
    def perform_morphing(self) -> int: ...
    @property
    def alpha1(self) -> float: ...
    @property
    def alpha2(self) -> float: ...
    @property
    def alpha3(self) -> float: ...
    @property
    def delta(self) -> float: ...
    @property
    def T(self) -> float: ...
    @property
    def minArea(self) -> float: ...

class GaussianMixture:
    def __init__(
        self,
        first_frame: npt.NDArray[Any],
        *,
        win_size: int = ...,
        n_gauss: int = ...,
        bg_threshold: float = ...,
        std_threshold: float = ...,
        minArea: float = ...,
        weight_init: float = ...,
        variance_init: float = ...,
    ) -> None: ...
    def apply(
        self,
        image: npt.NDArray[Any],
        fgmask: Optional[Image] = None,
        learningRate: float = -1,
    ) -> Image: ...
    def getBackgroundImage(self, backgroundImage: Optional[Image] = None) -> Optional[Image]: ...
    def save(self, path: PathLike) -> None: ...
    def load(self, path: PathLike) -> None: ...
    @property
    def background(self) -> Optional[Image]: ...
    @property
    def foreground(self) -> Optional[Image]: ...
    @property
    def params(self) -> Dict[str, Union[int, float]]: ...
    @property
    def win_size(self) -> int: ...
    @property
    def n_gauss(self) -> int: ...
    @property
    def bg_threshold(self) -> float: ...
    @property
    def std_threshold(self) -> float: ...
    @property
    def minArea(self) -> float: ...
    @property
    def weight_init(self) -> float: ...
    @property
    def variance_init(self) -> float: ...

def createBackgroundSubtractorFGD(
    *,
    Lc: int = ...,
    N1c: int = ...,
    N2c: int = ...,
    Lcc: int = ...,
    N1cc: int = ...,
    N2cc: int = ...,
    is_obj_without_holes: int = ...,
    perform_morphing: int = ...,
    alpha1: float = ...,
    alpha2: float = ...,
    alpha3: float = ...,
    delta: float = ...,
    T: float = ...,
    minArea: float = ...,
) -> FGD: ...
def createBackgroundSubtractorGMM(
    *,
    win_size: int = ...,
    n_gauss: int = ...,
    bg_threshold: float = ...,
    std_threshold: float = ...,
    minArea: float = ...,
    weight_init: float = ...,
    variance_init: float = ...,
) -> GaussianMixture: ...
def score(
    mask: Frames,
    groundtruth: Frames,
    roi: Union[None, Image, PathLike] = None,
) -> Dict[str, Optional[Union[int, float]]]: ...

class Scene:
    def __init__(
        self, preset: str, seed: int = 1, width: int = 640, height: int = 480
    ) -> None: ...
    def render(self, index: int) -> Tuple[Image, Image]: ...
    def renderBackground(self, index: int) -> Image: ...
    def dynamicBackgroundMask(self) -> Image: ...
    @property
    def name(self) -> str: ...
    @property
    def width(self) -> int: ...
    @property
    def height(self) -> int: ...
    @staticmethod
    def presets() -> List[str]: ...
