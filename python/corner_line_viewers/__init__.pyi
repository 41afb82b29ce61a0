# Types of corner_line_viewers, for editors and type checkers.

from dataclasses import dataclass
from typing import Dict, Iterator, Optional, Tuple, Union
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

@dataclass
class SudrikStep:
    step: int
    frame: int
    windows: Dict[str, npt.NDArray[np.uint8]]
    votes: npt.NDArray[np.int32]
    lines: np.ndarray
    edge_pixels: int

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

def pelmar_steps(video: _Path, steps: Optional[int] = ...) -> _PelmarSteps: ...
def sudrik_steps(video: _Path, steps: Optional[int] = ...) -> _SudrikSteps: ...
def hough_votes(edges: npt.NDArray[np.uint8]) -> npt.NDArray[np.int32]: ...
def paint_lines(frame: npt.NDArray[np.uint8], votes: npt.NDArray[np.int32]) -> npt.NDArray[np.uint8]: ...
def export(viewer: str, video: _Path, folder: _Path, steps: Optional[int] = ..., videos: bool = ...,
           force: bool = ..., tables_only: bool = ...) -> dict: ...
def set_threads(threads: int) -> None: ...
