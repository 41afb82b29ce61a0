"""viewer-explore's server, over http.client against a server started on a
made video: the refusals on every route, the token's cookie, the steps and
their pictures against viewer-export's, the page's description and files
against the export's, the bounds that hang on another setting, bad
requests, a burst of requests, paths that try to leave the export folder
or the page, and stopping."""

import http.client
import http.cookiejar
import io
import json
import os
import re
import signal
import subprocess
import threading
import time
import urllib.parse
import urllib.request
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

from conftest import make_scene, read_csv, read_png, run_export

VIEWER_EXPLORE = os.environ.get("VIEWER_EXPLORE", "build/viewer-explore")
ADDRESS = re.compile(r"http://127\.0\.0\.1:([0-9]+)/\?token=([A-Za-z0-9_-]{43})")
FRAMES = 13
# How long a test waits for a pass or an export over the made video to end.
FINISH_SECONDS = 120
# A pause for the server to read a burst of requests, before one more.
BURST_READ_SECONDS = 0.5
# How long the plots' pass is held back by a step in the gate's test: long
# enough for a free pass to have worked some of the clip's steps.
HELD_SECONDS = 1.0


class Explorer:
    """A running viewer-explore, its port and token."""

    def __init__(self, viewer, video, out):
        self.process = subprocess.Popen([VIEWER_EXPLORE, viewer, str(video), "--no-browser", "--out", str(out)],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.viewer = viewer
        self.first_line = self.process.stdout.readline()
        found = ADDRESS.fullmatch(self.first_line.rstrip("\n"))
        assert found, f"first line of standard output: {self.first_line!r}"
        self.port, self.token = int(found.group(1)), found.group(2)
        self.host = f"127.0.0.1:{self.port}"

    def request(self, path, method="GET", body=None, token=True, headers=None):
        """(status, headers, body bytes); token: the right one as a header,
        or a text for a wrong one, or None for none."""
        sent = {"Host": self.host}
        if token is True:
            sent["X-Explore-Token"] = self.token
        elif token is not None:
            sent["X-Explore-Token"] = token
        sent.update(headers or {})
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=FINISH_SECONDS)
        try:
            connection.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
            for name, value in sent.items():
                if value is not None:
                    connection.putheader(name, value)
            data = json.dumps(body).encode() if body is not None else b""
            if method == "POST":
                connection.putheader("Content-Length", str(len(data)))
            connection.endheaders(data if method == "POST" else None)
            answer = connection.getresponse()
            return answer.status, dict(answer.getheaders()), answer.read()
        finally:
            connection.close()

    def json(self, path, method="GET", body=None):
        status, _, data = self.request(path, method, body)
        assert status == 200, f"{path}: {status} {data[:300]!r}"
        return json.loads(data)

    def stop(self, number=signal.SIGTERM):
        self.process.send_signal(number)
        _, err = self.process.communicate(timeout=60)
        return self.process.returncode, err


@pytest.fixture(scope="module")
def clip(tmp_path_factory):
    return make_scene(tmp_path_factory.mktemp("explore") / "clip.mp4", 160, 120, FRAMES)


@pytest.fixture(scope="module", params=["pelmar", "sudrik"])
def explorer(request, clip, tmp_path_factory):
    running = Explorer(request.param, clip, tmp_path_factory.mktemp("out"))
    running.viewer = request.param
    yield running
    status, err = running.stop()
    assert status == 0 and err == "", f"{request.param}: status {status}, standard error {err!r}"


@pytest.fixture(scope="module")
def exported(clip, tmp_path_factory):
    """viewer-export's folders for the settings the tests ask for, made once."""
    made = {}

    def folder(viewer, settings):
        key = (viewer, tuple(sorted(settings.items())))
        if key not in made:
            options = [f"--set={name}={str(value).lower()}" for name, value in settings.items()]
            made[key] = run_export(viewer, clip, tmp_path_factory.mktemp("export"), *options)
        return made[key]

    return folder


def query(step, settings):
    return "/api/step?" + urllib.parse.urlencode({"step": step, **{n: str(v).lower() for n, v in settings.items()}})


def decoded(png):
    """A PNG's pixels as the viewers hold them (blue-green-red), as read_png reads a file."""
    pixels = np.asarray(Image.open(io.BytesIO(png)))
    return pixels[:, :, ::-1] if pixels.ndim == 3 else pixels


