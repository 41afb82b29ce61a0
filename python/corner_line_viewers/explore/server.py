"""The explorer's routes, and the checks every request passes before any
route looks at it, its body included.

Who may ask what (the page's side is explore.js):
- "/", "/<file>.js|css" and "/page/<file>": the page's own files, static and holding no
  secret, served without a token.
- "/api/...": every request carries the header "X-Explore-Token: TOKEN";
  one without it is refused 403 "no token", one with another "wrong token".
  No cookie is set or read: a browser sends a host's cookies to every port
  of it, so to every other local user's server there.
- The first line of standard output, for the user in their own terminal,
  is "http://127.0.0.1:PORT/#token=TOKEN": a fragment reaches no server and
  no log. The page reads it, keeps the token in sessionStorage (its
  origin's, so its port's) and takes it out of the address.
- The browser the explorer opens is given "http://127.0.0.1:PORT/#code=CODE",
  a code good for one redemption within access.CODE_SECONDS: the page posts
  {"code": CODE} to "/api/redeem" (no token needed there) and is answered
  {"token": TOKEN}; a code spent, stale or unknown is 403. So the command
  line every user sees in ps holds a spent code, not the token.
- "/exports/<capability>/<file>": an export's files, without a token (its
  page loads them with plain tags, which send no header). The capability
  is a random name, never reused and never a count; the answers of
  "/api/export" give it ("id") and the export's page ("page").
- Every request: Host exactly "127.0.0.1:PORT", the address bound (no other
  name: against DNS rebinding, and against a server of another user on
  ::1, which "localhost" may name), and no Origin but "http://127.0.0.1:PORT";
  each refused 403. These checks and the token's come before any of the
  body is read. A body is at most MOST_BODY_BYTES (the largest any route
  takes; 413 past it), the headers at most MOST_HEADER_BYTES (431).

The page is the export's (export/page/, from the package), with the
explorer's source and parts (page/) added; what it reads, beyond the names
it asks for:
- /api/info "finds" is what the viewer finds ("corners" or "lines"),
  "windows" the pictures of a step as viewer-export writes them (the line
  viewer's "votes" last); each setting has "low" and "high"
  (null where open), "choices", "range" in the table's words, and
  "high_of": null, or {"setting", "highs"} where its upper bound hangs on
  another setting ("highs": the bound for each value of that one, by its text);
  "slider": the span its slider covers (sliders.py), or null. "command"
  starts the explorer again as it was started (the page says it once the
  server no longer answers).
  "frame" is the video's frame size, {"width", "height", "distances"}
  ("distances": the line viewer's table width that counts every line of a
  frame that size, the useful end of the setting's range), or null for a
  video of no frame.
- /api/page: the export's run.js object at the settings asked for, as
  --measures writes it (the measures named, with which way each is better,
  and plotted), without the figures, with "steps" and the pass's own plots.
- /api/step: "counts" (its line of steps.csv past its frames) and
  "measures" (the package's step.measures, null where empty), by name;
  "matches" rows in matches.csv's column order, "lines" rows
  [distance, angle, votes] and "most", the vote table's most votes;
  "pictures" the addresses of each picture's pieces, top to bottom: a
  window's PNG strips (the export's pixels), or with preview=1 (asked while
  a slider moves) its one JPEG, scaled down (steps.py); "preview" saying
  which, "sizes" each window's [width, height] at full size;
  "frame_size" [width, height] and "spans", the sliders' spans the step
  gives (sliders.step_spans); 416
  {"error", "steps"} past the end of the run;
  409 {"overtaken": true} for a request a later one replaced.
- /api/step and /api/counts: "counting", how far the corner viewer's carried
  counts are counted ahead at those settings, {"counted", "pairs",
  "finished"}, or null where nothing is carried (counting.py).
- /api/plots: also "finished" and "error"; the figures carry a column of
  each measure after steps.csv's (null where empty), and the corner
  viewer's "carried1" and "carried2", the counts each pair carries on. Asked
  at new settings, the pass begins, answered with nothing done yet.
- POST /api/export and /api/export/<id>: "id", "state" ("queued", with its
  "place" among those waiting, 1 being next; "running"; "done"; "failed";
  "stopped", by a signal to the explorer, the steps written kept), "done"
  and "total" steps, "error" (the export's line), "folder", "page". One
  export runs at a time.
- GET /api/bookmarks and POST /api/bookmarks {"step", "settings", "pinned",
  "note"}: {"bookmarks": [...]}, this viewer's and video's, kept in
  bookmarks.json under --out (bookmarks.py).
- 410 {"error"} from /api/step, /api/plots and /api/export where the video
  is no longer on the disk as the explorer opened it (video_file.py).
Any other refusal is {"error": reason} with its status.
"""

