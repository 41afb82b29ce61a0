"""The batch on a local cluster, and on a scheduler and two workers started
as processes of their own on 127.0.0.1, one of them killed part-way: every
video's folder is the one viewer-export writes, byte for byte, and
summary.csv says what each video gave; with --set and --sweep, a folder a
combination of settings, each the export with those settings and a link
back, and the page comparing them: the per-step figure, and with
--measures each measure's medians, quartiles and worst steps against the
settings as every folder's measures.csv gives them, and the ranking."""

import csv
import itertools
import json
import os
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import time
from pathlib import Path
from urllib.parse import unquote

import pytest

from batch_page import Page, axes_of, expected_scale, measured, points_of, value_axis
from conftest import MEASURES_BETTER, folder_bytes, make_scene, read_csv, run_export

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
    assert done.stderr.splitlines() == [f"batch: {os.path.abspath(videos[-1])}: export: cannot read "
                                        f"{os.path.abspath(videos[-1])}", f"4 ok, 1 failed: see {out}/summary.csv",
                                        f"xdg-open {out}/index.html"]
    rows = expect_folders_are_the_exports(viewer, videos, out, tmp_path)
    assert [r["status"] for r in rows] == ["ok"] * 4 + ["failed"]
    assert [Path(r["folder"]).name for r in rows[:4]] == ["a", "b", "a-2", "c"]
    assert rows[-1]["error"] == f"export: cannot read {os.path.abspath(videos[-1])}"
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


USAGE_ERRORS = [  # the arguments, and the error line's end
    (["sudrik"], "the following arguments are required: OUTDIR, VIDEO"),
    (["nope", "x", "v.mp4"], "argument viewer: invalid choice: 'nope'"),
    (["sudrik", "x", "v.mp4", "--steps", "0"], "--steps takes a whole number of at least 1"),
    (["sudrik", "x", "v.mp4", "--from", "0"], "--from takes a whole number of at least 1"),
    (["sudrik", "x", "v.mp4", "--force", "--resume"],
     "--force writes over an earlier batch and --resume goes on with it: give one of them"),
]


@pytest.mark.parametrize("arguments, line", USAGE_ERRORS)
def test_a_usage_error_is_status_2_and_says_what_is_wrong(arguments, line, tmp_path):
    done = subprocess.run([PYTHON, "-m", "corner_line_viewers.batch", *arguments], capture_output=True, text=True,
                          timeout=60, cwd=tmp_path)
    assert done.returncode == 2 and line in done.stderr.splitlines()[-1], done.stderr
    assert os.listdir(tmp_path) == []


def earlier_batch(out):
    """What a batch left in out, by name under it, with its bytes."""
    return {str(p.relative_to(out)): p.read_bytes() for p in sorted(out.rglob("*")) if p.is_file()}


def test_an_earlier_batch_is_kept_whole_unless_forced(videos, tmp_path):
    """A batch into an OUTDIR holding an earlier one's summary and page, or
    a folder it would write, is refused before it writes anything, the
    earlier summary, page and exports left as they were, whichever videos
    it was given."""
    out = tmp_path / "again"
    assert batch("sudrik", out, videos[0], "--workers", 1, "--steps", 2).returncode == 0
    before = earlier_batch(out)
    for given in ([videos[0]], [videos[1]], [videos[1], videos[0]]):
        refused = batch("sudrik", out, *given, "--workers", 1)
        assert refused.returncode == 2, refused.stderr
        assert refused.stderr == (f"batch: {out} holds summary.csv already; --force writes over it, --resume keeps "
                                  f"the exports done and runs the others\n"), given
        assert earlier_batch(out) == before and sorted(os.listdir(out)) == ["a", "index.html", "summary.csv"], given
    for name in ("summary.csv", "index.html"):  # the video's folder alone, with a sweep its combination's
        (out / name).unlink()
    assert "holds a already;" in batch("sudrik", out, videos[0], "--workers", 1).stderr
    os.rename(out / "a", tmp_path / "a")
    (out / "a" / "canny_low-5").mkdir(parents=True)
    refused = batch("sudrik", out, videos[0], "--workers", 1, "--sweep", "canny_low=40,5")
    assert refused.returncode == 2 and "holds a/canny_low-5 already;" in refused.stderr, refused.stderr
    assert sorted(os.listdir(out)) == ["a"] and os.listdir(out / "a") == ["canny_low-5"]
    assert batch("sudrik", out, videos[0], "--workers", 1, "--force").returncode == 0


