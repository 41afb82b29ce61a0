"""The explorer's routes, and the checks every request passes before any
route looks at it: the Origin, the Host and the token.

The page is the export's (export/page/, from the package), with the
explorer's source and parts (page/) added; what it reads, beyond the names
it asks for:
- /api/info "windows" are the pictures of a step as viewer-export writes
  them (the line viewer's "votes" last); each setting has "low" and "high"
  (null where open), "choices", "range" in the table's words, and
  "high_of": null, or {"setting", "highs"} where its upper bound hangs on
  another setting ("highs": the bound for each value of that one, by its text).
- /api/page: the export's run.js object at the settings asked for, without
  the figures, with "steps" and the pass's own plots.
- /api/step: "matches" rows in matches.csv's column order, "lines" rows
  [distance, angle, votes] and "most", the vote table's most votes; 416
  {"error", "steps"} past the end.
- /api/plots: also "finished" and "error"; the corner viewer's figures
  carry "carried1" and "carried2", the counts each pair carries on.
- /api/export/<id>: also "error", the export's line where it failed.
"""

import asyncio
import hmac
import json
import mimetypes
import os
import re

import tornado.web

from .. import _native
from .settings_text import BadRequest, checked_settings, query_settings
from .steps import Overtaken, PastTheEnd

TOKEN_COOKIE = "explore_token"


def token_cookie(port):
    """The cookie's name for the server on port: a browser keeps cookies by
    host and not by port, so two explorers open at once each need their own
    name, or the later one's token would shut the earlier one's page out."""
    return f"{TOKEN_COOKIE}_{port}"
TOKEN_HEADER = "X-Explore-Token"
# The explorer's own files of the page, beside the export's: the live
# source, the explorer's parts, and their markup, put into the export's
# index.html.
EXPLORE_FILES = ("live.js", "explore.js", "explore.css")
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
                                        '<script src="explore.js"></script>'),
]
# What /api/info tells of each setting.
SETTING_KEYS = ("name", "kind", "default", "low", "high", "low_open", "choices", "range", "help", "high_of")
# The step request's own arguments; every other one is a setting.
STEP_ARGUMENTS = ("step", "seq")
# The largest body POST /api/export takes: a settings object, small.
MOST_BODY_BYTES = 1 << 16
PNG_TYPE = "image/png"


def allowed_hosts(port):
    """The Host (and Origin, with its scheme) values the server answers to:
    its own address, by number or by name, against DNS rebinding."""
    return {f"127.0.0.1:{port}", f"localhost:{port}"}


class Guarded(tornado.web.RequestHandler):
    """Every handler's checks, made before anything else of the request is
    looked at: a foreign Origin, a Host not the server's own, then the
    token (cookie or header); each refused with 403."""

    def initialize(self, explorer):
        self.explorer = explorer

    def prepare(self):
        self.explorer.answering.add(asyncio.current_task())
        hosts = allowed_hosts(self.explorer.port)
        origin = self.request.headers.get("Origin")
        if origin is not None and origin not in {f"http://{host}" for host in hosts}:
            raise tornado.web.HTTPError(403, reason="Forbidden origin")
        if self.request.headers.get("Host") not in hosts:
            raise tornado.web.HTTPError(403, reason="Forbidden host")
        if not self.token_allowed():
            raise tornado.web.HTTPError(403, reason="No token")

    def token_allowed(self):
        given = self.request.headers.get(TOKEN_HEADER) or self.get_cookie(token_cookie(self.explorer.port)) or ""
        return hmac.compare_digest(given.encode("utf-8", "replace"), self.explorer.token.encode("ascii"))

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


class NotFound(Guarded):
    """Any other path: the checks first, then 404."""

    def prepare(self):
        super().prepare()
        raise tornado.web.HTTPError(404, reason="Not found")


class Page(Guarded):
    """GET /: with ?token=T, the token is set as a cookie and the address
    cleaned of it (the browser keeps the #hash); then the page."""

    def initialize(self, explorer, files):
        super().initialize(explorer)
        self.files = files

    def token_allowed(self):
        given = self.get_query_argument("token", None)
        if given is None:
            return super().token_allowed()
        self.token_given = hmac.compare_digest(given.encode("utf-8", "replace"), self.explorer.token.encode("ascii"))
        return self.token_given

    def get(self):
        if self.get_query_argument("token", None) is not None:
            self.set_cookie(token_cookie(self.explorer.port), self.explorer.token, path="/", httponly=True, samesite="Strict")
            self.redirect("/")
            return
        self.send_page_file("index.html")

    def send_page_file(self, name):
        if name not in self.files:
            raise tornado.web.HTTPError(404, reason="Not found")
        self.set_header("Content-Type", mimetypes.guess_type(name)[0] or "application/octet-stream")
        self.set_header("Cache-Control", "no-cache")
        self.finish(self.files[name])


class PageFile(Page):
    def token_allowed(self):
        return Guarded.token_allowed(self)

    def get(self, name):
        self.send_page_file(name)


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
        try:
            settings = query_settings(self.explorer.viewer, self.request.query_arguments)
        except BadRequest as error:
            self.bad_request(str(error))
            return
        self.write_json(self.explorer.page(settings))


