"""viewer-explore's server, over http.client against a server started on a
made video: who may ask what (the token in its header, the one-time code
the browser is opened with, the export's capability, the Host and Origin)
on every route, the steps and their pictures against viewer-export's, the
page's description and files against the export's, the bounds that hang on
another setting, bad requests and their words, limits met before a body is
read, a burst of requests, paths that try to leave the export folder or the
page, the exports one at a time, a video replaced on the disk, and
stopping."""

import http.client
import io
import json
import math
import os
import re
import signal
import socket
import subprocess
import threading
import time
import urllib.parse
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

from conftest import make_scene, read_csv, read_png, run_export

VIEWER_EXPLORE = os.environ.get("VIEWER_EXPLORE", "build/viewer-explore")
ADDRESS = re.compile(r"http://127\.0\.0\.1:([0-9]+)/#token=([A-Za-z0-9_-]{43})")
FRAMES = 13
# How long a test waits for a pass or an export over the made video to end.
FINISH_SECONDS = 120
# A pause for the server to read a burst of requests, before one more.
BURST_READ_SECONDS = 0.5
# How long the plots' pass is held back by a step in the gate's test: long
# enough for a free pass to have worked some of the clip's steps.
HELD_SECONDS = 1.0
# How long a test waits for an answer that must come before a body is sent.
ANSWER_SECONDS = 10
# A bound on a stop that waits behind nothing, far above what it takes (a
# fraction of a second; one that waited behind the work asked for took
# ten times as long).
STOP_SECONDS = 4
# Between a request, the first signal and the second: a fraction of the
# step of 8K frames that the stop waits for.
SECOND_SIGNAL_SECONDS = 0.3
FRAMES_OF_LONG_SCENE = 60  # conftest's long_scene


