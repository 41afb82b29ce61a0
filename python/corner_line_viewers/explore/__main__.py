"""viewer-explore pelmar|sudrik VIDEO [--port N] [--out DIR] [--no-browser]:
the explorer's server on 127.0.0.1, its address with the access token on
the first line of standard output (server.py says who may ask what).
SIGINT or SIGTERM stops it: status 0, or, where it cut an export short,
that export's line and 128 plus the signal's number, as viewer-export
ends; a stop waits behind no request, and a second signal ends it at once.
"""

import argparse
import asyncio
import concurrent.futures
import os
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import threading

import tornado.netutil

from .. import __version__, _native
from .. import open as open_video
from .access import Access
from .bookmarks import Bookmarks
from .counting import CountAhead
from .exports import Exports
from .plots import PlotPass, StepsFirst, pass_plots
from .server import frame_info, server, settings_info
from .steps import PictureCache, StepWorker
from .video_file import VideoFile

PROGRAM = "viewer-explore"
VIEWERS = tuple(_native.viewers())
HOST = "127.0.0.1"
STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM)
# How long a stop waits for a step or a plots' step in progress to end.
STOP_WAIT_SECONDS = 5
# The allocator's heaps: the requests' threads share these few, rather than
# each keeping a heap of its own with the peak of its work in it.
MEMORY_ARENAS = 4
# The exit statuses, as the other tools give them.
USAGE_STATUS, FAILURE_STATUS = 2, 1


class Explorer:
    """What the routes share: the video, its worker, the passes, the
    exports, who may ask."""

    def __init__(self, viewer, video_file, video, out, port):
        self.viewer, self.video_path, self.out, self.port = viewer, video_file.path, out, port
        self.access = Access()
        self.frames = video.frames()
        self.steps = _native.steps_in(viewer, self.frames)
        self.frame = video.frame_size()
        self.pictures = PictureCache()
        first = StepsFirst()
        self.worker = StepWorker(viewer, video, self.pictures, first, video_file.check)
        self.plots = PlotPass(viewer, self.video_path, self.steps, video, first, video_file)
        self.counts = CountAhead(viewer, video, self.steps, first, video_file.check)
        self.exports = Exports(viewer, self.video_path, out, self.steps, video_file)
        self.bookmarks = Bookmarks(viewer, self.video_path, out, self.steps)
        self.answering = set()  # the requests' tasks being answered

    def info(self):
        return {"viewer": self.viewer, "finds": _native.viewers()[self.viewer]["finds"],
                "video": os.path.basename(self.video_path), "frames": self.frames,
                "steps": self.steps, "windows": _native.picture_names(self.viewer),
                "settings": settings_info(self.viewer), "frame": frame_info(self.frame),
                "command": shlex.join([PROGRAM, self.viewer, os.path.abspath(self.video_path), "--out", self.out])}

    def page(self, settings):
        """The export page's description of the run at these (checked)
        settings, as its run.js holds it with --measures (the measures named
        and plotted), with the steps and the pass's own plot."""
        described = _native.page_description(self.viewer, settings, os.path.basename(self.video_path),
                                             measures=True, frame=self.frame)
        described["steps"] = self.steps
        described["plots"] += pass_plots(self.viewer)
        return described

    def stop(self, signal_number):
        """Stops the work, the export running at its next step. Returns
        (whether the steps' and the plots' threads ended in time, the lines
        of the exports cut short)."""
        self.exports.stop(signal_number)
        ended = self.worker.stop(STOP_WAIT_SECONDS)
        ended = self.plots.stop(STOP_WAIT_SECONDS) and ended
        ended = self.counts.stop(STOP_WAIT_SECONDS) and ended
        return ended, self.exports.wait()


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        prog=PROGRAM, description="Explore any step of a video in the browser: the corner viewer (pelmar) or the "
        "line viewer (sudrik), its settings changed live, two settings compared, plots over the whole video and "
        "its export. Each step's counts and measures (as viewer-export --measures defines them; an empty one a "
        "dash) stand beside its pictures, A's and B's with B less A where two are compared; each measure is "
        "plotted over the whole video, colours the timeline's strip where chosen, and gives its ten worst steps. The server listens on 127.0.0.1 only; every request needs the token of the address it prints.")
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