import asyncio
import json
import mimetypes
import os
import re

import tornado.httpserver
import tornado.iostream
import tornado.web

from .. import _native
from .bookmarks import UnreadableBookmarks
from .settings_text import BadRequest, body_json, body_settings, query_settings, shown
from .sliders import slider_of
from .steps import Overtaken, PastTheEnd
from .video_file import VideoChanged

TOKEN_HEADER = "X-Explore-Token"
# The explorer's own files of the page, beside the export's: the live
# source, the settings panel, the explorer's parts, and their markup, put
# into the export's index.html.
EXPLORE_FILES = ("live.js", "panel.js", "explore.js", "explore.css")
PARTS_FILE = "parts.html"
PAGE_FOLDER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "page")
# What the explorer's page changes of the export's index.html: the live
# source in place of run.js, the explorer's style after the page's, and its
# parts and scripts after the page's script.
LIVE_INDEX = [
    ('<script src="run.js"></script>\n', ""),
    ('<link rel="stylesheet" href="page.css">', '<link rel="stylesheet" href="page.css">\n'
                                                '<link rel="stylesheet" href="explore.css">'),
    ('<script src="page.js"></script>', '{parts}<script src="page.js"></script>\n<script src="live.js"></script>\n'
                                        '<script src="panel.js"></script>\n<script src="explore.js"></script>'),
]
# What /api/info tells of each setting.
SETTING_KEYS = ("name", "kind", "default", "low", "high", "low_open", "choices", "range", "help", "high_of")
# The step request's own arguments; every other one is a setting.
STEP_ARGUMENTS = ("step", "seq", "preview")
# The largest body a route takes (a settings object, a code), and the
# largest headers: what a browser sends, with the cookies other servers of
# 127.0.0.1 may have set, is far less.
MOST_BODY_BYTES = 1 << 16
MOST_HEADER_BYTES = 1 << 16
# An export's capability, as access.new_secret makes one.
CAPABILITY = r"([A-Za-z0-9_-]{43})"


def own_host(port):
    """The one Host the server answers to: the address it is bound to."""
    return f"127.0.0.1:{port}"


@tornado.web.stream_request_body
class Guarded(tornado.web.RequestHandler):
    """Every handler's checks, made once the headers are in and before any
    of the body is read: a foreign Origin, a Host not the server's own, the
    token where the route needs one (each 403), a body declared too large
    (413). The body is then kept, up to MOST_BODY_BYTES (413 past it)."""

    needs_token = True

    def initialize(self, explorer):
        self.explorer = explorer
        self.body = bytearray()

    def prepare(self):
        self.explorer.answering.add(asyncio.current_task())
        host = own_host(self.explorer.port)
        origin = self.request.headers.get("Origin")
        if origin is not None and origin != f"http://{host}":
            raise tornado.web.HTTPError(403, reason="Forbidden origin")
        if self.request.headers.get("Host") != host:
            raise tornado.web.HTTPError(403, reason="Forbidden host")
        if self.needs_token:
            refused = self.explorer.access.refusal(self.request.headers.get(TOKEN_HEADER))
            if refused is not None:
                raise tornado.web.HTTPError(403, reason=refused)
        length = self.request.headers.get("Content-Length", "0")
        if not length.isdigit():
            raise tornado.web.HTTPError(400, reason=f"Content-Length is no number of bytes: {shown(length)!r}")
        if int(length) > MOST_BODY_BYTES:
            raise tornado.web.HTTPError(413, reason=f"the body is larger than {MOST_BODY_BYTES} bytes")

    def data_received(self, chunk):
        if self._finished:
            return
        self.body += chunk
        if len(self.body) > MOST_BODY_BYTES:  # sent in chunks, of no length declared
            self.send_error(413, reason=f"the body is larger than {MOST_BODY_BYTES} bytes")

    def on_finish(self):
        self.explorer.answering.discard(asyncio.current_task())

    def write_error(self, status_code, **kwargs):
        self.write_json({"error": self._reason}, status_code)

    def write_json(self, value, status=200):
        self.set_status(status)
        self.set_header("Content-Type", "application/json; charset=utf-8")
        self.set_header("Cache-Control", "no-store")
        self.finish(json.dumps(value, allow_nan=False))

    def bad_request(self, reason):
        self.write_json({"error": reason}, 400)

    def asked_settings(self):
        """The settings the query names, or None once refused (400)."""
        try:
            return query_settings(self.explorer.viewer, self.request.query_arguments)
        except BadRequest as error:
            self.bad_request(str(error))
            return None

    def video_changed(self, error):
        self.write_json({"error": str(error)}, 410)


