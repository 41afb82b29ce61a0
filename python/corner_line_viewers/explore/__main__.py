"""viewer-explore pelmar|sudrik VIDEO [--port N] [--out DIR] [--no-browser]:
the explorer's server on 127.0.0.1, its address with the access token on
the first line of standard output."""

import argparse
import asyncio
import os
import secrets
import shutil
import signal
import socket
import subprocess
import sys

import tornado.httpserver
import tornado.netutil

from .. import __version__, _native
from .. import open as open_video
from .exports import Exports
from .plots import PASS_PLOTS, PlotPass, StepsFirst
from .server import application, settings_info
from .steps import PictureCache, StepWorker

PROGRAM = "viewer-explore"
VIEWERS = ("pelmar", "sudrik")
HOST = "127.0.0.1"
# How long a stop waits for a step or a plots' step in progress to end.
STOP_WAIT_SECONDS = 5
# The exit statuses, as the other tools give them.
USAGE_STATUS, FAILURE_STATUS = 2, 1


class Explorer:
    """What the routes share: the video, its worker, the passes, the token."""

    def __init__(self, viewer, video_path, video, out, port, token):
        self.viewer, self.video_path, self.out, self.port, self.token = viewer, video_path, out, port, token
        self.frames = video.frames()
        self.steps = _native.steps_in(viewer, self.frames)
        self.pictures = PictureCache()
        first = StepsFirst()
        self.worker = StepWorker(viewer, video, self.pictures, first)
        self.plots = PlotPass(viewer, video_path, self.steps, video, first)
        self.exports = Exports(viewer, video_path, out, self.steps)
        self.answering = set()  # the requests' tasks being answered

    def info(self):
        return {"viewer": self.viewer, "video": os.path.basename(self.video_path), "frames": self.frames,
                "steps": self.steps, "windows": _native.picture_names(self.viewer),
                "settings": settings_info(self.viewer)}

    def page(self, settings):
        """The export page's description of the run at these (checked)
        settings, as its run.js holds it, with the steps and the pass's own plot."""
        described = _native.page_description(self.viewer, settings, os.path.basename(self.video_path))
        described["steps"] = self.steps
        described["plots"] += PASS_PLOTS[self.viewer]
        return described

    def stop(self):
        """Stops the threads; False where one was still working."""
        ended = self.worker.stop(STOP_WAIT_SECONDS)
        ended = self.plots.stop(STOP_WAIT_SECONDS) and ended
        return ended and not self.exports.running()


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        prog=PROGRAM, description="Explore any step of a video in the browser: the corner viewer (pelmar) or the "
        "line viewer (sudrik), its settings changed live, two settings compared, plots over the whole video and "
        "its export. The server listens on 127.0.0.1 only; every request needs the token of the address it prints.")
    parser.add_argument("viewer", choices=VIEWERS, help="the viewer whose steps are shown")
    parser.add_argument("video", help="the video file")
    parser.add_argument("--port", type=int, default=0, metavar="N",
                        help="the port to listen on, 1 to 65535 (default: a free one)")
    parser.add_argument("--out", default=".", metavar="DIR",
                        help="the folder the export button writes its folders in (default: the current folder)")
    parser.add_argument("--no-browser", action="store_true", help="do not open the address in a browser")
    parser.add_argument("--version", action="version", version=f"{PROGRAM} {__version__}")
    arguments = parser.parse_args(argv)
    if not 0 < arguments.port < 65536 and arguments.port != 0:
        parser.error(f"argument --port: {arguments.port} is not a port from 1 to 65535")
    if not os.path.isdir(arguments.out):
        parser.error(f"argument --out: {arguments.out} is not a folder")
    return arguments


def open_browser(address):
    """Hands the address to the desktop's browser, where there is a desktop."""
    if not (os.environ.get("DISPLAY") or os.environ.get("WAYLAND_DISPLAY")) or shutil.which("xdg-open") is None:
        return
    subprocess.Popen(["xdg-open", address], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                     stderr=subprocess.DEVNULL, start_new_session=True)


async def serve(explorer, sockets, no_browser):
    server = tornado.httpserver.HTTPServer(application(explorer), max_body_size=1 << 20)
    server.add_sockets(sockets)
    address = f"http://{HOST}:{explorer.port}/?token={explorer.token}"
    print(address, flush=True)
    if not no_browser:
        open_browser(address)
    stopped = asyncio.Event()
    loop = asyncio.get_running_loop()
    for number in (signal.SIGINT, signal.SIGTERM):
        loop.add_signal_handler(number, stopped.set)
    await stopped.wait()
    server.stop()
    # The work stops first, so that the requests still being answered end
    # now rather than being cancelled when the loop closes (which prints a
    # traceback for each).
    ended = await loop.run_in_executor(None, explorer.stop)
    if explorer.answering:
        await asyncio.wait(set(explorer.answering), timeout=STOP_WAIT_SECONDS)
    return ended


def main(argv=None):
    arguments = parse_arguments(argv)
    try:
        video = open_video(arguments.video)
    except OSError as error:
        # The package's words, under this program's name.
        words = str(error)
        if words.startswith("open:"):
            words = PROGRAM + words[len("open"):]
        print(words, file=sys.stderr)
        return FAILURE_STATUS
    try:
        sockets = tornado.netutil.bind_sockets(arguments.port, HOST, family=socket.AF_INET)
    except OSError as error:
        print(f"{PROGRAM}: cannot listen on {HOST}:{arguments.port}: {error.strerror}", file=sys.stderr)
        return FAILURE_STATUS
    port = sockets[0].getsockname()[1]
    explorer = Explorer(arguments.viewer, arguments.video, video, os.path.abspath(arguments.out), port,
                        secrets.token_urlsafe(32))
    if not asyncio.run(serve(explorer, sockets, arguments.no_browser)):
        # A step or an export still in the pipelines' own threads: leave
        # without waiting for it (its finished files are whole).
        sys.stdout.flush()
        os._exit(0)
    video.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
