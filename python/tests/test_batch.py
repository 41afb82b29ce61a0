"""The batch on a local cluster, and on a scheduler and two workers started
as processes of their own on 127.0.0.1, one of them killed part-way: every
video's folder is the one viewer-export writes, byte for byte, and
summary.csv says what each video gave; with --set and --sweep, a folder a
combination of settings, each the export with those settings, and the page
comparing them."""

import csv
import html.parser
import itertools
import os
import shutil
import signal
import socket
import subprocess
import sys
import time
from pathlib import Path
from urllib.parse import unquote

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
    assert done.stderr.splitlines() == [f"batch: {os.path.abspath(videos[-1])}: export: cannot read "
                                        f"{os.path.abspath(videos[-1])}", f"4 ok, 1 failed: see {out}/summary.csv"]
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
        assert stderr.splitlines()[-1] == f"{len(videos)} ok, 0 failed: see {out}/summary.csv", stderr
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
    done = batch("sudrik", out, videos[1], "--workers", 1, "--steps", 1, *options)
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
    assert lines == [f"stopped: {len(rows)} of {len(long_videos)} videos done, see {out}/summary.csv"], stderr
    assert 0 < len(rows) < len(long_videos)
    assert [r["status"] for r in rows] == ["ok"] * len(rows)
    assert sorted(os.listdir(out)) == sorted([Path(r["folder"]).name for r in rows] + ["index.html", "summary.csv"])


# Each viewer's sweep: the --set and --sweep arguments, the values swept,
# and each combination's folder, in the order the batch runs them.
SWEEPS = {
    "sudrik": (["--set", "vote_threshold=50", "--sweep", "canny_low=5,40.5", "--sweep", "l2_gradient=false,true"],
               {"canny_low": ["5", "40.5"], "l2_gradient": ["false", "true"]},
               ["canny_low-5_l2_gradient-false", "canny_low-5_l2_gradient-true", "canny_low-40.5_l2_gradient-false",
                "canny_low-40.5_l2_gradient-true"]),
    "pelmar": (["--sweep", "min_distance=4,12.5", "--sweep", "patch_size=5,3", "--set", "quality_level=0.05"],
               {"min_distance": ["4", "12.5"], "patch_size": ["5", "3"]},
               ["min_distance-4_patch_size-5", "min_distance-4_patch_size-3", "min_distance-12.5_patch_size-5",
                "min_distance-12.5_patch_size-3"]),
}
SWEEP_STEPS = 3
FIGURE = {"sudrik": "lines", "pelmar": "matches"}  # steps.csv's column the page plots


@pytest.fixture(scope="module", params=sorted(SWEEPS))
def sweep(request, videos, tmp_path_factory):
    """One batch a viewer: two videos, two settings swept over two values
    each, one more set for all."""
    viewer = request.param
    out = tmp_path_factory.mktemp(f"sweep-{viewer}") / "out"
    options, _, _ = SWEEPS[viewer]
    done = batch(viewer, out, videos[0], videos[1], "--workers", 2, "--steps", SWEEP_STEPS, *options)
    return viewer, out, done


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
                               *[o for setting in settings for o in ("--set", setting)])
        assert folder_bytes(row["folder"]) == folder_bytes(reference), row["folder"]
    for stem in "ab":  # each setting swept changes what the export finds, not its settings.json alone
        exports = {tuple((name, data) for name, data in sorted(folder_bytes(out / stem / folder).items())
                         if name != "settings.json") for folder in combinations}
        assert len(exports) == len(combinations), stem


class _Page(html.parser.HTMLParser):
    """The page's sections, each with its links, its plot's lines, its axes
    and its texts (each with its attributes)."""

    def __init__(self):
        super().__init__()
        self.sections, self.scripts = [], 0
        self._text = None

    def handle_starttag(self, tag, attributes):
        attributes = dict(attributes)
        if tag == "section":
            self.sections.append({"links": [], "lines": [], "axes": [], "texts": []})
        elif tag == "a":
            self.sections[-1]["links"].append(attributes["href"])
        elif tag == "polyline":
            self.sections[-1]["lines"].append(attributes)
        elif tag == "line":
            self.sections[-1]["axes"].append({name: float(attributes[name]) for name in ("x1", "y1", "x2", "y2")})
        elif tag == "text":
            self._text = dict(attributes, text="")
            self.sections[-1]["texts"].append(self._text)
        elif tag in ("script", "link", "iframe", "img"):
            self.scripts += 1

    handle_startendtag = handle_starttag

    def handle_data(self, data):
        if self._text is not None:
            self._text["text"] += data

    def handle_endtag(self, tag):
        if tag == "text":
            self._text = None