class NotFound(Guarded):
    """Any other path: the checks first, then 404."""

    def prepare(self):
        super().prepare()
        raise tornado.web.HTTPError(404, reason="Not found")


class PageFile(Guarded):
    """GET / (the page), /<file>.js|css and /page/<file>: static, and
    needing no token."""

    needs_token = False

    def initialize(self, explorer, files):
        super().initialize(explorer)
        self.files = files

    def get(self, name="index.html"):
        if name not in self.files:
            raise tornado.web.HTTPError(404, reason="Not found")
        self.set_header("Content-Type", mimetypes.guess_type(name)[0] or "application/octet-stream")
        self.set_header("Cache-Control", "no-cache")
        self.finish(self.files[name])


class Redeem(Guarded):
    """POST /api/redeem {"code": CODE}: the token, once, for the code the
    browser was opened with."""

    needs_token = False

    def post(self):
        try:
            body = body_json(bytes(self.body))
        except BadRequest as error:
            self.bad_request(str(error))
            return
        token = self.explorer.access.redeem(body.get("code") if isinstance(body, dict) else None)
        if token is None:
            raise tornado.web.HTTPError(403, reason="this address was good for one opening and is spent or stale: open "
                                                    "the address viewer-explore printed as its first line")
        self.write_json({"token": token})


def page_files():
    """The explorer's page, file name to bytes: the export's page as
    viewer-export writes it (Chart.js included where installed), its
    index.html made the explorer's by LIVE_INDEX, and the explorer's own."""
    files = dict(_native.page_files())

    def own(name):
        with open(os.path.join(PAGE_FOLDER, name), "rb") as file:
            return file.read()
    parts = own(PARTS_FILE).decode("utf-8")
    index = files["index.html"].decode("utf-8")
    for old, new in LIVE_INDEX:
        if old not in index:
            raise RuntimeError(f"the export's index.html holds no {old!r}: the explorer cannot make its page of it")
        index = index.replace(old, new.replace("{parts}", parts), 1)
    files["index.html"] = index.encode("utf-8")
    files.update((name, own(name)) for name in EXPLORE_FILES)
    return files


class Info(Guarded):
    def get(self):
        self.write_json(self.explorer.info())


class Description(Guarded):
    """GET /api/page?NAME=VALUE...: the export page's description of the run
    at those settings."""

    def get(self):
        settings = self.asked_settings()
        if settings is not None:
            self.write_json(self.explorer.page(settings))