def test_resume_keeps_the_exports_done_and_runs_the_others(videos, tmp_path):
    """--resume over a batch whose one export failed and another lost a
    file: the whole one is kept as it was (its row, its files), the others
    run, one more video joins, and the summary and page hold every row, this
    run's in the order given, then the earlier one not asked for again. The
    batch ends with the command that opens its page, one shell word."""
    out = tmp_path / "it's out"
    a, b, other_a, c, page = videos[0], videos[1], videos[2], videos[3], videos[4]
    first = batch("sudrik", out, a, c, page, other_a, "--workers", 2, "--steps", 3)
    assert first.returncode == 1, first.stderr
    earlier = {r["video"]: r for r in read_csv(out / "summary.csv")}
    kept = [(out / name / "steps.csv").stat().st_ino for name in ("a", "a-2")]
    (out / "c" / "video-0002.png").unlink()
    # The second a.mp4 given first keeps its folder, a-2.
    done = batch("sudrik", out, b, other_a, a, c, "--workers", 2, "--steps", 3, "--resume")
    assert done.returncode == 0, done.stderr
    lines = done.stderr.splitlines()
    assert lines[0] == "batch: 2 of 4 videos done before, skipped", lines
    assert lines[-2] == f"4 ok, 0 failed: see {out}/summary.csv", lines
    assert shlex.split(lines[-1]) == ["xdg-open", f"{out}/index.html"], lines
    rows = read_csv(out / "summary.csv")
    assert [r["video"] for r in rows] == [os.path.abspath(v) for v in (b, other_a, a, c, page)]
    assert [r["status"] for r in rows] == ["ok", "ok", "ok", "ok", "failed"]
    assert [rows[n] for n in (1, 2, 4)] == [earlier[os.path.abspath(v)] for v in (other_a, a, page)]
    assert [Path(r["folder"]).name for r in rows[:4]] == ["b", "a-2", "a", "c"]
    assert [(out / name / "steps.csv").stat().st_ino for name in ("a", "a-2")] == kept, "an export done made again"
    for row in rows[:4]:
        reference = run_export("sudrik", row["video"], tmp_path / f"reference-{Path(row['folder']).name}", "--steps",
                               "3")
        assert folder_bytes(row["folder"]) == folder_bytes(reference), row["video"]
    shown = Page((out / "index.html").read_text(encoding="utf-8")).sections[0]["tables"][0]["rows"]
    assert [row["cells"][0]["text"] for row in shown if row["cells"]] == [r["video"] for r in rows]
    # Measured, other settings, or as many steps from another first step, are another export.
    for n, options in enumerate([["--steps", "3", "--measures"], ["--steps", "3", "--set", "canny_low=40"],
                                 ["--steps", "3", "--from", "2"]]):
        again = batch("sudrik", out, a, "--workers", 1, "--resume", *options)
        assert again.returncode == 0 and again.stderr.startswith("batch: 0 of 1 videos done before"), again.stderr
        assert folder_bytes(out / "a") == folder_bytes(run_export("sudrik", a, tmp_path / f"again-{n}", *options))
    assert [r["video"] for r in read_csv(out / "summary.csv")] == [os.path.abspath(v) for v in (a, b, other_a, c, page)]


def test_resume_with_a_sweep_keeps_each_combination_done(videos, tmp_path):
    out = tmp_path / "out"
    assert batch("sudrik", out, videos[1], "--workers", 2, "--steps", 2, "--sweep", "canny_low=5,40").returncode == 0
    earlier = read_csv(out / "summary.csv")
    done = batch("sudrik", out, videos[1], "--workers", 2, "--steps", 2, "--sweep", "canny_low=40,20,5", "--resume")
    assert done.returncode == 0, done.stderr
    assert done.stderr.startswith("batch: 2 of 3 exports done before, skipped\n"), done.stderr
    rows = read_csv(out / "summary.csv")
    assert [r["canny_low"] for r in rows] == ["40", "20", "5"]
    assert [rows[0], rows[2]] == [earlier[1], earlier[0]]
    assert sorted(os.listdir(out / "b")) == ["canny_low-20", "canny_low-40", "canny_low-5"]


def test_resume_reads_back_only_a_summary_of_this_batchs_own(videos, tmp_path):
    out = tmp_path / "out"
    out.mkdir()
    (tmp_path / "victim.csv").write_text("video,folder,status\n")
    (out / "summary.csv").symlink_to(tmp_path / "victim.csv")
    refused = batch("sudrik", out, videos[1], "--workers", 1, "--resume")
    assert refused.returncode == 2 and refused.stderr.startswith(f"batch: cannot resume from {out}/summary.csv: "), \
        refused.stderr
    (out / "summary.csv").unlink()
    assert batch("pelmar", out, videos[1], "--workers", 1, "--steps", 1).returncode == 0
    refused = batch("sudrik", out, videos[1], "--workers", 1, "--resume")
    assert refused.returncode == 2, refused.stderr
    assert refused.stderr == (f"batch: cannot resume from {out}/summary.csv: its columns are not this batch's "
                              f"(video,folder,status,error,steps,frames_read,seconds,edge_pixels,lines); --force "
                              f"writes over it\n")


def test_a_first_step_past_a_videos_last_is_its_row_and_the_others_go_on(videos, tmp_path):
    out = tmp_path / "out"
    done = batch("sudrik", out, videos[0], videos[3], "--workers", 2, "--from", 8)
    assert done.returncode == 1, done.stderr
    rows = read_csv(out / "summary.csv")
    short = os.path.abspath(videos[3])
    assert [(r["status"], r["error"]) for r in rows] == [
        ("ok", ""), ("failed", f"export: {short} has 5 steps; start=8 starts past its end")]
    assert folder_bytes(rows[0]["folder"]) == folder_bytes(run_export("sudrik", videos[0], tmp_path / "ref", "--from",
                                                                      "8"))
    assert sorted(os.listdir(out)) == ["a", "index.html", "summary.csv"]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start(scratch, *command):
    environment = dict(os.environ, DASK_DISTRIBUTED__WORKER__DAEMON="False", DASK_TEMPORARY_DIRECTORY=str(scratch))
    return subprocess.Popen([PYTHON, "-m", *command], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            env=environment, start_new_session=True)


def stop(process):
    # A dask worker asked to stop on a loaded machine has been seen to take over 30 s to wind down: after a
    # grace period it is killed, since how dask winds down is not what this test checks.
    if process.poll() is None:
        os.killpg(process.pid, signal.SIGTERM)
        try:
            process.wait(timeout=15)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
    process.wait()