def wait_for(explorer, path, finished):
    deadline = time.monotonic() + FINISH_SECONDS
    while True:
        answer = explorer.json(path)
        if finished(answer) or time.monotonic() > deadline:
            return answer
        time.sleep(0.05)


# Each route as a request that would be answered with the right token.
ROUTES = [("GET", "/"), ("GET", "/page/index.html"), ("GET", "/page.js"), ("GET", "/api/info"),
          ("GET", "/api/page"), ("GET", "/api/step?step=1"),
          ("GET", "/api/picture/1/video1.png"), ("GET", "/api/plots"), ("POST", "/api/export"),
          ("GET", "/api/export/1"), ("GET", "/exports/1/index.html"), ("GET", "/no/such/route")]
# What is wrong with the request: token, Host, Origin.
REFUSALS = {
    "no token": dict(token=None),
    "wrong token": dict(token="x" * 43),
    "wrong Host": dict(headers={"Host": "evil.example:80"}),
    "Host of another port": dict(headers={"Host": "127.0.0.1:1"}),
    "no Host": dict(headers={"Host": None}),
    "foreign Origin": dict(headers={"Origin": "http://evil.example"}),
    "Origin of another port": dict(headers={"Origin": "http://127.0.0.1:1"}),
    "Origin null": dict(headers={"Origin": "null"}),
}


@pytest.mark.parametrize("refusal", REFUSALS)
@pytest.mark.parametrize("method,path", ROUTES)
def test_every_route_refuses_a_request_without_the_token_host_or_origin(explorer, method, path, refusal):
    status, _, data = explorer.request(path, method, body={} if method == "POST" else None, **REFUSALS[refusal])
    assert status == 403, f"{explorer.viewer} {method} {path}, {refusal}: {status} {data[:200]!r}"


@pytest.mark.parametrize("case", ["wrong token in the address", "foreign Origin with the right token"])
def test_the_first_address_refuses_what_does_not_pass(explorer, case):
    if case == "wrong token in the address":
        status, headers, _ = explorer.request("/?token=" + "y" * 43, token=None)
    else:
        status, headers, _ = explorer.request(f"/?token={explorer.token}", token=None,
                                              headers={"Origin": "http://evil.example"})
    assert status == 403 and "Set-Cookie" not in headers, f"{case}: {status} {headers}"


def test_the_first_address_sets_the_token_cookie_and_the_cookie_opens_the_page(explorer):
    status, headers, _ = explorer.request(f"/?token={explorer.token}", token=None)
    assert status == 302 and headers["Location"] == "/", (status, headers)
    cookie = headers["Set-Cookie"]
    attributes = {part.strip().split("=")[0].lower() for part in cookie.split(";")}
    assert cookie.startswith(f"explore_token_{explorer.port}={explorer.token};") and {"httponly", "path"} <= attributes, cookie
    assert re.search(r"SameSite=Strict", cookie) and re.search(r"Path=/(;|$)", cookie), cookie
    for path in ("/", "/page/explore.js", "/api/info"):
        status, _, data = explorer.request(path, token=None, headers={"Cookie": f"explore_token_{explorer.port}={explorer.token}"})
        assert status == 200, f"{path} with the cookie: {status} {data[:200]!r}"
    same_origin = {"Origin": f"http://localhost:{explorer.port}", "Host": f"localhost:{explorer.port}"}
    status, _, _ = explorer.request("/api/info", headers=same_origin)
    assert status == 200, "the server's own name as Host and Origin"


def test_two_explorers_opened_in_one_browser_both_keep_answering(clip, tmp_path):
    """A browser's cookies are the host's whatever the port: the second
    explorer's token must not take the first one's place."""
    running = [Explorer(viewer, clip, tmp_path) for viewer in ("sudrik", "pelmar")]
    try:
        jar = http.cookiejar.CookieJar()
        browser = urllib.request.build_opener(urllib.request.HTTPCookieProcessor(jar))
        for each in running:
            browser.open(f"http://{each.host}/?token={each.token}", timeout=FINISH_SECONDS).read()
        for each in running:
            with browser.open(f"http://{each.host}/api/info", timeout=FINISH_SECONDS) as answer:
                assert answer.status == 200 and json.loads(answer.read())["viewer"] == each.viewer
    finally:
        for each in running:
            each.stop()