def _on_a_thread(function, *arguments):
    """function(*arguments) on a thread of its own, as an asyncio future:
    never queued behind the requests' work."""
    done = concurrent.futures.Future()

    def run():
        try:
            done.set_result(function(*arguments))
        except BaseException as error:  # handed to the one who awaits it
            done.set_exception(error)

    threading.Thread(target=run, name="explore-stop", daemon=True).start()
    return asyncio.wrap_future(done)


async def serve(explorer, sockets, no_browser):
    """Serves until a signal. Returns (the signal's number, whether the
    work's threads ended in time, the lines of the exports cut short)."""
    http = server(explorer)
    http.add_sockets(sockets)
    print(f"http://{HOST}:{explorer.port}/#token={explorer.access.token}", flush=True)
    if not no_browser:
        open_browser(f"http://{HOST}:{explorer.port}/#code={explorer.access.new_code()}")
    loop = asyncio.get_running_loop()
    stopped = loop.create_future()
    for number in STOP_SIGNALS:
        loop.add_signal_handler(number, lambda n=number: stopped.done() or stopped.set_result(n))
    signal_number = await stopped
    for number in STOP_SIGNALS:
        loop.add_signal_handler(number, os._exit, 128 + number)
    http.stop()
    # The work stops first, so that the requests still being answered end
    # now rather than being cancelled when the loop closes (which prints a
    # traceback for each); then the connections close, so that no client
    # (one sending its body slowly, say) holds the stop.
    ended, lines = await _on_a_thread(explorer.stop, signal_number)
    try:
        await asyncio.wait_for(http.close_all_connections(), STOP_WAIT_SECONDS)
    except asyncio.TimeoutError:
        pass  # what is left is cancelled as the loop closes
    if explorer.answering:
        await asyncio.wait(set(explorer.answering), timeout=STOP_WAIT_SECONDS)
    return signal_number, ended, lines


def open_the_video(path):
    """Opens the video at path: ((the VideoFile, the package's Video), "")
    or, where they cannot be opened, (None, the line that says why). The
    file is opened first, so that a file put in its place meanwhile is the
    one the checks refuse."""
    try:
        video_file = VideoFile(path)
    except OSError:
        video_file = None
    try:
        video = open_video(path)
    except OSError as error:
        if video_file is not None:
            video_file.close()
        # The package's words, under this program's name.
        words = str(error)
        return None, PROGRAM + words[len("open"):] if words.startswith("open:") else words
    if video_file is None:
        video.close()
        return None, f"{PROGRAM}: cannot read {path}"
    return (video_file, video), ""


def main(argv=None):
    arguments = parse_arguments(argv)
    _native.bound_memory_arenas(MEMORY_ARENAS)
    opened, line = open_the_video(arguments.video)
    if opened is None:
        print(line, file=sys.stderr)
        return FAILURE_STATUS
    video_file, video = opened
    try:
        sockets = tornado.netutil.bind_sockets(arguments.port, HOST, family=socket.AF_INET)
    except OSError as error:
        print(f"{PROGRAM}: cannot listen on {HOST}:{arguments.port}: {error.strerror}", file=sys.stderr)
        return FAILURE_STATUS
    port = sockets[0].getsockname()[1]
    explorer = Explorer(arguments.viewer, video_file, video, os.path.abspath(arguments.out), port)
    signal_number, ended, lines = asyncio.run(serve(explorer, sockets, arguments.no_browser))
    for line in lines:  # the export's own words, under this program's name
        print(PROGRAM + line[len("export"):] if line.startswith("export:") else line, file=sys.stderr)
    status = 128 + signal_number if lines else 0
    if not ended:
        # A step still in the pipelines' own threads: leave without waiting
        # for it (it writes no file).
        sys.stdout.flush()
        sys.stderr.flush()
        os._exit(status)
    video.close()
    video_file.close()
    return status


if __name__ == "__main__":
    sys.exit(main())
