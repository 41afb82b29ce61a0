"""The batch on a local cluster, and on a scheduler and two workers started
as processes of their own on 127.0.0.1, one of them killed part-way: every
video's folder is the one viewer-export writes, byte for byte, and
summary.csv says what each video gave."""

import os
import shutil
import signal
import socket
import subprocess
import sys
import time
from pathlib import Path

import pytest

from conftest import folder_bytes, make_scene, read_csv, run_export

PYTHON = "/usr/bin/python3"  # Debian's, which the package is built for


def batch(*arguments, timeout=300):
    return subprocess.run([PYTHON, "-m", "corner_line_viewers.batch", *map(str, arguments)], capture_output=True,
                          text=True, timeout=timeout)


@pytest.fixture(scope="module")
def videos(tmp_path_factory):
    """Four videos, two with one stem, and one that is not a video."""
    folder = tmp_path_factory.mktemp("batch-videos")
    (folder / "other").mkdir()
    made = [make_scene(folder / "a.mp4", 160, 120, 11), make_scene(folder / "b.mp4", 98, 66, 9),
            make_scene(folder / "other" / "a.mp4", 128, 96, 7), make_scene(folder / "c.mov", 160, 120, 5)]
    page = folder / "page.mp4"
    page.write_text("<!DOCTYPE html><html><body>404</body></html>\n")
    return made + [str(page)]


def expect_folders_are_the_exports(viewer, videos, out, tmp_path, *options):
    rows = read_csv(out / "summary.csv")
    assert [r["video"] for r in rows] == [os.path.abspath(v) for v in videos]
    for row, video in zip(rows, videos):
        if row["status"] != "ok":
            continue
        reference = run_export(viewer, video, tmp_path / f"reference-{Path(row['folder']).name}", *options)
        assert folder_bytes(row["folder"]) == folder_bytes(reference), row["video"]
    assert not [e for e in os.listdir(out) if e.startswith(".")], "hidden folders left"
    return rows


@pytest.mark.parametrize("viewer", ["pelmar", "sudrik"])
def test_the_batch_on_a_local_cluster(viewer, videos, tmp_path):
    out = tmp_path / "out"
    done = batch(viewer, out, *videos, "--workers", 2)
    assert done.returncode == 1, done.stderr
    assert f"batch: {os.path.abspath(videos[-1])}: viewer-export: cannot read" in done.stderr
    rows = expect_folders_are_the_exports(viewer, videos, out, tmp_path)
    assert [r["status"] for r in rows] == ["ok"] * 4 + ["failed"]
    assert [Path(r["folder"]).name for r in rows[:4]] == ["a", "b", "a-2", "c"]
    assert rows[-1]["error"] == f"viewer-export: cannot read {os.path.abspath(videos[-1])}"
    totals = ["corners", "matched_pairs"] if viewer == "pelmar" else ["edge_pixels", "lines"]
    assert list(rows[0].keys()) == ["video", "folder", "status", "error", "steps", "frames_read", "seconds", *totals]
    for row in rows[:4]:
        steps = read_csv(Path(row["folder"]) / "steps.csv")
        assert int(row["steps"]) == len(steps) > 0
        if viewer == "sudrik":
            assert int(row["frames_read"]) == len(steps)
            assert int(row["edge_pixels"]) == sum(int(s["edge_pixels"]) for s in steps)
            assert int(row["lines"]) == sum(int(s["lines"]) for s in steps)
        else:
            assert int(row["corners"]) == sum(int(s["corners1"]) + int(s["corners2"]) for s in steps)
            assert int(row["matched_pairs"]) == sum(int(s["matches"]) for s in steps)


def test_tables_only_writes_the_tables_of_a_whole_export(videos, tmp_path):
    out = tmp_path / "tables"
    done = batch("sudrik", out, videos[0], videos[1], "--workers", 2, "--tables-only", "--steps", 4)
    assert done.returncode == 0, done.stderr
    for row in read_csv(out / "summary.csv"):
        whole = run_export("sudrik", row["video"], tmp_path / f"whole-{Path(row['folder']).name}", "--steps", "4")
        files = folder_bytes(row["folder"])
        assert not [name for name in files if name.endswith(".png")], "pictures written"
        for name in ("lines.csv", "steps.csv"):
            assert files[name] == (whole / name).read_bytes(), name


def test_usage_errors_and_folders_that_are_there_already(videos, tmp_path):
    assert batch("sudrik").returncode == 2
    assert batch("nope", tmp_path / "x", videos[0]).returncode == 2
    assert batch("sudrik", tmp_path / "x", videos[0], "--steps", 0).returncode == 2
    out = tmp_path / "again"
    assert batch("sudrik", out, videos[0], "--workers", 1).returncode == 0
    refused = batch("sudrik", out, videos[0], "--workers", 1)
    assert refused.returncode == 1 and "holds files already; --force" in refused.stderr
    assert batch("sudrik", out, videos[0], "--workers", 1, "--force").returncode == 0


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start(*command):
    environment = dict(os.environ, DASK_DISTRIBUTED__WORKER__DAEMON="False")
    return subprocess.Popen([PYTHON, "-m", *command], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            env=environment, start_new_session=True)


def test_the_batch_on_a_scheduler_and_two_workers_one_killed_part_way(tmp_path):
    # Videos long enough that the batch is under way when a worker dies.
    videos = [make_scene(tmp_path / f"v{i}.mp4", 320, 240, 60 + 5 * i) for i in range(6)]
    port = free_port()
    address = f"tcp://127.0.0.1:{port}"
    scheduler = start("distributed.cli.dask_scheduler", "--host", "127.0.0.1", "--port", str(port),
                      "--no-dashboard")
    workers = [start("distributed.cli.dask_worker", address, "--nthreads", "1", "--no-nanny", "--no-dashboard",
                     "--host", "127.0.0.1") for _ in range(2)]
    out = tmp_path / "out"
    try:
        run = subprocess.Popen([PYTHON, "-m", "corner_line_viewers.batch", "sudrik", str(out), *videos,
                                "--scheduler", address], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        # Once a first video is finished, one worker dies.
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline and run.poll() is None:
            if out.is_dir() and any(not e.startswith(".") for e in os.listdir(out)):
                break
            time.sleep(0.05)
        os.killpg(workers[0].pid, signal.SIGKILL)
        _, stderr = run.communicate(timeout=300)
        assert run.returncode == 0, stderr
    finally:
        for process in workers[1:] + [scheduler]:
            os.killpg(process.pid, signal.SIGTERM)
        for process in workers + [scheduler]:
            process.wait(timeout=30)
    rows = expect_folders_are_the_exports("sudrik", videos, out, tmp_path)
    assert [r["status"] for r in rows] == ["ok"] * len(videos)