def test_info_names_the_video_its_steps_windows_and_settings(explorer, clip):
    info = explorer.json("/api/info")
    windows = {"pelmar": ["video1", "videoH", "video4"], "sudrik": ["video", "video1", "votes"]}[explorer.viewer]
    steps = {"pelmar": 3, "sudrik": FRAMES}[explorer.viewer]
    assert (info["viewer"], info["video"], info["frames"], info["steps"], info["windows"]) == \
        (explorer.viewer, Path(clip).name, FRAMES, steps, windows)
    import corner_line_viewers as clv
    defaults = getattr(clv, f"{explorer.viewer}_settings")()
    assert {row["name"]: row["default"] for row in info["settings"]} == defaults


STEP_SETTINGS = {"pelmar": [{}, {"max_corners": 30, "quality_level": 0.05}, {"patch_size": 5}],
                 "sudrik": [{}, {"canny_high": 150, "vote_threshold": 40}, {"angles": 90, "l2_gradient": True}]}


@pytest.mark.parametrize("case", range(3))
def test_a_steps_pictures_are_the_exports_at_those_settings(explorer, exported, case):
    settings = STEP_SETTINGS[explorer.viewer][case]
    folder = exported(explorer.viewer, settings)
    rows = read_csv(folder / "steps.csv")
    for k in (len(rows), 1, 2):
        answer = explorer.json(query(k, settings))
        assert answer["step"] == k
        expected_counts = {name: int(rows[k - 1][name]) for name in answer["counts"]}
        assert answer["counts"] == expected_counts, f"{settings} step {k}"
        if explorer.viewer == "sudrik":
            found = [[int(r["distance"]), int(r["angle"]), int(r["votes"])]
                     for r in read_csv(folder / "lines.csv") if int(r["step"]) == k]
            assert answer["lines"] == found, f"{settings} step {k}: lines"
        else:
            found = [[float(v) if "." in v else int(v) for v in r.values()]
                     for r in read_csv(folder / "matches.csv") if int(r["step"]) == k]
            assert [[float(v) if isinstance(v, float) else v for v in row] for row in answer["matches"]] == found, \
                f"{settings} step {k}: matches"
        assert sorted(answer["pictures"]) == sorted(explorer.json("/api/info")["windows"])
        for name, path in answer["pictures"].items():
            status, headers, png = explorer.request(path)
            assert status == 200 and headers["Content-Type"] == "image/png", f"{path}: {status}"
            expected = read_png(folder / f"{name}-{k:04d}.png")
            assert np.array_equal(decoded(png), expected), f"{explorer.viewer} {settings} step {k}: {name}"


def run_of(folder):
    """The object an export's run.js holds."""
    text = (folder / "run.js").read_text()
    return json.loads(text[text.index("{"):text.rindex("}") + 1])


@pytest.mark.parametrize("case", range(3))
def test_the_pages_description_is_the_exports_run_at_those_settings(explorer, exported, clip, case):
    """What the live page says of the run (captions, settings, aids, plots,
    rows) is what the export's page says of its run at the same settings."""
    settings = STEP_SETTINGS[explorer.viewer][case]
    written = run_of(exported(explorer.viewer, settings))
    described = explorer.json("/api/page?" + urllib.parse.urlencode({n: str(v).lower() for n, v in settings.items()}))
    assert described["steps"] == written["steps"] == explorer.json("/api/info")["steps"], settings
    assert (described["video"], written["video"]) == (Path(clip).name, str(clip))
    beside = ("video", "plots", "figures")
    assert {k: v for k, v in described.items() if k not in beside} == \
        {k: v for k, v in written.items() if k not in beside}, settings
    # The export's plots, then the pass's own, of columns the pass fills.
    exports = len(written["plots"])
    assert described["plots"][:exports] == written["plots"], settings
    figures = wait_for(explorer, "/api/plots", lambda p: p["finished"])["figures"]
    for plot in described["plots"][exports:]:
        assert all(len(figures[name]) == written["steps"] for name in plot["series"]), plot