class Step(Guarded):
    """GET /api/step?step=K&seq=N&NAME=VALUE...: only the latest request is
    worked; one overtaken before its work began is answered 409."""

    future = None

    async def get(self):
        try:
            settings = query_settings(self.explorer.viewer, self.request.query_arguments, STEP_ARGUMENTS)
            k = self.step_number()
        except BadRequest as error:
            self.bad_request(str(error))
            return
        if k > self.explorer.steps:  # checked before anything is sized by it
            self.past_the_end(k)
            return
        preview = self.get_query_argument("preview", "0") == "1"
        if not preview:  # a drag's settings are only passed over
            self.explorer.counts.want(settings)
        self.future = self.explorer.worker.submit(k, settings, preview)
        try:
            answer = await asyncio.wrap_future(self.future)
        except Overtaken:
            self.write_json({"overtaken": True}, 409)
            return
        except PastTheEnd:
            self.past_the_end(k)
            return
        except VideoChanged as error:
            self.video_changed(error)
            return
        except (TypeError, ValueError) as error:
            self.bad_request(str(error))
            return
        except Exception as error:  # the work failed (memory ran out, say): said, and the server goes on
            self.write_json({"error": f"step {k} could not be worked: {type(error).__name__}: {error}"}, 500)
            return
        if self.request.connection.stream is not None and not self.request.connection.stream.closed():
            self.write_json({**answer, "counting": self.explorer.counts.state(settings)})

    def step_number(self):
        text = self.get_query_argument("step", None)
        if text is None:
            raise BadRequest("step is missing: ask for step=K, K from 1")
        if re.fullmatch(r"[0-9]{1,18}", text) is None or int(text) < 1:
            raise BadRequest(f"step must be a whole number from 1, not {shown(text)!r}")
        return int(text)

    def past_the_end(self, k):
        self.write_json({"error": f"step {k} is past the end of the run of {os.path.basename(self.explorer.video_path)}"
                                  f", of {self.explorer.steps} steps at most", "steps": self.explorer.steps}, 416)

    def on_connection_close(self):
        # A client gone before its step was begun costs no work.
        if self.future is not None:
            self.explorer.worker.forget(self.future)


class Picture(Guarded):
    async def get(self, digest, name, ending):
        kept = self.explorer.pictures.get(digest)
        if kept is None or kept[1][1] != ending:
            raise tornado.web.HTTPError(404, reason="No such picture: only the last few results' are kept")
        encoded, (kind, _) = kept
        try:
            data = await asyncio.wrap_future(encoded)  # encoded once the step was answered
        except Exception as error:  # said, and the server goes on
            raise tornado.web.HTTPError(500, reason=f"the picture could not be encoded: {error}") from None
        self.set_header("Content-Type", kind)
        # Never kept by the browser's cache: another page of 127.0.0.1, on
        # any port, would be given it from there without the token. The page
        # keeps the pictures it fetched itself, by their addresses.
        self.set_header("Cache-Control", "no-store")
        self.finish(data)


class Counts(Guarded):
    """GET /api/counts?NAME=VALUE...: how far the corner viewer's carried
    counts are counted ahead at those settings (counting.py)."""

    def get(self):
        settings = self.asked_settings()
        if settings is not None:
            self.write_json({"counting": self.explorer.counts.state(settings)})


class Plots(Guarded):
    def get(self):
        try:
            settings = query_settings(self.explorer.viewer, self.request.query_arguments)
            state = self.explorer.plots.state(settings)
        except BadRequest as error:
            self.bad_request(str(error))
            return
        except VideoChanged as error:
            self.video_changed(error)
            return
        self.write_json(state)


class ExportStart(Guarded):
    def post(self):
        try:
            settings = body_settings(self.explorer.viewer, bytes(self.body))
            self.write_json(self.explorer.exports.start(settings))
        except BadRequest as error:
            self.bad_request(str(error))
        except VideoChanged as error:
            self.video_changed(error)


class ExportProgress(Guarded):
    def get(self, capability):
        progress = self.explorer.exports.progress(capability)
        if progress is None:
            raise tornado.web.HTTPError(404, reason="No such export")
        self.write_json(progress)


class BookmarkList(Guarded):
    """GET /api/bookmarks: this explorer's bookmarks; POST one to keep it
    (bookmarks.py), answered with them all."""

    def get(self):
        self._answer(self.explorer.bookmarks.listed)

    def post(self):
        self._answer(lambda: self.explorer.bookmarks.add(bytes(self.body)))

    def _answer(self, listed):
        try:
            self.write_json({"bookmarks": listed()})
        except BadRequest as error:
            self.bad_request(str(error))
        except UnreadableBookmarks as error:
            self.write_json({"error": str(error)}, 500)
        except OSError as error:
            self.write_json({"error": f"the bookmarks cannot be written under {self.explorer.out}: "
                                      f"{error.strerror}"}, 500)