def expect_drawn_against_the_axes(section, figures, case):
    """Where each line's points are drawn, against the plot's axes as drawn:
    step 1 on the step axis's start, the last step of the longest line on
    its end, the steps evenly between; a figure of 0 on the step axis, the
    most on the top of the figure axis, the others in proportion; the step
    axis labelled 1 at its start and the last step at its end."""
    (across,) = [a for a in section["axes"] if a["y1"] == a["y2"]]
    (up,) = [a for a in section["axes"] if a["x1"] == a["x2"]]
    start, end, bottom, top = across["x1"], across["x2"], across["y1"], min(up["y1"], up["y2"])
    assert (up["x1"], max(up["y1"], up["y2"])) == (start, bottom), f"{case}: the axes do not meet"
    steps, most = max(len(f) for f in figures), max(max(f) for f in figures)
    step_labels = {t["text"]: float(t["x"]) for t in section["texts"]  # centred under the step axis
                   if t.get("text-anchor") == "middle" and float(t["y"]) > bottom and t["text"].isdigit()}
    assert step_labels == {"1": pytest.approx(start), str(steps): pytest.approx(end)}, case
    for line, values in zip(section["lines"], figures):
        points = [tuple(map(float, point.split(","))) for point in line["points"].split()]
        assert points[0][0] == pytest.approx(start), f"{case}: step 1 is not on the axis's start"
        for k, ((x, y), value) in enumerate(zip(points, values), start=1):
            assert x == pytest.approx(start + (end - start) * (k - 1) / (steps - 1), abs=0.06), f"{case}: step {k}"
            assert y == pytest.approx(bottom - (bottom - top) * value / most, abs=0.06), f"{case}: step {k}"
        if len(values) == steps:
            assert points[-1][0] == pytest.approx(end), f"{case}: the last step is not on the axis's end"


def test_the_sweeps_page_plots_each_combination_and_links_its_export(sweep):
    viewer, out, done = sweep
    _, _, combinations = SWEEPS[viewer]
    assert done.returncode == 0, done.stderr
    page = _Page()
    page.feed((out / "index.html").read_text(encoding="utf-8"))
    assert page.scripts == 0, "the page needs files beside it"
    assert len(page.sections) == 2
    for stem, section in zip("ab", page.sections):
        folders = [out / stem / folder for folder in combinations]
        assert [out / unquote(link) for link in section["links"]] == [f / "index.html" for f in folders]
        assert all((out / unquote(link)).is_file() for link in section["links"])
        figures = [[s[FIGURE[viewer]] for s in read_csv(f / "steps.csv")] for f in folders]
        assert [line["data-values"].split() for line in section["lines"]] == figures, stem
        assert [len(line["points"].split()) for line in section["lines"]] == [len(f) for f in figures]
        expect_drawn_against_the_axes(section, [[int(v) for v in f] for f in figures], f"{viewer} {stem}")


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
    assert lines[-1] == f"4 ok, 1 failed: see {out}/summary.csv", lines


class _Rows(html.parser.HTMLParser):
    """A page's table rows, each as its cells' text and links."""

    def __init__(self):
        super().__init__()
        self.rows = []

    def handle_starttag(self, tag, attributes):
        if tag == "tr":
            self.rows.append({"cells": [], "links": []})
        elif tag == "td":
            self.rows[-1]["cells"].append("")
        elif tag == "a":
            self.rows[-1]["links"].append(dict(attributes)["href"])

    def handle_data(self, data):
        if self.rows and self.rows[-1]["cells"]:
            self.rows[-1]["cells"][-1] += data


def test_without_a_sweep_the_page_lists_every_video_with_its_status_totals_and_link(videos, tmp_path):
    out = tmp_path / "out"
    done = batch("sudrik", out, *videos, "--workers", 2, "--steps", 3)
    assert done.returncode == 1, done.stderr
    page = _Rows()
    page.feed((out / "index.html").read_text(encoding="utf-8"))
    shown = [row for row in page.rows if row["cells"]]
    rows = read_csv(out / "summary.csv")
    assert [row["cells"][0] for row in shown] == [r["video"] for r in rows]
    for row, summary in zip(shown, rows):
        if summary["status"] == "ok":
            assert row["cells"][1:5] == ["ok", summary["steps"], summary["edge_pixels"], summary["lines"]], row
            assert [out / unquote(link) for link in row["links"]] == [Path(summary["folder"]) / "index.html"]
        else:
            assert row["cells"][1] == "failed" and summary["error"] in row["cells"][2], row
            assert row["links"] == []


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
    assert done.stderr.splitlines() == [f"1 ok, 0 failed: see {out}/summary.csv"], done.stderr