class Step(Guarded):
    """GET /api/step?step=K&seq=N&NAME=VALUE...: only the latest request is
    worked; one overtaken before its work began is answered 409."""

    future = None

    async def get(self):
        try:
            k = self.step_number()
            settings = query_settings(self.explorer.viewer, self.request.query_arguments, STEP_ARGUMENTS)
        except BadRequest as error:
            self.bad_request(str(error))
            return
        self.future = self.explorer.worker.submit(k, settings)
        try:
            answer = await asyncio.wrap_future(self.future)
        except Overtaken:
            self.write_json({"overtaken": True}, 409)
            return
        except PastTheEnd as error:
            self.write_json({"error": str(error), "steps": self.explorer.steps}, 416)
            return
        except (TypeError, ValueError) as error:
            self.bad_request(str(error))
            return
        if self.request.connection.stream is not None and not self.request.connection.stream.closed():
            self.write_json(answer)

    def step_number(self):
        text = self.get_query_argument("step", None)
        if text is None:
            raise BadRequest("step is missing: ask for step=K, K from 1")
        if re.fullmatch(r"[0-9]{1,18}", text) is None or int(text) < 1:
            raise BadRequest(f"step must be a whole number from 1, not {text!r}")
        return int(text)

    def on_connection_close(self):
        # A client gone before its step was begun costs no work.
        if self.future is not None:
            self.explorer.worker.forget(self.future)


class Picture(Guarded):
    def get(self, digest, name):
        data = self.explorer.pictures.get(digest)
        if data is None:
            raise tornado.web.HTTPError(404, reason="No such picture: only the last few results' are kept")
        self.set_header("Content-Type", PNG_TYPE)
        # Named by its bytes: what the browser holds under this address never changes.
        self.set_header("Cache-Control", "private, max-age=31536000, immutable")
        self.finish(data)


class Plots(Guarded):
    async def get(self):
        try:
            settings = query_settings(self.explorer.viewer, self.request.query_arguments)
        except BadRequest as error:
            self.bad_request(str(error))
            return
        # Restarting a pass waits for the old one's step: off the event loop.
        state = await asyncio.get_running_loop().run_in_executor(None, self.explorer.plots.state, settings)
        self.write_json(state)


class ExportStart(Guarded):
    def post(self):
        try:
            settings = self.body_settings()
        except BadRequest as error:
            self.bad_request(str(error))
            return
        try:
            export_id = self.explorer.exports.start(settings)
        except OSError as error:
            self.write_json({"error": f"cannot make a folder in {self.explorer.out}: {error.strerror}"}, 500)
            return
        self.write_json({"id": export_id})

    def body_settings(self):
        if len(self.request.body) > MOST_BODY_BYTES:
            raise BadRequest("the body is too large for a settings object")
        try:
            body = json.loads(self.request.body or b"{}")
        except (ValueError, UnicodeDecodeError) as error:
            raise BadRequest(f"the body is not JSON: {error}") from None
        settings = body.get("settings", {}) if isinstance(body, dict) else None
        if not isinstance(settings, dict):
            raise BadRequest('the body must be {"settings": {NAME: VALUE, ...}}')
        return checked_settings(self.explorer.viewer, settings)


class ExportProgress(Guarded):
    def get(self, export_id):
        progress = self.explorer.exports.progress(export_id)
        if progress is None:
            raise tornado.web.HTTPError(404, reason="No such export")
        self.write_json(progress)


class ExportFile(Guarded):
    def get(self, export_id, path):
        found = self.explorer.exports.file(export_id, path)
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
        (r"/", Page, {"files": files}),
        # The page's files where its index.html names them, and under /page/.
        (r"/([A-Za-z0-9_.-]+\.(?:js|css))", PageFile, {"files": files}),
        (r"/page/([^/]+)", PageFile, {"files": files}),
        (r"/api/info", Info),
        (r"/api/page", Description),
        (r"/api/step", Step),
        (r"/api/picture/([0-9a-f]{1,32})/([A-Za-z0-9_]+)\.png", Picture),
        (r"/api/plots", Plots),
        (r"/api/export", ExportStart),
        (r"/api/export/([0-9]{1,18})", ExportProgress),
        (r"/exports/([0-9]{1,18})/(.+)", ExportFile),
    ]
    arguments = {"explorer": explorer}
    # No access log: a refused or overtaken request is the page's to show,
    # and standard error stays for the server's own faults.
    return tornado.web.Application([(route[0], route[1], {**arguments, **(route[2] if len(route) > 2 else {})})
                                    for route in routes],
                                   default_handler_class=NotFound, default_handler_args=arguments,
                                   log_function=lambda handler: None, compress_response=False)


def settings_info(viewer):
    """The settings table as /api/info gives it: the viewer's own, where
    each row says what its upper bound hangs on ("high_of")."""
    return [{key: row[key] for key in SETTING_KEYS} for row in _native.viewers()[viewer]["settings"]]