def test_a_bound_that_hangs_on_another_setting_is_given_for_each_of_its_values(explorer):
    """/api/info's high_of: for each value of the setting a bound hangs on,
    the highest value the package takes there, and no more."""
    import corner_line_viewers._native as native
    rows = {row["name"]: row for row in explorer.json("/api/info")["settings"]}
    hanging = {name: row["high_of"] for name, row in rows.items() if row["high_of"] is not None}
    assert sorted(hanging) == {"pelmar": ["match_tolerance"], "sudrik": []}[explorer.viewer]
    for name, bound in hanging.items():
        other = rows[bound["setting"]]
        assert sorted(map(int, bound["highs"])) == list(range(int(other["low"]), int(other["high"]) + 1)), name
        for value, high in bound["highs"].items():
            native.check_settings(explorer.viewer, {other["name"]: int(value), name: high})
            with pytest.raises(ValueError):
                native.check_settings(explorer.viewer, {other["name"]: int(value), name: high + 1})


def test_the_page_is_the_exports_with_the_explorers_parts_added(explorer, exported):
    """The page's script, style and Chart.js are the export's files byte for
    byte; its index.html is the export's, line for line in order, without
    run.js, with only the explorer's own lines added."""
    folder = exported(explorer.viewer, {})
    for name in ("page.js", "page.css", "chart.min.js"):
        if (folder / name).exists():
            status, _, data = explorer.request(f"/{name}")
            assert status == 200 and data == (folder / name).read_bytes(), name
    status, _, index = explorer.request("/")
    assert status == 200
    exports = [line for line in (folder / "index.html").read_text().splitlines() if "run.js" not in line]
    served = index.decode().splitlines()
    added, at = [], 0
    for line in served:
        if at < len(exports) and line == exports[at]:
            at += 1
        else:
            added.append(line)
    assert at == len(exports), f"the export's line {exports[at]!r} is not in the explorer's page"
    parts = (Path(__file__).resolve().parents[1] / "corner_line_viewers/explore/page/parts.html").read_text()
    own = ("live.js", "explore.js", "explore.css")
    assert added and all(line in parts.splitlines() or any(f'"{name}"' in line for name in own) for line in added), \
        added
    for name in own:
        assert explorer.request(f"/{name}")[0] == 200 and any(f'"{name}"' in line for line in added), name


# A change of settings on step 2, and the pictures it leaves as they were:
# those keep their address (the browser neither fetches nor decodes them
# again), the others get a new one. On the clip's step 2 a higher Canny
# threshold leaves the lines found, and so the frame drawn with them.
UNCHANGED_PICTURES = {"pelmar": [({}, {"video1", "videoH", "video4"}), ({"match_tolerance": 40}, {"video1", "videoH"})],
                      "sudrik": [({}, {"video", "video1", "votes"}), ({"canny_high": 150}, {"video"})]}


@pytest.mark.parametrize("case", range(2))
def test_a_picture_that_did_not_change_keeps_its_address(explorer, case):
    settings, unchanged = UNCHANGED_PICTURES[explorer.viewer][case]
    before = explorer.json(query(2, {}))["pictures"]
    after = explorer.json(query(2, settings))["pictures"]
    kept = {name for name in before if before[name] == after[name]}
    assert kept == unchanged, f"{explorer.viewer} {settings}"
    for name in unchanged:
        status, headers, png = explorer.request(after[name])
        assert status == 200 and "immutable" in headers["Cache-Control"], f"{after[name]}: {status}"


BAD_STEPS = [
    ("/api/step", "step is missing"),
    ("/api/step?step=0", "step must be a whole number from 1"),
    ("/api/step?step=-2", "step must be a whole number from 1"),
    ("/api/step?step=two", "step must be a whole number from 1"),
    ("/api/step?step=1&no_such_setting=1", "no_such_setting"),
    ("/api/step?step=1&{whole}=1.5", "{whole}"),
    ("/api/step?step=1&{whole}=abc", "neither a number nor true or false"),
    ("/api/step?step=1&{whole}=1&{whole}=2", "given 2 times"),
    ("/api/step?step=1&{whole}=100000000000", "{whole} must be"),
    ("/api/plots?{whole}=-5", "{whole} must be"),
    ("/api/page?{whole}=-5", "{whole} must be"),
]
WHOLE = {"pelmar": "block_size", "sudrik": "angles"}


@pytest.mark.parametrize("path,reason", BAD_STEPS)
def test_a_bad_request_is_400_with_the_reason_and_the_server_goes_on(explorer, path, reason):
    path, reason = (text.format(whole=WHOLE[explorer.viewer]) for text in (path, reason))
    status, _, data = explorer.request(path)
    assert status == 400 and reason in json.loads(data)["error"], f"{path}: {status} {data!r}"
    assert explorer.json("/api/step?step=1")["step"] == 1


