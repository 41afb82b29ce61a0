"""The export button: viewer-export's run of the whole video at the page's
settings (the package's export()), into a new folder under the --out
folder, on a thread, with its progress; and the one way the browser reaches
the files it wrote."""

import itertools
import os
import threading

from .. import _native, export

# A new export's folder: VIEWER-VIDEO-N under --out, N the first number free.
FOLDER_NAME = "{viewer}-{video}-{number}"


def _new_folder(out, viewer, video):
    """Makes the next free folder under out; os.mkdir fails where it exists,
    so two exports never share one."""
    stem = os.path.splitext(os.path.basename(video))[0] or "video"
    for number in itertools.count(1):
        folder = os.path.join(out, FOLDER_NAME.format(viewer=viewer, video=stem, number=number))
        try:
            os.mkdir(folder)
            return folder
        except FileExistsError:
            continue


class _Export:
    def __init__(self, viewer, video, folder, settings, total):
        self.viewer, self.video, self.folder, self.settings, self.total = viewer, video, folder, settings, total
        self.state = "running"
        self.error = ""
        # Its pictures are named "<window>-<kkkk>.png" once whole: counting
        # the first window's gives the steps done.
        self._counted = _native.picture_names(viewer)[0] + "-"
        self.thread = threading.Thread(target=self._run, name="explore-export", daemon=True)
        self.thread.start()

    def _run(self):
        try:
            summary = export(self.viewer, self.video, self.folder, **self.settings)
            self.state = "done" if summary["status"] == 0 else "failed"
            self.error = summary["error"]
        except Exception as error:  # reported to the page; the server goes on
            self.state, self.error = "failed", str(error)

    def done(self):
        if self.state == "done":
            return self.total
        try:
            names = os.listdir(self.folder)
        except OSError:
            return 0
        return sum(1 for name in names if name.startswith(self._counted) and name.endswith(".png"))


class Exports:
    """The exports this server wrote, by id (a number as text)."""

    def __init__(self, viewer, video, out, total):
        self._viewer, self._video, self._out, self._total = viewer, video, out, total
        self._lock = threading.Lock()
        self._exports = {}

    def start(self, settings):
        """Starts an export at these (checked) settings; returns its id.
        OSError where its folder cannot be made."""
        folder = _new_folder(self._out, self._viewer, self._video)
        with self._lock:
            export_id = str(len(self._exports) + 1)
            self._exports[export_id] = _Export(self._viewer, self._video, folder, settings, self._total)
        return export_id

    def progress(self, export_id):
        """{"done", "total", "state", "folder", "error", "page"} or None for an unknown id."""
        with self._lock:
            run = self._exports.get(export_id)
        if run is None:
            return None
        return {"done": run.done(), "total": run.total, "state": run.state, "error": run.error,
                "folder": run.folder, "page": f"/exports/{export_id}/index.html"}

    def file(self, export_id, path):
        """The real path of the file at path (as the URL gives it, '/'
        separated) inside export export_id's folder, or None: an unknown
        id, a name that leaves the folder (.., absolute, a link out), or
        anything but a regular file."""
        with self._lock:
            run = self._exports.get(export_id)
        if run is None or not path or "\0" in path:
            return None
        root = os.path.realpath(run.folder)
        parts = path.split("/")
        if any(part in ("", ".", "..") for part in parts):
            return None
        resolved = os.path.realpath(os.path.join(root, *parts))
        if os.path.commonpath([root, resolved]) != root or not os.path.isfile(resolved):
            return None
        return resolved

    def running(self):
        with self._lock:
            return [run for run in self._exports.values() if run.thread.is_alive()]
