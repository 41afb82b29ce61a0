"""What the package's tests share: the programs of the build, the small videos
the tests make for themselves, the export of a video by viewer-export, and
its files read back with decoders of their own (Pillow for PNG, csv)."""

import csv
import os
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

# The programs of the build, named by the test run (CTest sets them).
VIEWER_EXPORT = os.environ.get("VIEWER_EXPORT", "build/viewer-export")
MAKE_SCENE = os.environ.get("MAKE_SCENE", "build/make_scene")

# Scenes of the project's own: moving boards, stripes and a polygon. One of a
# width that is a multiple of 4, one that is not (its rows have alignment
# bytes in the viewers' images).
SCENES = {"plain": (160, 120, 13), "odd": (98, 66, 9)}


# Which way each measure is better, as the viewers' homes say: a run's worst
# step for it lies the other way.
MEASURES_BETTER = {
    "pelmar": {"tracked": "higher", "repeatability": "higher", "match_precision": "higher", "coverage": "higher"},
    "sudrik": {"stable": "higher", "distinct": "higher", "edge_support": "higher", "edge_density": "lower"},
}


def make_scene(path, width, height, frames):
    subprocess.run([MAKE_SCENE, str(path), str(width), str(height), str(frames)], check=True,
                   stdout=subprocess.DEVNULL)
    return str(path)


@pytest.fixture(scope="session")
def scenes(tmp_path_factory):
    folder = tmp_path_factory.mktemp("scenes")
    return {name: make_scene(folder / f"{name}.mp4", *size) for name, size in SCENES.items()}


@pytest.fixture(scope="session")
def long_scene(tmp_path_factory):
    """A video whose steps take a while: for stopping and interrupting."""
    return make_scene(tmp_path_factory.mktemp("long") / "long.mp4", 1280, 720, 60)


@pytest.fixture(scope="session")
def slow_scene(tmp_path_factory):
    """A video of 4K frames: a step of the corner viewer takes a good part of
    a second, far longer than a look for Ctrl-C."""
    return make_scene(tmp_path_factory.mktemp("slow") / "slow.mp4", 3840, 2160, 27)


def run_export(viewer, video, folder, *options):
    """viewer-export's own run; returns the folder."""
    subprocess.run([VIEWER_EXPORT, viewer, str(video), str(folder), *options], check=True)
    return Path(folder)


def read_csv(path):
    with open(path, newline="") as rows:
        return list(csv.DictReader(rows))


def read_png(path):
    """The picture as the viewers hold it: (H, W) gray or (H, W, 3) blue-green-red."""
    pixels = np.asarray(Image.open(path))
    return pixels[:, :, ::-1] if pixels.ndim == 3 else pixels


def folder_bytes(folder):
    """Every file of a folder, by name, with its bytes."""
    return {p.name: p.read_bytes() for p in sorted(Path(folder).iterdir()) if p.is_file()}


@pytest.fixture(scope="session")
def short_videos(tmp_path_factory):
    """Videos too short for the corner viewer's first pair, and one just
    long enough: 1, 2 and 3 frames, and a still image opened as a video."""
    folder = tmp_path_factory.mktemp("short")
    videos = {f"{n} frames": make_scene(folder / f"frames{n}.mp4", 160, 120, n) for n in (1, 2, 3)}
    still = folder / "still.png"
    Image.fromarray(np.random.default_rng(1).integers(0, 256, (120, 160, 3), dtype=np.uint8)).save(still)
    videos["still image"] = str(still)
    return videos


def run_python(code, *args, timeout=120, env=None):
    """code run by this Python in a process of its own, with this package
    (and env added to its environment): for what may crash or hang the
    process, or changes it for good."""
    return subprocess.run([sys.executable, "-c", code, *map(str, args)], capture_output=True, text=True,
                          timeout=timeout, env={**os.environ, **(env or {})})
