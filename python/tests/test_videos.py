"""The videos of an export run in a Python process: the same bytes every run,
whatever the process's memory held before."""

import os
import subprocess
import sys

import pytest

from conftest import folder_bytes

# Each run in a process of its own whose memory, as glibc hands it out, is
# filled with another byte (glibc's MALLOC_PERTURB_): a read of memory
# nobody wrote then gives other bytes, as in a long-running Python process.
HEAP_FILLS = ["0", "85", "170"]

EXPORT = "import sys, corner_line_viewers as clv; clv.export(sys.argv[1], sys.argv[2], sys.argv[3], videos=True)"


def videos_of(viewer, video, folder, fill):
    subprocess.run([sys.executable, "-c", EXPORT, viewer, video, str(folder)], check=True,
                   env={**os.environ, "MALLOC_PERTURB_": fill})
    return {name: data for name, data in folder_bytes(folder).items() if name.endswith(".mp4")}


@pytest.mark.parametrize("viewer", ["pelmar", "sudrik"])
def test_the_videos_are_the_same_bytes_whatever_the_memory_held(viewer, scenes, tmp_path):
    runs = {fill: videos_of(viewer, scenes["plain"], tmp_path / f"fill-{fill}", fill) for fill in HEAP_FILLS}
    first = runs[HEAP_FILLS[0]]
    assert first, "no videos written"
    for fill, videos in runs.items():
        assert videos.keys() == first.keys(), fill
        differing = [name for name in first if videos[name] != first[name]]
        assert not differing, f"heap filled with {fill}: {differing}"
