# Types of corner_line_viewers, for editors and type checkers.

from dataclasses import dataclass
from typing import Callable, Dict, Iterator, Optional, Tuple, Union
from os import PathLike

import numpy as np
import numpy.typing as npt

__version__: str
VOTE_THRESHOLD: int
HARRIS_THRESHOLD: float
VOTE_TABLE_SHAPE: Tuple[int, int]
MOST_THREADS: int

_Path = Union[str, bytes, PathLike]

@dataclass
class PelmarStep:
    step: int
    frames: Tuple[int, int]
    windows: Dict[str, np.ndarray]
    corners1: npt.NDArray[np.float32]
    corners2: npt.NDArray[np.float32]
    matches: np.ndarray
    measures: Dict[str, float]
    def __repr__(self) -> str: ...
    def _repr_html_(self) -> str: ...

@dataclass
class SudrikStep:
    step: int
    frame: int
    windows: Dict[str, npt.NDArray[np.uint8]]
    votes: npt.NDArray[np.int32]
    lines: np.ndarray
    edge_pixels: int
    measures: Dict[str, float]
    def __repr__(self) -> str: ...
    def _repr_html_(self) -> str: ...

class _Steps(Iterator):
    def __iter__(self) -> "_Steps": ...
    def __next__(self): ...
    def close(self) -> None: ...
    def __enter__(self) -> "_Steps": ...
    def __exit__(self, *exception: object) -> bool: ...

class _PelmarSteps(_Steps, Iterator[PelmarStep]):
    def __next__(self) -> PelmarStep: ...

class _SudrikSteps(_Steps, Iterator[SudrikStep]):
    def __next__(self) -> SudrikStep: ...

# The settings, keyword-only, as pelmar/pair_settings.h and
# sudrik/line_settings.h name them (a test holds these to the tables).
def pelmar_steps(video: _Path, steps: Optional[int] = ..., start: int = ..., *, quality_level: float = ...,
                 min_distance: float = ..., block_size: int = ..., use_harris: bool = ..., detector_k: float = ..., max_corners: int = ...,
                 carry_bound: bool = ..., harris_block_size: int = ..., harris_aperture: int = ...,
                 harris_k: float = ..., harris_threshold: float = ..., patch_size: int = ...,
                 match_tolerance: int = ...) -> _PelmarSteps: ...
def sudrik_steps(video: _Path, steps: Optional[int] = ..., start: int = ..., *, canny_low: float = ...,
                 canny_high: float = ..., canny_aperture: int = ..., l2_gradient: bool = ..., vote_threshold: int = ...,
                 angles: int = ...) -> _SudrikSteps: ...

class Video:
    def sudrik_step(self, step: int, **settings: Union[int, float, bool]) -> SudrikStep: ...
    def pelmar_step(self, step: int, **settings: Union[int, float, bool]) -> PelmarStep: ...
    def frames(self) -> int: ...
    def close(self) -> None: ...
    def __enter__(self) -> "Video": ...
    def __exit__(self, *exception: object) -> bool: ...

def open(path: _Path) -> Video: ...
def pelmar_settings() -> Dict[str, Union[int, float, bool]]: ...
def sudrik_settings() -> Dict[str, Union[int, float, bool]]: ...
def hough_votes(edges: Union[npt.NDArray[np.uint8], npt.NDArray[np.bool_]], angles: int = ...) -> npt.NDArray[np.int32]: ...
def paint_lines(frame: npt.NDArray[np.uint8], votes: npt.NDArray[np.int32],
                vote_threshold: int = ...) -> npt.NDArray[np.uint8]: ...
class ExportError(OSError):
    status: int
    summary: dict
    def __init__(self, message: str, status: int, summary: dict) -> None: ...

# Either viewer's settings, as its steps take them.
def export(viewer: str, video: _Path, folder: _Path, steps: Optional[int] = ..., videos: bool = ...,
           force: bool = ..., tables_only: bool = ..., progress: Optional[Callable[[int], object]] = ...,
           memory: Union[int, str, None] = ..., measures: bool = ..., start: int = ...,
           **settings: Union[int, float, bool]) -> dict: ...
def set_threads(threads: int) -> None: ...