class Explorer:
    """A running viewer-explore, its port and token."""

    def __init__(self, viewer, video, out, options=("--no-browser",), env=None):
        self.process = subprocess.Popen([VIEWER_EXPLORE, viewer, str(video), *options, "--out", str(out)],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
        self.viewer = viewer
        self.first_line = self.process.stdout.readline()
        found = ADDRESS.fullmatch(self.first_line.rstrip("\n"))
        assert found, f"first line of standard output: {self.first_line!r}"
        self.port, self.token = int(found.group(1)), found.group(2)
        self.host = f"127.0.0.1:{self.port}"

    def request(self, path, method="GET", body=None, token=True, headers=None):
        """(status, headers, body bytes); token: the right one as a header,
        or a text for a wrong one, or None for none; body: bytes as they
        are, or a value sent as JSON."""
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
            data = body if isinstance(body, bytes) else json.dumps(body).encode() if body is not None else b""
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

    def refused(self, path, method="GET", body=None):
        """(status, the error's words) of a request the server refuses."""
        status, _, data = self.request(path, method, body)
        return status, json.loads(data)["error"]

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
    """viewer-export's folders for the settings the tests ask for, made once,
    with their measures (as the explorer's page names and plots them)."""
    made = {}

    def folder(viewer, settings):
        key = (viewer, tuple(sorted(settings.items())))
        if key not in made:
            options = ["--measures"] + [f"--set={name}={str(value).lower()}" for name, value in settings.items()]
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


# Each route that needs the token, as a request it would answer; then those
# that need none: the page's static files, the redemption of a code, an
# export's files (by a capability, 43 characters).
TOKEN_ROUTES = [("GET", "/api/info"), ("GET", "/api/page"), ("GET", "/api/step?step=1"), ("GET", "/api/picture/1/video1.png"),
                ("GET", "/api/plots"), ("GET", "/api/counts"), ("POST", "/api/export"),
                ("GET", "/api/export/" + "c" * 43),
                ("GET", "/api/bookmarks"), ("POST", "/api/bookmarks"),
                ("GET", "/no/such/route")]
OPEN_ROUTES = [("GET", "/"), ("GET", "/page/index.html"), ("GET", "/page.js"), ("POST", "/api/redeem"),
               ("GET", "/exports/" + "c" * 43 + "/index.html")]
# What is wrong with the request, and the words of its refusal.
TOKEN_REFUSALS = {
    "no token": (dict(token=None), "no token"),
    "wrong token": (dict(token="x" * 43), "wrong token"),
    # A browser sends a host's cookies to all its ports: a cookie is no token.
    "the token as a cookie": (dict(token=None, headers={"Cookie": "explore_token_{port}={token}"}), "no token"),
}
REFUSALS = {
    "wrong Host": (dict(headers={"Host": "evil.example:80"}), "Forbidden host"),
    "Host of another port": (dict(headers={"Host": "127.0.0.1:1"}), "Forbidden host"),
    # Another user may listen on [::1] at the same port, which localhost may name.
    "Host localhost": (dict(headers={"Host": "localhost:{port}"}), "Forbidden host"),
    "no Host": (dict(headers={"Host": None}), "Forbidden host"),
    "foreign Origin": (dict(headers={"Origin": "http://evil.example"}), "Forbidden origin"),
    "Origin of another port": (dict(headers={"Origin": "http://127.0.0.1:1"}), "Forbidden origin"),
    "Origin localhost": (dict(headers={"Origin": "http://localhost:{port}"}), "Forbidden origin"),
    "Origin null": (dict(headers={"Origin": "null"}), "Forbidden origin"),
}
CASES = [(route, refusal) for route in TOKEN_ROUTES for refusal in {**TOKEN_REFUSALS, **REFUSALS}] + \
        [(route, refusal) for route in OPEN_ROUTES for refusal in REFUSALS]


@pytest.mark.parametrize("route,refusal", CASES)
def test_every_route_refuses_a_request_without_the_token_host_or_origin(explorer, route, refusal):
    (method, path), (options, words) = route, {**TOKEN_REFUSALS, **REFUSALS}[refusal]
    headers = {name: value if value is None else value.format(port=explorer.port, token=explorer.token)
               for name, value in options.get("headers", {}).items()}
    status, answer_headers, data = explorer.request(path, method, body={} if method == "POST" else None,
                                                    **{**options, "headers": headers})
    assert (status, json.loads(data)["error"]) == (403, words), f"{method} {path}, {refusal}: {status} {data[:200]!r}"
    assert "Set-Cookie" not in answer_headers


def test_the_pages_files_need_no_token_and_hold_none(explorer):
    for path in ("/", "/page/explore.js", "/page/explore.css"):
        status, headers, data = explorer.request(path, token=None)
        assert status == 200 and explorer.token.encode() not in data, f"{path}: {status}"
        assert "Set-Cookie" not in headers, path


def test_two_explorers_at_once_each_take_their_own_token_only(clip, tmp_path):
    running = [Explorer(viewer, clip, tmp_path) for viewer in ("sudrik", "pelmar")]
    try:
        for each, other in (running, running[::-1]):
            assert each.json("/api/info")["viewer"] == each.viewer
            assert each.request("/api/info", token=other.token)[0] == 403
    finally:
        for each in running:
            each.stop()


@pytest.fixture
def browser_opener(tmp_path):
    """An environment whose desktop "browser" (xdg-open on PATH) writes the
    address it is given to a file: (the environment, that file)."""
    folder = tmp_path / "desktop"
    folder.mkdir()
    opened = tmp_path / "opened.txt"
    opener = folder / "xdg-open"
    opener.write_text(f'#!/bin/sh\nprintf "%s\\n" "$1" >>"{opened}"\n')
    opener.chmod(0o755)
    env = dict(os.environ, PATH=f"{folder}:{os.environ['PATH']}", DISPLAY=":99")
    env.pop("WAYLAND_DISPLAY", None)
    return env, opened


def test_the_browser_is_opened_on_a_code_spent_once_for_the_token(clip, tmp_path, browser_opener):
    env, opened = browser_opener
    running = Explorer("sudrik", clip, tmp_path, options=(), env=env)
    try:
        deadline = time.monotonic() + ANSWER_SECONDS
        while not (opened.exists() and opened.read_text().endswith("\n")) and time.monotonic() < deadline:
            time.sleep(0.05)
        address = opened.read_text().strip()
        found = re.fullmatch(rf"http://127\.0\.0\.1:{running.port}/#code=([A-Za-z0-9_-]{{43}})", address)
        assert found and running.token not in address, address  # what ps shows holds no token
        code = found.group(1)
        assert running.request("/api/redeem", "POST", {"code": "x" * 43}, token=None)[0] == 403
        status, _, data = running.request("/api/redeem", "POST", {"code": code}, token=None)
        assert (status, json.loads(data)) == (200, {"token": running.token})
        assert running.refused("/api/redeem", "POST", {"code": code})[0] == 403, "a code redeemed twice"
    finally:
        running.stop()


def raw_answer(explorer, head, body=b""):
    """The status line the server answers to a request of these head bytes
    (and body), read without the rest of any body being sent; "" where it
    closes unanswered."""
    with socket.create_connection(("127.0.0.1", explorer.port), timeout=ANSWER_SECONDS) as connection:
        connection.sendall(head + body)
        try:
            answer = connection.recv(4096)
        except socket.timeout:
            return "no answer"
    return answer.split(b"\r\n", 1)[0].decode()


def test_limits_are_met_before_a_body_is_read(explorer):
    """A refusal or a body too large is answered once the headers are in:
    none of the body declared is sent, and the server does not wait for it;
    headers too large are answered too."""
    host = explorer.host.encode()
    head = b"POST /api/export HTTP/1.1\r\nHost: " + host + b"\r\nContent-Length: 1000000\r\n"
    assert raw_answer(explorer, head + b"\r\n").startswith("HTTP/1.1 403"), "no token, a megabyte to come"
    with_token = head + b"X-Explore-Token: " + explorer.token.encode() + b"\r\n\r\n"
    assert raw_answer(explorer, with_token).startswith("HTTP/1.1 413"), "a megabyte to come"
    chunked = (b"POST /api/export HTTP/1.1\r\nHost: " + host + b"\r\nTransfer-Encoding: chunked\r\n"
               b"X-Explore-Token: " + explorer.token.encode() + b"\r\n\r\n")
    chunk = b"%x\r\n%s\r\n" % (40000, b" " * 40000)
    assert raw_answer(explorer, chunked, chunk * 2).startswith("HTTP/1.1 413"), "chunks past the limit"
    large = b"GET /api/info HTTP/1.1\r\nHost: " + host + b"\r\nX-Padding: " + b"x" * 100000 + b"\r\n\r\n"
    assert raw_answer(explorer, large).startswith("HTTP/1.1 431"), "headers of 100 kB"
    assert explorer.json("/api/info")["steps"] > 0


def test_info_names_the_video_its_steps_windows_and_settings(explorer, clip):
    info = explorer.json("/api/info")
    windows = {"pelmar": ["video1", "videoH", "video4"], "sudrik": ["video", "video1", "votes"]}[explorer.viewer]
    steps = {"pelmar": 3, "sudrik": FRAMES}[explorer.viewer]
    assert (info["viewer"], info["video"], info["frames"], info["steps"], info["windows"]) == \
        (explorer.viewer, Path(clip).name, FRAMES, steps, windows)
    import corner_line_viewers as clv
    defaults = getattr(clv, f"{explorer.viewer}_settings")()
    assert {row["name"]: row["default"] for row in info["settings"]} == defaults
    # The frame's size, and the table width that holds its farthest line:
    # the useful end of the distances setting's range, 1 to 10000.
    assert info["frame"] == {"width": 160, "height": 120, "distances": 200}
    rows = {row["name"]: row for row in info["settings"]}
    if explorer.viewer == "sudrik":
        assert (rows["distances"]["low"], rows["distances"]["high"], rows["distances"]["kind"]) == (1, 10000, "whole")


@pytest.mark.parametrize("value, words", [("0", "{range} (got 0)"), ("10001", "{range} (got 10001)"),
                                          ("150.5", "{range} (got 150.5)")])
def test_a_table_width_out_of_its_range_is_400_in_the_tables_words(explorer, value, words):
    status, error = explorer.refused(f"/api/step?step=1&distances={value}")
    if explorer.viewer == "pelmar":
        assert (status, error.startswith("unknown setting distances")) == (400, True), error
    else:
        import corner_line_viewers as clv
        table = {row["name"]: row["range"] for row in clv._native.settings_table("sudrik")}
        assert (status, error) == (400, "distances must be " + words.replace("{range}", table["distances"])), error


STEP_SETTINGS = {"pelmar": [{}, {"max_corners": 30, "quality_level": 0.05}, {"patch_size": 5}],
                 "sudrik": [{}, {"canny_high": 150, "vote_threshold": 40},
                            # A table narrower than the frames' lines reach (199 px): the vote
                            # picture as wide as it, and the page's note on the lines it drops.
                            {"angles": 90, "l2_gradient": True, "distances": 150}]}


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
        for name, paths in answer["pictures"].items():
            strips = []
            for path in paths:
                status, headers, png = explorer.request(path)
                assert status == 200 and headers["Content-Type"] == "image/png", f"{path}: {status}"
                strips.append(decoded(png))
            expected = read_png(folder / f"{name}-{k:04d}.png")
            assert np.array_equal(np.concatenate(strips), expected), f"{explorer.viewer} {settings} step {k}: {name}"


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
    from corner_line_viewers.explore.server import EXPLORE_FILES as own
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
        status, headers, png = explorer.request(after[name][0])
        # The page keeps what it fetched by its address; the browser's cache
        # must not, or a page of another port would be given it from there.
        assert status == 200 and headers["Cache-Control"] == "no-store", f"{after[name]}: {status}"


# A frame large enough that each window's exact picture comes in strips: the
# strips, top to bottom, are the export's picture; a preview is each window
# as one JPEG, 720 rows halved to within the preview's 540, standing for the
# full size the answer gives, and the vote picture stays the exact PNG.
@pytest.mark.parametrize("viewer", ["pelmar", "sudrik"])
def test_a_steps_strips_are_the_exports_picture_and_a_preview_is_one_smaller_jpeg(viewer, tmp_path):
    video = make_scene(tmp_path / "larger.mp4", 1280, 720, 9)
    folder = run_export(viewer, video, tmp_path / "export")
    running = Explorer(viewer, video, tmp_path)
    try:
        exact, preview = (running.json(f"/api/step?step=2{extra}") for extra in ("", "&preview=1"))
        assert (exact["preview"], preview["preview"]) == (False, True)
        for name, paths in exact["pictures"].items():
            strips = [decoded(running.request(path)[2]) for path in paths]
            assert len(strips) > 1 or name == "votes", (name, len(strips))
            expected = read_png(folder / f"{name}-0002.png")
            assert np.array_equal(np.concatenate(strips), expected), f"{viewer} {name}"
            if name == "votes":
                assert preview["pictures"][name] == paths, "the vote picture is the exact one in a preview too"
                continue
            assert exact["sizes"][name] == [expected.shape[1], expected.shape[0]], name
            [jpeg] = preview["pictures"][name]
            status, headers, data = running.request(jpeg)
            assert status == 200 and headers["Content-Type"] == "image/jpeg" and jpeg.endswith(".jpg"), jpeg
            small = Image.open(io.BytesIO(data))
            assert small.format == "JPEG" and small.size == (expected.shape[1] // 2, 360), (name, small.size)
            # An address says its kind: the same digest under the other ending is none.
            assert running.request(jpeg[:-len("jpg")] + "png")[0] == 404
    finally:
        assert running.stop() == (0, "")


# The corner viewer's carried counts, counted ahead from the opening at the
# defaults and, once a step is asked at other settings, at those: each count
# reaches the run's last pair, and the steps then are the export's (the test
# above compares them at these settings from a fresh explorer, whose jumps
# count on demand). The line viewer carries nothing to count.
def test_the_corner_counts_are_counted_ahead_to_the_end_at_the_settings_asked(explorer, exported):
    steps = explorer.json("/api/info")["steps"]
    if explorer.viewer == "sudrik":
        assert explorer.json(query(2, {}))["counting"] is None
        assert explorer.json("/api/counts")["counting"] is None
        return
    settings = STEP_SETTINGS["pelmar"][1]
    for asked in ({}, settings):
        counting = explorer.json(query(2, asked))["counting"]
        assert counting["pairs"] == steps and 0 <= counting["counted"] <= steps, (asked, counting)
        counting = wait_for(explorer, "/api/counts?" + urllib.parse.urlencode(asked),
                            lambda answer: answer["counting"]["finished"])["counting"]
        assert counting == {"counted": steps, "pairs": steps, "finished": True}, asked
        rows = read_csv(exported("pelmar", asked) / "steps.csv")
        for k in (steps, 1, steps // 2):
            counts = explorer.json(query(k, asked))["counts"]
            assert counts == {name: int(rows[k - 1][name]) for name in counts}, (asked, k)
    status, _, data = explorer.request("/api/counts?quality_level=7")
    assert status == 400 and "quality_level" in json.loads(data)["error"], data


BAD_STEPS = [  # the request; the refusal's words, whole where they end in "$"
    ("/api/step", "step is missing"),
    ("/api/step?step=0", "step must be a whole number from 1"),
    ("/api/step?step=-2", "step must be a whole number from 1"),
    ("/api/step?step=two", "step must be a whole number from 1"),
    ("/api/step?step=1&step=2", "step is given 2 times$"),
    ("/api/step?step=1&no_such_setting=1", "unknown setting no_such_setting (the settings are {names})$"),
    ("/api/step?step=1&no_such%00setting=1", "unknown setting no_such\\x00setting (the settings are {names})$"),
    ("/api/step?step=1&{whole}=1.5", "{whole} must be {range} (got 1.5)$"),
    ("/api/step?step=1&{whole}=abc", "neither a number nor true or false"),
    ("/api/step?step=1&{whole}=1&{whole}=2", "{whole} is given 2 times$"),
    ("/api/step?step=1&{whole}=100000000000", "{whole} must be {range} (got 100000000000)$"),
    ("/api/step?step=1&{whole}=" + "9" * 5000, "{whole} must be {range} (got " + "9" * 5000 + ")$"),
    ("/api/plots?{whole}=-5", "{whole} must be {range} (got -5)$"),
    ("/api/page?{whole}=-5", "{whole} must be {range} (got -5)$"),
]
WHOLE = {"pelmar": "block_size", "sudrik": "angles"}


def with_setting_words(viewer, text):
    """text with {whole}, {range} and {names} replaced by what a refusal's
    words name of the viewer's settings: a setting that takes whole numbers,
    its range, every setting's name."""
    import corner_line_viewers as clv
    table = {row["name"]: row["range"] for row in clv._native.settings_table(viewer)}
    words = {"whole": WHOLE[viewer], "range": table[WHOLE[viewer]], "names": ", ".join(table)}
    for key, value in words.items():
        text = text.replace("{" + key + "}", value)
    return text


def short_id(value):
    """A case's name in the test's id: a long request cut short."""
    text = value.decode() if isinstance(value, bytes) else str(value)
    return text if len(text) <= 60 else f"{text[:50]}...({len(text)} characters)"


@pytest.mark.parametrize("path,reason", BAD_STEPS, ids=short_id)
def test_a_bad_request_is_400_with_the_reason_and_the_server_goes_on(explorer, path, reason):
    path, reason = (with_setting_words(explorer.viewer, text) for text in (path, reason))
    status, error = explorer.refused(path)
    whole = reason.endswith("$")
    assert status == 400 and (error == reason[:-1] if whole else reason in error), f"{path}: {status} {error!r}"
    assert explorer.json("/api/step?step=1")["step"] == 1


def test_a_bound_that_depends_on_another_setting_is_the_one_its_value_gives(clip, tmp_path):
    """The corner viewer's match tolerance is bounded by its patch size: a
    tolerance past the default patch's bound is taken with a larger patch,
    refused with a smaller one in the bound it has there."""
    running = Explorer("pelmar", clip, tmp_path)
    try:
        assert running.json("/api/step?step=1&match_tolerance=20000&patch_size=9")["step"] == 1
        assert running.refused("/api/step?step=1&patch_size=1&match_tolerance=300") == \
            (400, "match_tolerance must be a whole number from 1 to 255 x patch_size^2 (255 here) (got 300)")
    finally:
        assert running.stop() == (0, "")


BAD_BODIES = [  # a body of POST /api/export, and the words of its refusal
    (b"not json", "the body is not JSON"),
    (b"[1]", 'the body must be {"settings"'),
    (b'{"settings": 3}', 'the body must be {"settings"'),
    (b'{"settings": {"no_such_setting": 1}}', "unknown setting no_such_setting (the settings are"),
    # One rule for a name given twice, as viewer-export's --settings has it.
    (b'{"settings": {"{whole}": -1, "{whole}": 150}}', "{whole} is given 2 times"),
    (b'{"settings": {"{whole}": ' + b"9" * 5000 + b"}}", "{whole} must be {range} (got Infinity)"),
    (b'{"settings": ' + b"[" * 30000 + b"]" * 30000 + b"}", "the body is nested too deeply"),
]


@pytest.mark.parametrize("body,reason", BAD_BODIES, ids=short_id)
def test_a_bad_export_body_is_400_with_the_reason(explorer, body, reason):
    body, reason = with_setting_words(explorer.viewer, body.decode()).encode(), with_setting_words(explorer.viewer, reason)
    status, error = explorer.refused("/api/export", "POST", body)
    assert status == 400 and error.startswith(reason), f"{body[:60]!r}: {status} {error!r}"


BAD_BOOKMARKS = [  # a body of POST /api/bookmarks, and the words of its refusal
    (b"not json", "the body is not JSON"),
    (b"[1]", 'a bookmark is {"step": K'),
    (b'{"step": 0}', "a bookmark's step must be a whole number from 1 to "),
    (b'{"step": true}', "a bookmark's step must be a whole number from 1 to "),
    (b'{"step": 1, "note": 5}', "a bookmark's note must be a text of at most 1000 characters"),
    (b'{"step": 1, "note": "' + b"n" * 1001 + b'"}', "a bookmark's note must be a text of at most 1000 characters"),
    (b'{"step": 1, "settings": {"{whole}": -1}}', "{whole} must be {range} (got -1)"),
    (b'{"step": 1, "pinned": [1]}', "a bookmark's settings and pinned settings must each be"),
]


@pytest.mark.parametrize("body,reason", BAD_BOOKMARKS, ids=short_id)
def test_a_bad_bookmark_is_400_with_the_reason_and_none_is_kept(explorer, body, reason):
    body, reason = with_setting_words(explorer.viewer, body.decode()).encode(), with_setting_words(explorer.viewer, reason)
    kept = explorer.json("/api/bookmarks")["bookmarks"]
    status, error = explorer.refused("/api/bookmarks", "POST", body)
    assert status == 400 and error.startswith(reason), f"{body[:60]!r}: {status} {error!r}"
    assert explorer.json("/api/bookmarks")["bookmarks"] == kept


def test_bookmarks_json_keeps_every_explorers_bookmarks_and_one_unreadable_is_left_as_it_is(clip, tmp_path):
    """An explorer lists and adds its own viewer's and video's bookmarks and
    keeps the others' in the file; a file that is no list of bookmarks is
    said, and neither listed nor written over."""
    path = tmp_path / "bookmarks.json"
    other = {"viewer": "sudrik", "video": "/elsewhere/other.mp4", "step": 2, "settings": {}, "pinned": None,
             "note": "", "made": "2020-01-01T00:00:00+0000"}
    path.write_text(json.dumps([other]))
    running = Explorer("sudrik", clip, tmp_path)
    try:
        assert running.json("/api/bookmarks")["bookmarks"] == []
        mine = {"step": 4, "settings": {"vote_threshold": 60}, "pinned": {}, "note": "weak edges"}
        listed = running.json("/api/bookmarks", "POST", mine)["bookmarks"]
        assert [{k: b[k] for k in mine} for b in listed] == [mine]
        assert json.loads(path.read_text())[0] == other and len(json.loads(path.read_text())) == 2
        assert [p.name for p in tmp_path.iterdir()] == ["bookmarks.json"], "a temporary file left"
        path.write_text("[{")
        for method, body in (("GET", None), ("POST", mine)):
            status, error = running.refused("/api/bookmarks", method, body)
            assert status == 500 and error.startswith(f"{path} cannot be read as bookmarks"), (method, error)
        assert path.read_text() == "[{"
    finally:
        assert running.stop() == (0, "")


def half_planes(path, size=64, every_degrees=1):
    """A video of frames dark on one side of a straight edge through the
    middle and bright on the other, the edge's normal at 0, 1, ... 90
    degrees: among them the frames whose gradient is largest."""
    y, x = np.mgrid[0:size, 0:size] - size / 2
    frames = [np.where(np.cos(t) * x + np.sin(t) * y > 0.3, 255, 0).astype(np.uint8)
              for t in np.radians(np.arange(0, 91, every_degrees))]
    with open(path, "wb") as video:
        video.write(f"YUV4MPEG2 W{size} H{size} F25:1 Ip A1:1 Cmono\n".encode())
        for frame in frames:
            video.write(b"FRAME\n" + frame.tobytes())
    return path, len(frames)


def test_a_canny_threshold_past_its_sliders_span_finds_no_edge_and_just_below_its_top_one_does(tmp_path):
    """The span's top is the largest gradient an 8-bit frame can give for
    the aperture and the norm (within OpenCV's rounding at aperture 7,
    whose gradient is worked at a 16th): the frames that reach it have
    edges just below it, and none has one at it."""
    import corner_line_viewers as clv
    from corner_line_viewers.explore.sliders import SLIDERS
    video, frames = half_planes(tmp_path / "edges.y4m")
    spans = SLIDERS["sudrik"]["canny_high"]["by"]["spans"]
    assert SLIDERS["sudrik"]["canny_low"]["by"]["spans"] == spans
    with clv.open(str(video)) as opened:
        for key, (_, top) in spans.items():
            aperture, l2 = int(key.split(",")[0]), key.endswith("true")
            def most_edges(threshold):
                return max(opened.sudrik_step(k, canny_low=threshold, canny_high=threshold, canny_aperture=aperture,
                                              l2_gradient=l2).edge_pixels for k in range(1, frames + 1))
            assert most_edges(top) == 0, key
            assert most_edges(top - (16 if aperture == 7 else 1)) > 0, key


def test_the_harris_maps_response_lies_inside_its_sliders_span_for_any_block_and_k(tmp_path):
    """Frames of the largest responses there are (checkerboards, noise, a
    corner): at the span's top the Harris map is white everywhere, at its
    low end black everywhere, whatever the block size and k."""
    import corner_line_viewers as clv
    from corner_line_viewers.explore.sliders import SLIDERS
    size = 64
    y, x = np.mgrid[0:size, 0:size]
    pictures = [(x + y) % 2 * 255, (x // 2 + y // 2) % 2 * 255, np.random.default_rng(1).integers(0, 256, (size, size)),
                np.where((x > 20) & (y > 20), 255, 0)]
    with open(tmp_path / "hard.y4m", "wb") as video:
        video.write(f"YUV4MPEG2 W{size} H{size} F25:1 Ip A1:1 Cmono\n".encode())
        # The viewer's first frame sizes the run; then each picture the four
        # frames of a step, its pair's first among them.
        for picture in pictures[:1] + [p for p in pictures for _ in range(4)]:
            video.write(b"FRAME\n" + picture.astype(np.uint8).tobytes())
    spans = SLIDERS["pelmar"]["harris_threshold"]["by"]["spans"]
    with clv.open(str(tmp_path / "hard.y4m")) as opened:
        for aperture, (low, high) in spans.items():
            for step in range(1, len(pictures) + 1):
                for block, k in ((1, 0.0), (3, 0.05), (7, 0.24)):
                    def harris_map(threshold):
                        return opened.pelmar_step(step, harris_aperture=int(aperture), harris_block_size=block,
                                                  harris_k=k, harris_threshold=threshold).windows["videoH"]
                    assert (harris_map(high) == 255).all() and (harris_map(low) == 0).all(), (aperture, step, block, k)


def test_a_step_past_the_end_is_416_with_the_runs_steps(explorer):
    info = explorer.json("/api/info")
    status, _, data = explorer.request(f"/api/step?step={info['steps'] + 1}")
    answer = json.loads(data)
    assert status == 416 and answer["steps"] == info["steps"] and "past the end" in answer["error"], data


@pytest.mark.parametrize("viewer", ["pelmar", "sudrik"])
def test_a_step_far_past_the_end_sizes_nothing(viewer, tmp_path):
    # A clip of several groups of pictures, whose corner counts are counted
    # side by side: once sized by the step asked for.
    running = Explorer(viewer, make_scene(tmp_path / "clip.mp4", 160, 120, 31), tmp_path)
    try:
        status, _, data = running.request(f"/api/step?step={10**12}")
        assert status == 416 and json.loads(data)["steps"] == running.json("/api/info")["steps"], (status, data)
    finally:
        assert running.stop() == (0, "")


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


@pytest.mark.parametrize("case", range(2))
def test_a_steps_measures_in_its_answer_and_the_plots_are_the_packages(explorer, clip, case):
    """Each step's measures, in /api/step and in the plots' pass, are the
    package's step.measures at the same settings, an empty one null."""
    import corner_line_viewers as clv
    settings = STEP_SETTINGS[explorer.viewer][case]
    steps = getattr(clv, f"{explorer.viewer}_steps")(clip, **settings)
    expected = [{name: None if math.isnan(value) else value for name, value in step.measures.items()}
                for step in steps]
    names = [m["name"] for m in clv._native.viewers()[explorer.viewer]["measures"]]
    assert expected and all(list(measures) == names for measures in expected)
    if explorer.viewer == "sudrik":  # the first frame has no step before it to keep lines from
        assert expected[0]["stable"] is None
    for k in (1, 2, len(expected)):
        assert explorer.json(query(k, settings))["measures"] == expected[k - 1], f"{settings} step {k}"
    path = "/api/plots?" + urllib.parse.urlencode({n: str(v).lower() for n, v in settings.items()})
    figures = wait_for(explorer, path, lambda a: a["finished"])["figures"]
    for name in names:
        assert figures[name] == [measures[name] for measures in expected], f"{settings}: {name}"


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


ENDED = ("done", "failed", "stopped")


def exported_by_the_button(explorer, settings):
    """The export's progress once it has ended."""
    export_id = explorer.json("/api/export", "POST", {"settings": settings})["id"]
    return wait_for(explorer, f"/api/export/{export_id}", lambda p: p["state"] in ENDED)


def test_the_export_button_writes_the_exports_folder_and_serves_only_it(explorer, exported, tmp_path):
    settings = STEP_SETTINGS[explorer.viewer][1]
    progress = exported_by_the_button(explorer, settings)
    assert progress["state"] == "done" and progress["done"] == progress["total"], progress
    folder, export_id = Path(progress["folder"]), progress["id"]
    assert progress["page"] == f"/exports/{export_id}/index.html", progress
    expected = exported(explorer.viewer, settings)
    for name in ("steps.csv", "settings.json"):
        assert (folder / name).read_bytes() == (expected / name).read_bytes(), name
    # Its page loads its files with plain tags: the capability is the access.
    status, _, page = explorer.request(progress["page"], token=None)
    assert status == 200 and page == (folder / "index.html").read_bytes()
    outside = tmp_path / "outside.txt"
    outside.write_text("not the export's")
    os.symlink(outside, folder / "link.txt")
    os.symlink(folder / "steps.csv", folder / "inside.csv")
    assert explorer.request(f"/exports/{export_id}/inside.csv")[0] == 200, "a link to a file inside the folder"
    escapes = [f"/exports/{export_id}/../../etc/passwd", f"/exports/{export_id}/%2e%2e/%2e%2e/etc/passwd",
               f"/exports/{export_id}/..%2f..%2fetc%2fpasswd", f"/exports/{export_id}//etc/passwd",
               f"/exports/{export_id}/%2fetc%2fpasswd", f"/exports/{export_id}/link.txt",
               f"/exports/{export_id}/./steps.csv", "/exports/1/index.html", f"/exports/{'c' * 43}/index.html",
               "/page/../server.py", "/page/%2e%2e%2fserver.py", "/page/%2e%2e/server.py", "/page/server.py",
               "/page/%2fetc%2fpasswd", "/page//etc/passwd"]
    for path in escapes:
        status, _, data = explorer.request(path)
        assert status == 404 and b"root:" not in data and b"not the export's" not in data, f"{path}: {status}"


def test_an_exports_address_never_names_another_exports_files(explorer):
    """A folder deleted, the next export takes neither its name nor its
    address: the first export's address is 404, not the new one's page."""
    import shutil
    first = exported_by_the_button(explorer, {})
    shutil.rmtree(first["folder"])
    second = exported_by_the_button(explorer, {})
    assert second["folder"] != first["folder"] and second["id"] != first["id"], (first, second)
    assert explorer.request(first["page"])[0] == 404
    assert explorer.request(second["page"])[0] == 200


def test_exports_run_one_at_a_time_the_others_queued_in_order(long_scene, tmp_path):
    running = Explorer("sudrik", long_scene, tmp_path)
    try:
        asked = [running.json("/api/export", "POST", {"settings": {"vote_threshold": 100 + n}}) for n in range(3)]
        wait_for(running, f"/api/export/{asked[0]['id']}", lambda p: p["state"] != "queued")
        states = [running.json(f"/api/export/{a['id']}") for a in asked]
        assert [s["state"] for s in states] == ["running", "queued", "queued"], states
        assert [s.get("place") for s in states] == [None, 1, 2], states
        ended = [wait_for(running, f"/api/export/{a['id']}", lambda p: p["state"] in ENDED) for a in asked]
        assert [e["state"] for e in ended] == ["done"] * 3 and len({e["folder"] for e in ended}) == 3, ended
    finally:
        assert running.stop() == (0, "")


def test_the_launcher_refuses_bad_arguments_and_an_unreadable_video(clip, tmp_path):
    cases = [([], 2, "usage"), (["other", str(clip)], 2, "invalid choice"),
             (["sudrik", str(clip), "--port", "70000"], 2, "--port"),
             (["sudrik", str(clip), "--out", str(tmp_path / "none")], 2, "--out"),
             (["sudrik", str(tmp_path / "missing.mp4")], 1, f"viewer-explore: cannot read {tmp_path / 'missing.mp4'}"),
             (["sudrik", str(tmp_path)], 1, f"viewer-explore: cannot read {tmp_path}: it is a folder, not a video\n")]
    for arguments, status, words in cases:
        done = subprocess.run([VIEWER_EXPLORE, *arguments, "--no-browser"], capture_output=True, text=True, timeout=60)
        assert (done.returncode, done.stdout) == (status, "") and words in done.stderr, f"{arguments}: {done}"


def ask_until_stopped(explorer, path):
    """A request that the server may leave unanswered as it stops."""
    try:
        explorer.request(path)
    except OSError:
        pass  # the server went away first: what the test is not about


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
    paths = [f"/api/plots?quality_level={0.01 + 0.001 * i}" for i in range(4)]
    paths += [f"/api/step?step=3&quality_level={0.02 + 0.001 * i}" for i in range(2)]
    askers = [threading.Thread(target=ask_until_stopped, args=(running, path)) for path in paths]
    for asker in askers:
        asker.start()
        time.sleep(0.02)
    status, err = running.stop()
    for asker in askers:
        asker.join()
    assert (status, err) == (0, ""), f"{status} {err!r}"


def test_a_signal_while_an_export_runs_ends_it_as_viewer_export_and_says_so(long_scene, tmp_path):
    """The export stops at its next step and keeps the steps written with
    their page and tables; the explorer's status and line say it stopped."""
    running = Explorer("sudrik", long_scene, tmp_path)
    export_id = running.json("/api/export", "POST", {"settings": {}})["id"]
    progress = wait_for(running, f"/api/export/{export_id}", lambda p: p["done"] > 0 or p["state"] in ENDED)
    assert progress["state"] == "running", progress
    status, err = running.stop(signal.SIGTERM)
    folder = Path(progress["folder"])
    written = re.fullmatch(rf"viewer-explore: stopped by SIGTERM: ([0-9]+) steps? of {re.escape(str(long_scene))} "
                           rf"written into {re.escape(str(folder))}\n", err)
    assert status == 128 + signal.SIGTERM and written, f"status {status}: {err!r}"
    steps = int(written.group(1))
    assert 0 < steps < FRAMES_OF_LONG_SCENE and len(read_csv(folder / "steps.csv")) == steps
    names = os.listdir(folder)
    assert "index.html" in names and not [n for n in names if n.startswith(".")], sorted(names)
    import corner_line_viewers as clv
    assert sorted(n for n in names if n.endswith(".png")) == \
        sorted(f"{w}-{k:04d}.png" for w in clv._native.picture_names("sudrik") for k in range(1, steps + 1))


def test_the_stop_waits_behind_no_request_and_a_second_signal_ends_at_once(tmp_path):
    """Many plots' passes asked for, each at other settings, each restart
    waiting for the pass before's step: the stop comes first. And a stop
    that waits (for a step in progress) ends at a second signal."""
    video = make_scene(tmp_path / "wide.mp4", 1280, 720, 24)
    running = Explorer("pelmar", video, tmp_path)
    connections = [http.client.HTTPConnection("127.0.0.1", running.port, timeout=FINISH_SECONDS) for _ in range(300)]
    for n, connection in enumerate(connections):
        connection.request("GET", f"/api/plots?quality_level={0.01 + 0.0001 * n}",
                           headers={"Host": running.host, "X-Explore-Token": running.token})
    # And a client that sends its body slowly: none of it yet.
    slow = socket.create_connection(("127.0.0.1", running.port))
    slow.sendall(f"POST /api/export HTTP/1.1\r\nHost: {running.host}\r\nX-Explore-Token: {running.token}\r\n"
                 "Content-Length: 100\r\n\r\n".encode())
    time.sleep(BURST_READ_SECONDS)
    started = time.monotonic()
    status, err = running.stop()
    assert (status, err) == (0, "") and time.monotonic() - started < STOP_SECONDS, (status, err)
    for connection in [*connections, slow]:
        connection.close()
    # A step of 8K frames, worked when the stop comes: the second signal
    # comes long before it ends.
    running = Explorer("pelmar", make_scene(tmp_path / "8k.mp4", 7680, 4320, 7), tmp_path)
    threading.Thread(target=ask_until_stopped, args=(running, "/api/step?step=2"), daemon=True).start()
    time.sleep(SECOND_SIGNAL_SECONDS)
    running.process.send_signal(signal.SIGTERM)
    time.sleep(SECOND_SIGNAL_SECONDS)
    assert running.stop(signal.SIGINT)[0] == 128 + signal.SIGINT


def test_a_video_replaced_on_the_disk_is_refused_in_one_line(tmp_path):
    """The steps, the plots and the exports work from the file opened: once
    its name names another file, or none, each is refused, and no export's
    folder is made."""
    video = Path(make_scene(tmp_path / "clip.mp4", 160, 120, FRAMES))
    out = tmp_path / "out"
    out.mkdir()
    running = Explorer("sudrik", video, out)
    try:
        assert running.json("/api/step?step=2")["step"] == 2
        other = make_scene(tmp_path / "other.mp4", 160, 120, 3 * FRAMES)
        os.replace(other, video)
        for path, method, body in (("/api/step?step=3", "GET", None), ("/api/plots?angles=90", "GET", None),
                                   ("/api/export", "POST", {"settings": {}})):
            status, error = running.refused(path, method, body)
            assert status == 410 and error == "clip.mp4 changed on the disk since viewer-explore opened it: " \
                "start viewer-explore again", (path, status, error)
        video.unlink()
        status, error = running.refused("/api/export", "POST", {"settings": {}})
        assert status == 410 and error.startswith("clip.mp4 is no longer on the disk"), (status, error)
        assert os.listdir(out) == []
    finally:
        assert running.stop() == (0, "")