@pytest.mark.parametrize("body", [None, [1], {"settings": 3}, {"settings": {"no_such_setting": 1}}])
def test_a_bad_export_body_is_400(explorer, body):
    status, _, data = explorer.request("/api/export", "POST", body=body if body is not None else "not json")
    assert status == 400 and json.loads(data)["error"], f"{body}: {status} {data!r}"


def test_a_step_past_the_end_says_where_the_run_ends(explorer):
    info = explorer.json("/api/info")
    status, _, data = explorer.request(f"/api/step?step={info['steps'] + 1}")
    answer = json.loads(data)
    assert status == 416 and answer["steps"] == info["steps"] and "past the end" in answer["error"], data


def test_a_burst_of_requests_answers_the_last_and_gives_up_the_overtaken(explorer):
    setting = {"pelmar": "max_corners", "sudrik": "vote_threshold"}[explorer.viewer]
    connections = [http.client.HTTPConnection("127.0.0.1", explorer.port, timeout=FINISH_SECONDS) for _ in range(100)]
    for c in connections:
        c.connect()
    for n, c in enumerate(connections):
        if n == len(connections) - 1:
            # The server reads separate connections in no set order: the
            # last is sent once the others have surely been read.
            time.sleep(BURST_READ_SECONDS)
        c.request("GET", f"/api/step?step=1&seq={n}&{setting}={n + 10}",
                  headers={"Host": explorer.host, "X-Explore-Token": explorer.token})
    answers = []
    for c in connections:
        response = c.getresponse()
        answers.append((response.status, response.read()))
        c.close()
    statuses = [status for status, _ in answers]
    assert set(statuses) <= {200, 409} and statuses.count(409) > 0, statuses
    assert statuses[-1] == 200, [n for n, s in enumerate(statuses) if s == 200]
    for status, data in answers:
        assert json.loads(data) == {"overtaken": True} if status == 409 else json.loads(data)["step"] == 1
    last = json.loads(answers[-1][1])
    alone = explorer.json(f"/api/step?step=1&{setting}=109")
    assert last["counts"] == alone["counts"], "the last request's own settings"


def test_a_client_gone_before_its_answer_costs_the_server_nothing(explorer):
    for path in ("/api/step?step=2", "/api/plots"):
        connection = http.client.HTTPConnection("127.0.0.1", explorer.port)
        connection.request("GET", path, headers={"Host": explorer.host, "X-Explore-Token": explorer.token})
        connection.close()
    # Read by the server before the step asked next, which would otherwise
    # be overtaken by it, as the latest request wins.
    time.sleep(BURST_READ_SECONDS)
    assert explorer.json("/api/step?step=1")["step"] == 1


@pytest.mark.parametrize("settings", [{}, "changed"])
def test_the_plots_pass_gives_the_exports_step_table(explorer, exported, settings):
    settings = STEP_SETTINGS[explorer.viewer][1] if settings == "changed" else settings
    path = "/api/plots?" + urllib.parse.urlencode({n: str(v).lower() for n, v in settings.items()})
    answer = wait_for(explorer, path, lambda a: a["finished"])
    rows = read_csv(exported(explorer.viewer, settings) / "steps.csv")
    assert answer["done"] == answer["total"] == len(rows) and answer["error"] is None, answer
    for column in rows[0]:
        assert answer["figures"][column] == [int(row[column]) for row in rows], f"{settings}: {column}"


@pytest.mark.parametrize("viewer", ["pelmar", "sudrik"])
def test_the_plots_pass_takes_no_step_while_a_step_is_worked(viewer, clip):
    # In the server's own process: the gate the steps' worker holds.
    import corner_line_viewers as clv
    from corner_line_viewers import _native
    from corner_line_viewers.explore.plots import QUIET_SECONDS, PlotPass, StepsFirst
    first = StepsFirst()
    total = _native.steps_in(viewer, FRAMES)
    with clv.open(clip) as video:
        plots = PlotPass(viewer, clip, total, video, first)
        try:
            with first.working():
                plots.state({})
                time.sleep(HELD_SECONDS)
                assert plots.state({})["done"] == 0
            # And for a while after it: the page is still fetching its pictures.
            time.sleep(QUIET_SECONDS / 2)
            assert plots.state({})["done"] == 0
            deadline = time.monotonic() + FINISH_SECONDS
            while not plots.state({})["finished"] and time.monotonic() < deadline:
                time.sleep(0.05)
            assert plots.state({})["done"] == total
        finally:
            assert plots.stop(10)


