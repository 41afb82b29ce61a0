"""The export within a memory budget: the same files whatever the budget, a
1080p export with its videos peaking within its budget, the budget's words
checked, and the batch's words for a task whose worker ran out of memory."""

import os
import subprocess
import time

import pytest

import corner_line_viewers as clv
from corner_line_viewers.batch import cluster, task
from conftest import VIEWER_EXPORT, folder_bytes, make_scene

MiB = 2**20
GiB = 2**30




@pytest.mark.parametrize("viewer", ["pelmar", "sudrik"])
@pytest.mark.parametrize("memory", [1, "1K", "300M"])
def test_a_small_budget_writes_the_same_files_as_none(viewer, memory, scenes, tmp_path):
    for scene in ("plain", "odd"):
        free = clv.export(viewer, scenes[scene], tmp_path / f"free-{scene}", videos=True)
        held = clv.export(viewer, scenes[scene], tmp_path / f"held-{scene}", videos=True, memory=memory)
        assert free["status"] == held["status"] == 0, (scene, free["error"], held["error"])
        assert held["steps"] == free["steps"] > 0, scene
        held_files = folder_bytes(tmp_path / f"held-{scene}")
        assert held_files == folder_bytes(tmp_path / f"free-{scene}"), scene
        assert any(name.endswith(".png") for name in held_files), scene


@pytest.fixture(scope="module")
def clip_1080p(tmp_path_factory):
    """Ten pairs, forty frames: enough for every part of the budget to fill."""
    return make_scene(tmp_path_factory.mktemp("hd") / "hd.mp4", 1920, 1080, 40)


@pytest.mark.parametrize("viewer", ["pelmar", "sudrik"])
def test_a_1080p_export_with_its_videos_peaks_within_a_budget_of_1g(viewer, clip_1080p, tmp_path):
    # viewer-export's own process, its peak resident memory as the kernel
    # counted it when it ended: the encoders' memory is part of the budget.
    with open(tmp_path / "err.txt", "w") as err:
        run = subprocess.Popen([VIEWER_EXPORT, viewer, clip_1080p, str(tmp_path / "out"), "--video", "--memory", "1G"],
                               stdout=subprocess.DEVNULL, stderr=err)
        _, status, usage = os.wait4(run.pid, 0)
        run.returncode = os.waitstatus_to_exitcode(status)
    assert run.returncode == 0, (tmp_path / "err.txt").read_text()
    peak = usage.ru_maxrss * 1024  # kilobytes
    assert peak <= GiB, f"{viewer} peaked at {peak // MiB} MiB under a budget of 1 GiB"


@pytest.mark.parametrize("memory, refused", [
    (0, ValueError), (-5, ValueError), ("0", ValueError), ("abc", ValueError), ("1.5X", ValueError), ("", ValueError),
    (1.5, TypeError), (True, TypeError), ([1], TypeError),
])
def test_a_budget_that_is_no_size_is_refused_before_anything_is_written(memory, refused, scenes, tmp_path):
    with pytest.raises(refused, match="memory must be"):
        clv.export("sudrik", scenes["plain"], tmp_path / "out", memory=memory)
    assert not (tmp_path / "out").exists()


def hold_memory(megabytes):
    """A task that takes more than its worker may hold, and keeps it."""
    held = bytearray(b"x") * (megabytes * MiB)  # written, so every page is resident
    time.sleep(30)
    return len(held)


@pytest.fixture(scope="module")
def small_worker():
    """A local cluster of one worker of 300 MiB, whose tasks are not retried
    on another worker once it dies."""
    import dask
    from distributed import Client, LocalCluster

    with dask.config.set({"distributed.scheduler.allowed-failures": 0}):
        with LocalCluster(n_workers=1, threads_per_worker=1, processes=True, memory_limit="300MiB",
                          dashboard_address=None, host="127.0.0.1") as cluster, Client(cluster) as client:
            yield client


def test_each_task_is_given_its_share_of_its_workers_memory(small_worker):
    assert small_worker.submit(task.worker_memory).result(timeout=60) == int(300 * MiB * task.EXPORT_SHARE_OF_WORKER)
    assert task.worker_memory() is None  # not in a worker: the process's own budget


def test_a_task_whose_worker_runs_out_of_memory_says_so(small_worker):
    failed = small_worker.submit(hold_memory, 600, pure=False)
    with pytest.raises(Exception) as died:
        failed.result(timeout=60)
    limits = cluster.memory_limits(small_worker)
    assert cluster.task_failure(died.value, "/videos/clip.mp4", limits) == \
        "worker ran out of memory (limit 300.0 MiB) while exporting /videos/clip.mp4"
    # A worker of no known limit, and a failure of another kind, keep the
    # scheduler's words.
    assert cluster.task_failure(died.value, "clip.mp4", {}).startswith("worker ran out of memory (limit 300.0 MiB)")
    other = ValueError("no such thing")
    assert cluster.task_failure(other, "clip.mp4", limits) == "the task failed: no such thing"