def test_the_batch_on_a_scheduler_and_two_workers_one_killed_part_way(tmp_path):
    # Videos long enough that the batch is under way when a worker dies.
    videos = [make_scene(tmp_path / f"v{i}.mp4", 320, 240, 60 + 5 * i) for i in range(6)]
    port = free_port()
    address = f"tcp://127.0.0.1:{port}"
    scheduler = start(tmp_path, "distributed.cli.dask_scheduler", "--host", "127.0.0.1", "--port", str(port),
                      "--no-dashboard")
    workers = [start(tmp_path, "distributed.cli.dask_worker", address, "--nthreads", "1", "--no-nanny", "--no-dashboard",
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
        # Dask's warning that it runs a lost task again may come; its news below that does not.
        assert stderr.splitlines()[-2:] == [f"{len(videos)} ok, 0 failed: see {out}/summary.csv",
                                            f"xdg-open {out}/index.html"], stderr
        assert " - INFO - " not in stderr, stderr
    finally:
        # The workers go before their scheduler, so none is left asking for it.
        for process in workers + [scheduler]:
            stop(process)
    rows = expect_folders_are_the_exports("sudrik", videos, out, tmp_path)
    assert [r["status"] for r in rows] == ["ok"] * len(videos)


# The user's own in a folder the batch writes into: files, hidden files (one
# named as a partial file of no export's), hidden folders holding files.
USERS_OWN = {"notes.txt": "mine\n", ".hidden": "mine\n", ".draft.partial": "a draft\n",
             ".steps.csv.bak": "step\n", ".cache/thumbs": "thumbs\n", ".cache/.steps.csv.partial": "kept\n"}


def put_users_own(folder):
    for name, text in USERS_OWN.items():
        (folder / name).parent.mkdir(parents=True, exist_ok=True)
        (folder / name).write_text(text)


def users_own_left(folder):
    """What is left of USERS_OWN in folder, by name, with its text."""
    return {name: (folder / name).read_text() for name in USERS_OWN if (folder / name).is_file()}


def test_force_keeps_the_users_files_and_every_input(tmp_path):
    """--force moves a new export into a folder of an earlier batch as
    viewer-export --force writes into one: the earlier export's files go,
    an input kept there, the user's notes and hidden files and folders
    stay, in the video's folder and in OUTDIR, whether an export was there
    before (pelmar's run, after sudrik's) or not (sudrik's)."""
    out = tmp_path / "out"
    (out / "cam1").mkdir(parents=True)
    kept = make_scene(out / "cam1" / "cam1.mp4", 160, 120, 7)
    as_folder = str(out / "cam2")  # a video named as its own folder would be
    os.rename(make_scene(out / "cam2.mov", 98, 66, 5), as_folder)
    put_users_own(out / "cam1")
    put_users_own(out)
    own = {"cam1.mp4"} | {name.split("/")[0] for name in USERS_OWN}
    inputs = {p: Path(p).read_bytes() for p in (kept, as_folder)}
    for viewer, steps in (("sudrik", 4), ("pelmar", 2)):
        done = batch(viewer, out, kept, as_folder, "--workers", 1, "--steps", steps, "--force")
        assert done.returncode == 1, done.stderr
        rows = read_csv(out / "summary.csv")
        assert [r["status"] for r in rows] == ["ok", "failed"], rows
        reference = run_export(viewer, kept, tmp_path / f"reference-{viewer}", "--steps", str(steps))
        files = {p.name for p in (out / "cam1").iterdir()}
        assert files == own | {p.name for p in reference.iterdir()}, viewer
        for name in files - own:
            assert (out / "cam1" / name).read_bytes() == (reference / name).read_bytes(), name
        for folder in (out / "cam1", out):
            assert users_own_left(folder) == USERS_OWN, f"{viewer}: {folder}"
    assert {p: Path(p).read_bytes() for p in inputs} == inputs


@pytest.mark.parametrize("files, options, exports", [(["summary.csv", "index.html"], [], 1),
                                                     (["summary.csv", "index.html"], ["--sweep", "canny_high=150,200"], 2)])
def test_the_summary_replaces_a_planted_link_and_follows_none(files, options, exports, videos, tmp_path):
    out = tmp_path / "out"
    out.mkdir()
    links = [link for name in files for link in (f".{name}.partial", name)]
    victims = [tmp_path / f"victim{n}" for n in range(len(links))]
    for victim, link in zip(victims, links):
        victim.write_text("not the batch's\n")
        (out / link).symlink_to(victim)
    done = batch("sudrik", out, videos[1], "--workers", 1, "--steps", 1, "--force", *options)
    assert done.returncode == 0, done.stderr
    assert [v.read_text() for v in victims] == ["not the batch's\n"] * len(victims)
    assert not [name for name in files if (out / name).is_symlink()]
    assert [r["status"] for r in read_csv(out / "summary.csv")] == ["ok"] * exports


ODD_NAMES = {  # a video's file name: the folder the batch gives it
    ".dashcam.old-2024.mp4": ".dashcam.old-2024",  # hidden, and like a work folder of the batch's before
    ".cam.partial-7.mp4": ".cam.partial-7",
    "summary.csv.mp4": "summary.csv-2",  # the batch's own files keep their names
    "index.html.mp4": "index.html-2",
    os.fsdecode(b"caf\xe9 \xff.mp4"): os.fsdecode(b"caf\xe9 \xff"),  # not UTF-8
}


@pytest.fixture(scope="module")
def odd_batch(videos, tmp_path_factory):
    """One batch over videos of odd names."""
    folder = tmp_path_factory.mktemp("odd")
    paths = []
    for name in ODD_NAMES:
        path = os.path.join(os.fsencode(folder), os.fsencode(name))
        shutil.copyfile(videos[1], path)
        paths.append(path)
    out = folder / "out"
    done = subprocess.run([PYTHON, "-m", "corner_line_viewers.batch", "sudrik", str(out), *paths, "--workers", "2",
                           "--steps", "2"], capture_output=True, timeout=300)
    rows = []
    if (out / "summary.csv").is_file():
        with open(out / "summary.csv", newline="", encoding="utf-8", errors="surrogateescape") as summary:
            rows = list(csv.DictReader(summary))
    return done, out, [os.fsdecode(p) for p in paths], rows


def test_odd_names_run_like_any_other_into_folders_of_their_own(odd_batch, tmp_path):
    done, out, paths, rows = odd_batch
    assert done.returncode == 0, done.stderr
    assert [r["video"] for r in rows] == paths
    assert [r["status"] for r in rows] == ["ok"] * len(paths)
    assert [os.path.basename(r["folder"]) for r in rows] == list(ODD_NAMES.values())
    for n, row in enumerate(rows):
        reference = run_export("sudrik", row["video"], tmp_path / f"reference-{n}", "--steps", "2")
        assert folder_bytes(row["folder"]) == folder_bytes(reference), row["video"]


def test_odd_names_leave_the_batchs_own_files_and_no_work_folder(odd_batch):
    _, out, _, rows = odd_batch
    assert (out / "summary.csv").is_file()
    assert sorted(os.listdir(out)) == sorted([*ODD_NAMES.values(), "index.html", "summary.csv"])


def listening(pid):
    """The (address, port) each process of pid's tree listens on."""
    import psutil

    processes = [psutil.Process(pid)]
    processes += processes[0].children(recursive=True)
    found = set()
    for process in processes:
        try:
            found |= {c.laddr[:2] for c in process.connections(kind="inet") if c.status == psutil.CONN_LISTEN}
        except psutil.Error:
            pass
    return found


@pytest.fixture(scope="module")
def long_videos(tmp_path_factory):
    folder = tmp_path_factory.mktemp("long-videos")
    return [make_scene(folder / f"l{i}.mp4", 640, 480, 120) for i in range(6)]


@pytest.mark.parametrize("stop, whole_group, dashboard", [(signal.SIGINT, True, False), (signal.SIGTERM, False, True)])
def test_a_running_batch_listens_on_loopback_only_and_stops_on_a_signal(stop, whole_group, dashboard, long_videos,
                                                                         tmp_path):
    """Ctrl-C reaches every process of the batch (a terminal sends it to
    the group), kill the batch's own."""
    out = tmp_path / "out"
    run = subprocess.Popen([PYTHON, "-m", "corner_line_viewers.batch", "sudrik", str(out), *long_videos, "--workers",
                            "2", *(["--dashboard"] if dashboard else [])], stderr=subprocess.PIPE, text=True,
                           start_new_session=True)
    try:
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline and run.poll() is None:
            if out.is_dir() and any(not e.startswith(".") for e in os.listdir(out)):
                break
            time.sleep(0.05)
        sockets = listening(run.pid)
        (os.killpg if whole_group else os.kill)(run.pid, stop)
        _, stderr = run.communicate(timeout=120)
    finally:
        if run.poll() is None:
            os.killpg(run.pid, signal.SIGKILL)
    lines = stderr.splitlines()
    if dashboard:
        address = lines.pop(0)
        assert address.startswith("batch: dashboard at http://127.0.0.1:"), stderr
        assert ("127.0.0.1", int(address.split(":")[-1].split("/")[0])) in sockets
    else:
        assert 8787 not in {port for _, port in sockets}
    assert len(sockets) >= 5 and {host for host, _ in sockets} == {"127.0.0.1"}, sockets
    rows = read_csv(out / "summary.csv")
    assert run.returncode == 128 + stop, stderr
    assert lines == [f"stopped: {len(rows)} of {len(long_videos)} videos done, see {out}/summary.csv",
                     f"xdg-open {out}/index.html"], stderr
    assert 0 < len(rows) < len(long_videos)
    assert [r["status"] for r in rows] == ["ok"] * len(rows)
    assert sorted(os.listdir(out)) == sorted([Path(r["folder"]).name for r in rows] + ["index.html", "summary.csv"])


def test_a_resume_stopped_before_an_export_is_done_again_keeps_its_earlier_row(long_videos, tmp_path):
    """An export --resume runs again (its settings changed) that a stop cuts
    short keeps its earlier row, and its folder as the earlier batch left
    it."""
    out = tmp_path / "out"
    assert batch("sudrik", out, long_videos[0], "--workers", 1, "--steps", 1).returncode == 0
    earlier, files = read_csv(out / "summary.csv"), folder_bytes(out / "l0")
    run = subprocess.Popen([PYTHON, "-m", "corner_line_viewers.batch", "sudrik", str(out), long_videos[0], "--workers",
                            "1", "--resume", "--set", "canny_low=40"], stderr=subprocess.PIPE, text=True,
                           start_new_session=True)
    try:
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline and run.poll() is None:  # until the export is under way
            if [task for work in out.glob(".batch-*") for task in work.iterdir()]:
                break
            time.sleep(0.02)
        os.killpg(run.pid, signal.SIGINT)
        _, stderr = run.communicate(timeout=120)
    finally:
        if run.poll() is None:
            os.killpg(run.pid, signal.SIGKILL)
    assert run.returncode == 128 + signal.SIGINT, stderr
    assert stderr.splitlines()[1:] == [f"stopped: 0 of 1 videos done, see {out}/summary.csv",
                                       f"xdg-open {out}/index.html"], stderr
    assert read_csv(out / "summary.csv") == earlier and folder_bytes(out / "l0") == files


# Each viewer's sweep: the --set and --sweep arguments, the values swept,
# and each combination's folder, in the order the batch runs them.
SWEEPS = {
    "sudrik": (["--set", "vote_threshold=50", "--sweep", "canny_low=5,40.5", "--sweep", "l2_gradient=false,true",
                "--measures"],
               {"canny_low": ["5", "40.5"], "l2_gradient": ["false", "true"]},
               ["canny_low-5_l2_gradient-false", "canny_low-5_l2_gradient-true", "canny_low-40.5_l2_gradient-false",
                "canny_low-40.5_l2_gradient-true"]),
    "pelmar": (["--sweep", "min_distance=12.5,4", "--sweep", "patch_size=5,3", "--set", "quality_level=0.05",
                "--measures"],
               {"min_distance": ["12.5", "4"], "patch_size": ["5", "3"]},
               ["min_distance-12.5_patch_size-5", "min_distance-12.5_patch_size-3", "min_distance-4_patch_size-5",
                "min_distance-4_patch_size-3"]),
}
SWEEP_STEPS = 3
FIGURE = {"sudrik": "lines", "pelmar": "matches"}  # steps.csv's column the page plots
FINDINGS_PICTURE = {"sudrik": "video", "pelmar": "video4"}  # the picture of a step the ranking shows
BACK_WORDS = "\u2190 back to the sweep"
COUNTS = {"tracked", "distinct"}  # the measures that count; the others are fractions, drawn on 0 to 1


@pytest.fixture(scope="module", params=sorted(SWEEPS))
def sweep(request, videos, tmp_path_factory):
    """One batch a viewer: two videos, two settings swept over two values
    each (the corner viewer's first not in order), one more set for all,
    with the measures."""
    viewer = request.param
    out = tmp_path_factory.mktemp(f"sweep-{viewer}") / "out"
    options, _, _ = SWEEPS[viewer]
    done = batch(viewer, out, videos[0], videos[1], "--workers", 2, "--steps", SWEEP_STEPS, *options)
    return viewer, out, done


def expect_linked_back(page, plain, out, folder):
    """A combination's page is the plain export's with one line of script
    before the page's own, naming OUTDIR's page at the video's part."""
    (line,) = [line for line in page.splitlines(keepends=True) if line not in plain.splitlines(keepends=True)]
    assert page.replace(line, b"", 1) == plain, folder
    assert page.index(line) + len(line) == page.index(b'<script src="page.js"></script>'), folder
    named = json.loads(line.removeprefix(b"<script>window.viewerSweep = ").removesuffix(b";</script>\n"))
    target, _, fragment = named["href"].partition("#")
    assert (folder / unquote(target)).resolve() == (out / "index.html").resolve(), folder
    assert (fragment, named["text"]) == (f"video-{folder.parent.name}", BACK_WORDS), folder


def test_a_sweep_writes_a_folder_a_combination_each_the_export_with_its_settings(sweep, videos, tmp_path):
    viewer, out, done = sweep
    options, swept, combinations = SWEEPS[viewer]
    assert done.returncode == 0, done.stderr
    assert sorted(os.listdir(out)) == ["a", "b", "index.html", "summary.csv"]
    rows = read_csv(out / "summary.csv")
    totals = ["corners", "matched_pairs"] if viewer == "pelmar" else ["edge_pixels", "lines"]
    assert list(rows[0]) == ["video", "folder", "status", "error", "steps", "frames_read", "seconds", *totals,
                             *swept]
    expected = [(os.path.abspath(video), str(out / stem / folder))
                for video, stem in zip(videos[:2], "ab") for folder in combinations]
    assert [(r["video"], r["folder"]) for r in rows] == expected
    values = [dict(zip(swept, v)) for v in itertools.product(*swept.values())]
    assert [{n: r[n] for n in swept} for r in rows] == values * 2
    assert [r["status"] for r in rows] == ["ok"] * len(rows)
    for stem in "ab":
        assert sorted(os.listdir(out / stem)) == sorted(combinations)
    given = [o for option, o in zip(options, options[1:]) if option == "--set"]
    for n, row in enumerate(rows):
        settings = [f"{name}={row[name]}" for name in swept] + given
        reference = run_export(viewer, row["video"], tmp_path / f"reference-{n}", "--steps", str(SWEEP_STEPS),
                               "--measures", *[o for setting in settings for o in ("--set", setting)])
        exported, plain = folder_bytes(row["folder"]), folder_bytes(reference)
        assert sorted(exported) == sorted(plain) and "measures.csv" in plain, row["folder"]
        assert {k: v for k, v in exported.items() if k != "index.html"} == \
            {k: v for k, v in plain.items() if k != "index.html"}, row["folder"]
        expect_linked_back(exported["index.html"], plain["index.html"], out, Path(row["folder"]))
    for stem in "ab":  # each setting swept changes what the export finds, not its settings.json alone
        exports = {tuple((name, data) for name, data in sorted(folder_bytes(out / stem / folder).items())
                         if name != "settings.json") for folder in combinations}
        assert len(exports) == len(combinations), stem


def expect_drawn_against_the_axes(plot, figures, case):
    """Where each line's points are drawn, against the plot's axes as drawn:
    step 1 on the step axis's start, the last step of the longest line on
    its end, the steps evenly between; each figure at its height on the
    value axis as its labels read, which is a log one where the figures
    span more than a decade; the step axis labelled 1 at its start and the
    last step at its end."""
    start, end, bottom, _ = axes_of(plot)
    assert plot["data-scale"] == expected_scale([v for f in figures for v in f]), case
    y, most = value_axis(plot, case)
    assert most >= max(max(f) for f in figures), case
    steps = max(len(f) for f in figures)
    step_labels = {t["text"]: float(t["x"]) for t in plot["texts"]  # centred under the step axis
                   if t.get("text-anchor") == "middle" and float(t["y"]) > bottom and t["text"].isdigit()}
    assert step_labels == {"1": pytest.approx(start), str(steps): pytest.approx(end)}, case
    for line, values in zip(plot["lines"], figures):
        points = points_of(line["points"])
        assert points[0][0] == pytest.approx(start), f"{case}: step 1 is not on the axis's start"
        for k, ((x, at), value) in enumerate(zip(points, values), start=1):
            assert x == pytest.approx(start + (end - start) * (k - 1) / (steps - 1), abs=0.06), f"{case}: step {k}"
            assert at == pytest.approx(y(value), abs=0.06), f"{case}: step {k}"
        if len(values) == steps:
            assert points[-1][0] == pytest.approx(end), f"{case}: the last step is not on the axis's end"


def test_the_sweeps_page_plots_each_combination_and_links_its_export(sweep):
    viewer, out, done = sweep
    _, _, combinations = SWEEPS[viewer]
    assert done.returncode == 0, done.stderr
    page = Page((out / "index.html").read_text(encoding="utf-8"))
    assert page.scripts == 0, "the page needs files beside it"
    assert [section["id"] for section in page.sections] == ["video-a", "video-b"]  # where the exports link back
    for stem, section in zip("ab", page.sections):
        folders = [out / stem / folder for folder in combinations]
        links = [link for row in section["tables"][0]["rows"] for link in row["links"]]
        assert [out / unquote(link) for link in links] == [f / "index.html" for f in folders]
        (plot,) = [p for p in section["plots"] if p["class"] == "steps"]
        figures = [[s[FIGURE[viewer]] for s in read_csv(f / "steps.csv")] for f in folders]
        assert [line["data-values"].split() for line in plot["lines"]] == figures, stem
        assert [len(line["points"].split()) for line in plot["lines"]] == [len(f) for f in figures]
        expect_drawn_against_the_axes(plot, [[int(v) for v in f] for f in figures], f"{viewer} {stem}")


def test_the_sweeps_page_draws_each_measures_median_and_quartiles_linked_to_the_worst_step(sweep):
    """Each measure's plot against the first setting swept (its values in
    order of size), a curve for each value of the second: each point at
    its combination's median of measures.csv, its band from the first
    quartile to the third, its link the combination's page at its worst
    step; the combinations' table with their medians."""
    viewer, out, done = sweep
    _, swept, combinations = SWEEPS[viewer]
    assert done.returncode == 0, done.stderr
    first, second = swept
    across = sorted(swept[first], key=float)
    page = Page((out / "index.html").read_text(encoding="utf-8"))
    for stem, section in zip("ab", page.sections):
        plots = {p["data-measure"]: p for p in section["plots"] if p["class"] == "measure"}
        assert list(plots) == list(MEASURES_BETTER[viewer]), stem
        settings = [dict(zip(swept, values)) for values in itertools.product(*swept.values())]
        for measure, plot in plots.items():
            case = f"{viewer} {stem} {measure}"
            start, end, _, _ = axes_of(plot)
            y, top = value_axis(plot, case)
            drawn = {p["data-combination"]: p for p in plot["points"]}
            expected = {folder: measured(out / stem / folder, measure, viewer) for folder in combinations}
            quartiles = [m[q] for m in expected.values() if m for q in ("lower", "upper")]
            if measure in COUNTS:
                assert plot["data-scale"] == expected_scale(quartiles) and top >= max(quartiles), case
            else:
                assert plot["data-scale"] == "linear" and max(quartiles) <= top <= 1, case
            assert sorted(drawn) == sorted(f for f, m in expected.items() if m), case
            colours = {}
            for folder, setting in zip(combinations, settings):
                if not expected[folder]:
                    continue
                point, want = drawn[folder], expected[folder]
                where = f"{case} {folder}"
                assert float(point["data-median"]) == pytest.approx(want["median"], rel=1e-12), where
                assert float(point["cy"]) == pytest.approx(y(want["median"]), abs=0.06), where
                place = across.index(setting[first])
                assert float(point["cx"]) == pytest.approx(start + (end - start) * place / (len(across) - 1),
                                                           abs=0.06), where
                assert out / unquote(point["href"]) == out / stem / folder / f"index.html#step={want['step']}", where
                colours.setdefault(setting[second], point["fill"])
                bands = [b["points"] for b in plot["bands"] if b["fill"] == point["fill"]]
                edges = {round(at, 1) for band in bands for x, at in band if abs(x - float(point["cx"])) < 0.06}
                assert {round(y(want["upper"]), 1), round(y(want["lower"]), 1)} <= edges, where
            assert len(set(colours.values())) == len(colours), f"{case}: a curve for each {second}"
        for row, folder in zip(section["tables"][0]["rows"][1:], combinations):
            for cell in row["cells"]:
                if "data-measure" in cell:
                    want = measured(out / stem / folder, cell["data-measure"], viewer)
                    assert float(cell["data-value"]) == pytest.approx(want["median"], rel=1e-12), (stem, folder)


def test_the_sweeps_page_ranks_the_combinations_by_each_measure_with_their_worst_steps_picture(sweep):
    viewer, out, done = sweep
    _, _, combinations = SWEEPS[viewer]
    assert done.returncode == 0, done.stderr
    page = Page((out / "index.html").read_text(encoding="utf-8"))
    for stem, section in zip("ab", page.sections):
        tables = {t["data-measure"]: t for t in section["tables"] if t.get("class") == "ranked"}
        assert list(tables) == list(MEASURES_BETTER[viewer]), stem
        for measure, table in tables.items():
            found = {folder: measured(out / stem / folder, measure, viewer) for folder in combinations}
            sign = -1 if MEASURES_BETTER[viewer][measure] == "higher" else 1
            order = sorted(combinations, key=lambda f: (found[f] is None, sign * found[f]["median"] if found[f] else 0))
            rows = table["rows"][1:]
            assert [row["data-combination"] for row in rows] == order, (stem, measure)
            assert [row["cells"][0]["text"] for row in rows] == [str(k) for k in range(1, len(order) + 1)]
            for row in rows:
                want, folder = found[row["data-combination"]], out / stem / row["data-combination"]
                if not want:
                    assert row["images"] == [], (stem, measure, folder)
                    continue
                picture = folder / f"{FINDINGS_PICTURE[viewer]}-{want['step']:04d}.png"
                assert [out / unquote(image["src"]) for image in row["images"]] == [picture], (stem, measure)
                assert picture.is_file()
                assert {out / unquote(link) for link in row["links"]} == {folder / f"index.html#step={want['step']}"}


BAD_SETTINGS = [  # viewer, the options, the start of the error line after "error: "
    ("sudrik", ["--set", "nope=1"], "--set nope=1: unknown setting nope (the settings are canny_low, "),
    ("sudrik", ["--set", "canny_aperture=4"], "--set canny_aperture=4: canny_aperture must be "),
    ("sudrik", ["--sweep", "canny_low=5,-1"], "--sweep canny_low=-1: canny_low must be "),
    ("sudrik", ["--set", "l2_gradient=1"], "--set l2_gradient=1: l2_gradient must be "),
    ("sudrik", ["--set", "angles=abc"], "--set angles=abc: angles must be "),
    ("sudrik", ["--set", "angles=90.5"], "--set angles=90.5: angles must be "),
    ("sudrik", ["--set", "angles= 90"], "--set angles= 90: angles must be "),
    ("sudrik", ["--set", "canny_low=1e400"], "--set canny_low=1e400: canny_low must be "),
    ("sudrik", ["--set", "distances=10001"], "--set distances=10001: distances must be a whole number from 1 to 10000"),
    ("sudrik", ["--sweep", "distances=800,0"], "--sweep distances=0: distances must be a whole number from 1 to 10000"),
    ("sudrik", ["--set", "angles=" + "9" * 5000], "--set angles=999"),  # more digits than Python reads as an int
    ("sudrik", ["--set", "canny_high"], "--set canny_high: takes NAME=VALUE"),
    ("sudrik", ["--sweep", "canny_high=150,150"], "--sweep canny_high=150,150: takes NAME=V1,V2,... with each"),
    ("sudrik", ["--set", "canny_high=150", "--sweep", "canny_high=100,200"],
     "--sweep canny_high=100,200: canny_high is given twice"),
    ("pelmar", ["--sweep", "use_harris=true,yes"], "--sweep use_harris=yes: use_harris must be "),
    ("pelmar", ["--set", "patch_size=1", "--sweep", "match_tolerance=2,300"],
     "--sweep: the combination match_tolerance-300: match_tolerance must be "),
    ("sudrik", ["--sweep", "canny_low=1." + "0" * 250 + ",2"], "--sweep: the folder name canny_low-1.000"),
]


@pytest.mark.parametrize("viewer, options, line", BAD_SETTINGS)
def test_a_setting_the_export_refuses_is_a_usage_error_before_any_task(viewer, options, line, videos, tmp_path):
    out = tmp_path / "out"
    done = batch(viewer, out, videos[1], "--workers", 1, *options)
    assert done.returncode == 2, done.stderr
    assert done.stderr.startswith("usage: "), done.stderr
    last = done.stderr.splitlines()[-1]
    assert last.startswith(f"python3 -m corner_line_viewers.batch: error: {line}"), last
    assert not out.exists()


def test_set_alone_keeps_a_folder_a_video(videos, tmp_path):
    out = tmp_path / "out"
    settings = ["--set", "canny_low=40", "--set", "angles=90"]
    done = batch("sudrik", out, videos[1], "--workers", 1, "--steps", 2, *settings)
    assert done.returncode == 0, done.stderr
    assert sorted(os.listdir(out)) == ["b", "index.html", "summary.csv"]
    rows = read_csv(out / "summary.csv")
    assert list(rows[0]) == ["video", "folder", "status", "error", "steps", "frames_read", "seconds", "edge_pixels",
                             "lines"]
    reference = run_export("sudrik", videos[1], tmp_path / "reference", "--steps", "2", *settings)
    assert folder_bytes(out / "b") == folder_bytes(reference)
    assert folder_bytes(reference) != folder_bytes(run_export("sudrik", videos[1], tmp_path / "defaults", "--steps", "2"))


@pytest.fixture
def silent_port():
    """A port that takes connections and never says a word."""
    with socket.socket() as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen(8)
        yield listener.getsockname()[1]


# How the scheduler is not there, --timeout's options, and the seconds the line names.
UNREACHABLE = [("closed", ["--timeout", "2"], "2"), ("silent", ["--timeout", "1.5"], "1.5"), ("silent", [], "10")]


@pytest.mark.parametrize("how, options, seconds", UNREACHABLE)
def test_a_scheduler_that_does_not_answer_is_one_line_and_status_1(how, options, seconds, videos, silent_port,
                                                                     tmp_path):
    port = free_port() if how == "closed" else silent_port
    address = f"tcp://127.0.0.1:{port}"
    out = tmp_path / "out"
    done = batch("sudrik", out, videos[0], "--scheduler", address, *options, timeout=60)
    assert done.returncode == 1, done.stderr
    assert done.stderr.splitlines() == [f"batch: cannot reach the scheduler at {address}: no answer in {seconds} s"], \
        done.stderr
    assert not out.exists(), "folders left by a batch that never ran"


def test_a_timeout_of_no_seconds_is_a_usage_error(videos, tmp_path):
    done = batch("sudrik", tmp_path / "out", videos[0], "--scheduler", "tcp://127.0.0.1:1", "--timeout", "0")
    assert done.returncode == 2 and "--timeout takes a number of seconds above 0" in done.stderr, done.stderr


def test_on_a_terminal_the_progress_counts_the_steps_of_every_video(videos, tmp_path):
    """The line counts steps (pairs, for the corner viewer) across all
    videos, against the total their frames give, and ends with the count of
    those ok and failed."""
    import pty

    out = tmp_path / "out"
    leader, follower = pty.openpty()
    run = subprocess.Popen([PYTHON, "-m", "corner_line_viewers.batch", "pelmar", str(out), *videos, "--workers", "2"],
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=follower)
    os.close(follower)
    said = b""
    while True:
        try:
            chunk = os.read(leader, 4096)
        except OSError:  # the terminal closed with the batch
            break
        if not chunk:
            break
        said += chunk
    os.close(leader)
    assert run.wait(timeout=300) == 1, said
    rows = read_csv(out / "summary.csv")
    total = sum(int(r["steps"]) for r in rows)
    assert total == 3 + 2 + 2 + 1  # pairs of 11, 9, 7 and 5 frames; the page that is no video gives none
    text = said.decode().replace("\r\n", "\n")
    lines = [part.strip() for part in text.replace("\r", "\n").split("\n") if part.strip()]
    counted = [line for line in lines if line.startswith("batch: ") and " steps, " in line]
    assert counted and counted[-1] == f"batch: {total} of {total} steps, 5 of 5 videos done", lines
    assert all(line.endswith("videos done") and f" of {total} steps" in line for line in counted), counted
    assert lines[-2:] == [f"4 ok, 1 failed: see {out}/summary.csv", f"xdg-open {out}/index.html"], lines


@pytest.mark.parametrize("measures", [False, True])
def test_without_a_sweep_the_page_lists_every_video_with_its_status_totals_and_link(measures, videos, tmp_path):
    """With --measures each export is viewer-export --measures' and the
    table has each measure's median over its steps."""
    out = tmp_path / "out"
    options = ["--measures"] if measures else []
    done = batch("sudrik", out, *videos, "--workers", 2, "--steps", 3, *options)
    assert done.returncode == 1, done.stderr
    page = Page((out / "index.html").read_text(encoding="utf-8"))
    shown = [row for row in page.sections[0]["tables"][0]["rows"] if row["cells"]]
    rows = read_csv(out / "summary.csv")
    assert [row["cells"][0]["text"] for row in shown] == [r["video"] for r in rows]
    for row, summary in zip(shown, rows):
        texts = [cell["text"] for cell in row["cells"]]
        if summary["status"] != "ok":
            assert texts[1] == "failed" and summary["error"] in texts[2], row
            assert row["links"] == []
            continue
        assert texts[1:5] == ["ok", summary["steps"], summary["edge_pixels"], summary["lines"]], row
        assert [out / unquote(link) for link in row["links"]] == [Path(summary["folder"]) / "index.html"]
        folder = Path(summary["folder"])
        medians = {cell["data-measure"]: cell for cell in row["cells"] if "data-measure" in cell}
        assert list(medians) == (list(MEASURES_BETTER["sudrik"]) if measures else []), row
        for name, cell in medians.items():
            want = measured(folder, name, "sudrik")
            if want is None:
                assert cell["text"] == "" and "data-value" not in cell, (folder, name)
            else:
                assert float(cell["data-value"]) == pytest.approx(want["median"], rel=1e-12), (folder, name)
        reference = run_export("sudrik", summary["video"], tmp_path / f"reference-{folder.name}", "--steps", "3",
                               *options)
        assert folder_bytes(folder) == folder_bytes(reference), folder


def test_dasks_news_below_a_warning_stays_off_the_terminal(videos, tmp_path):
    """A worker of the local cluster that finds what a killed worker left
    says so at INFO; the batch's terminal shows only the batch's lines."""
    scratch = tmp_path / "scratch"
    left = scratch / "dask-worker-space" / "worker-killed"
    left.mkdir(parents=True)
    (scratch / "dask-worker-space" / "worker-killed.dirlock").write_text("")
    environment = dict(os.environ, DASK_TEMPORARY_DIRECTORY=str(scratch))
    environment.pop("DASK_LOGGING__DISTRIBUTED", None)
    out = tmp_path / "out"
    done = subprocess.run([PYTHON, "-m", "corner_line_viewers.batch", "sudrik", str(out), videos[1], "--workers", "1",
                           "--steps", "1"], capture_output=True, text=True, timeout=300, env=environment)
    assert done.returncode == 0, done.stderr
    assert not left.exists(), "the killed worker's folder was not found, so nothing was said of it"
    assert done.stderr.splitlines() == [f"1 ok, 0 failed: see {out}/summary.csv", f"xdg-open {out}/index.html"], \
        done.stderr