def test_the_export_button_writes_the_exports_folder_and_serves_only_it(explorer, exported, tmp_path):
    settings = STEP_SETTINGS[explorer.viewer][1]
    export_id = explorer.json("/api/export", "POST", {"settings": settings})["id"]
    progress = wait_for(explorer, f"/api/export/{export_id}", lambda p: p["state"] != "running")
    assert progress["state"] == "done" and progress["done"] == progress["total"], progress
    folder = Path(progress["folder"])
    expected = exported(explorer.viewer, settings)
    for name in ("steps.csv", "settings.json"):
        assert (folder / name).read_bytes() == (expected / name).read_bytes(), name
    status, _, page = explorer.request(progress["page"])
    assert status == 200 and page == (folder / "index.html").read_bytes()
    outside = tmp_path / "outside.txt"
    outside.write_text("not the export's")
    os.symlink(outside, folder / "link.txt")
    os.symlink(folder / "steps.csv", folder / "inside.csv")
    assert explorer.request(f"/exports/{export_id}/inside.csv")[0] == 200, "a link to a file inside the folder"
    escapes = [f"/exports/{export_id}/../../etc/passwd", f"/exports/{export_id}/%2e%2e/%2e%2e/etc/passwd",
               f"/exports/{export_id}/..%2f..%2fetc%2fpasswd", f"/exports/{export_id}//etc/passwd",
               f"/exports/{export_id}/%2fetc%2fpasswd", f"/exports/{export_id}/link.txt",
               f"/exports/{export_id}/./steps.csv", "/exports/999/index.html", "/page/../server.py",
               "/page/%2e%2e%2fserver.py", "/page/%2e%2e/server.py", "/page/server.py", "/page/%2fetc%2fpasswd",
               "/page//etc/passwd"]
    for path in escapes:
        status, _, data = explorer.request(path)
        assert status == 404 and b"root:" not in data and b"not the export's" not in data, f"{path}: {status}"


def test_the_launcher_refuses_bad_arguments_and_an_unreadable_video(clip, tmp_path):
    cases = [([], 2, "usage"), (["other", str(clip)], 2, "invalid choice"),
             (["sudrik", str(clip), "--port", "70000"], 2, "--port"),
             (["sudrik", str(clip), "--out", str(tmp_path / "none")], 2, "--out"),
             (["sudrik", str(tmp_path / "missing.mp4")], 1, f"viewer-explore: cannot read {tmp_path / 'missing.mp4'}")]
    for arguments, status, words in cases:
        done = subprocess.run([VIEWER_EXPLORE, *arguments, "--no-browser"], capture_output=True, text=True, timeout=60)
        assert (done.returncode, done.stdout) == (status, "") and words in done.stderr, f"{arguments}: {done}"


@pytest.mark.parametrize("number", [signal.SIGTERM, signal.SIGINT])
def test_a_signal_stops_the_server_with_status_0(clip, tmp_path, number):
    running = Explorer("sudrik", clip, tmp_path)
    assert running.json("/api/step?step=1")["step"] == 1
    running.json("/api/plots")
    status, err = running.stop(number)
    assert (status, err) == (0, ""), f"{signal.Signals(number).name}: {status} {err!r}"


def test_a_signal_while_requests_are_answered_stops_with_status_0(tmp_path):
    # Plots restarted and steps worked at a stop: each request ends, none is
    # left to be cancelled with a traceback.
    video = make_scene(tmp_path / "wide.mp4", 1280, 720, 24)
    running = Explorer("pelmar", video, tmp_path)
    running.json("/api/plots")

    def ask(path):
        try:
            running.request(path)
        except OSError:
            pass  # the server went away first: what the test is not about

    paths = [f"/api/plots?quality_level={0.01 + 0.001 * i}" for i in range(4)]
    paths += [f"/api/step?step=3&quality_level={0.02 + 0.001 * i}" for i in range(2)]
    askers = [threading.Thread(target=ask, args=(path,)) for path in paths]
    for asker in askers:
        asker.start()
        time.sleep(0.02)
    status, err = running.stop()
    for asker in askers:
        asker.join()
    assert (status, err) == (0, ""), f"{status} {err!r}"