class ExportFile(Guarded):
    """An export's files, by its capability: no token (see above)."""

    needs_token = False

    def get(self, capability, path):
        found = self.explorer.exports.file(capability, path)
        if found is None:
            raise tornado.web.HTTPError(404, reason="Not found")
        with open(found, "rb") as file:
            data = file.read()
        self.set_header("Content-Type", mimetypes.guess_type(found)[0] or "application/octet-stream")
        self.finish(data)


def application(explorer):
    """The routes, each behind Guarded's checks; unknown paths too."""
    files = page_files()
    routes = [
        (r"/", PageFile, {"files": files}),
        # The page's files where its index.html names them, and under /page/.
        (r"/([A-Za-z0-9_.-]+\.(?:js|css))", PageFile, {"files": files}),
        (r"/page/([^/]+)", PageFile, {"files": files}),
        (r"/api/redeem", Redeem),
        (r"/api/info", Info),
        (r"/api/page", Description),
        (r"/api/step", Step),
        (r"/api/picture/([0-9a-f]{1,32})/([A-Za-z0-9_]+)\.(png|jpg)", Picture),
        (r"/api/plots", Plots),
        (r"/api/counts", Counts),
        (r"/api/export", ExportStart),
        (r"/api/export/" + CAPABILITY, ExportProgress),
        (r"/api/bookmarks", BookmarkList),
        (r"/exports/" + CAPABILITY + r"/(.+)", ExportFile),
    ]
    arguments = {"explorer": explorer}
    # No access log: a refused or overtaken request is the page's to show,
    # and standard error stays for the server's own faults.
    return tornado.web.Application([(route[0], route[1], {**arguments, **(route[2] if len(route) > 2 else {})})
                                    for route in routes],
                                   default_handler_class=NotFound, default_handler_args=arguments,
                                   log_function=lambda handler: None, compress_response=False)


# The answer to headers past MOST_HEADER_BYTES: tornado closes such a
# connection unanswered.
HEADERS_TOO_LARGE = (b"HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: application/json\r\n"
                     b"Content-Length: %d\r\nConnection: close\r\n\r\n%s")


class _AnsweringStream(tornado.iostream.IOStream):
    """A connection's stream that answers 431 before it closes on headers
    past their limit (tornado's read of them gives up and closes)."""

    def close(self, exc_info=False):
        if isinstance(exc_info, tornado.iostream.UnsatisfiableReadError) and not self.closed():
            body = json.dumps({"error": f"the headers are larger than {MOST_HEADER_BYTES} bytes"}).encode()
            try:
                self.socket.send(HEADERS_TOO_LARGE % (len(body), body))
            except OSError:
                pass  # the client went away first
        super().close(exc_info)


class Server(tornado.httpserver.HTTPServer):
    """The explorer's HTTP server, its limits answered rather than met with
    a closed connection."""

    def handle_stream(self, stream, address):
        stream.__class__ = _AnsweringStream
        super().handle_stream(stream, address)


def server(explorer):
    """The explorer's HTTP server: headers within MOST_HEADER_BYTES; bodies
    are bounded by Guarded, which answers 413 before tornado's own, far
    larger, bound would close the connection unanswered."""
    return Server(application(explorer), max_header_size=MOST_HEADER_BYTES)


def frame_info(size):
    """The frame size as /api/info gives it, from Video.frame_size()."""
    if size is None:
        return None
    width, height = size
    return {"width": width, "height": height, "distances": _native.distances_to_hold(width, height)}


def settings_info(viewer):
    """The settings table as /api/info gives it: the viewer's own, where
    each row says what its upper bound hangs on ("high_of") and what its
    slider spans ("slider", sliders.py; None for none)."""
    return [{**{key: row[key] for key in SETTING_KEYS}, "slider": slider_of(viewer, row["name"])}
            for row in _native.viewers()[viewer]["settings"]]
