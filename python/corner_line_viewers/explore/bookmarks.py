"""The explorer's bookmarks: a step, its settings (and A's, where two were
compared) and a note, kept in bookmarks.json under --out, so that they
outlast the explorer. The file is a JSON list of every explorer's
bookmarks that wrote there, each naming its viewer and video; an explorer
lists and adds its own viewer's and video's only. It is written whole
each time, to a temporary file renamed over it, so that a stop part-way
leaves the file before or after, never half of one."""

import json
import os
import tempfile
import threading
import time

from .settings_text import BadRequest, body_json, checked_settings

FILE_NAME = "bookmarks.json"
# The longest note a bookmark keeps, in characters.
MOST_NOTE = 1000


class UnreadableBookmarks(Exception):
    """bookmarks.json is there but is no list of bookmarks: the line that
    says so. It is left as it is."""


class Bookmarks:
    def __init__(self, viewer, video_path, out, steps):
        self._viewer, self._video, self._steps = viewer, os.path.abspath(video_path), steps
        self._path = os.path.join(out, FILE_NAME)
        self._lock = threading.Lock()

    def _all(self):
        try:
            with open(self._path, encoding="utf-8") as file:
                kept = json.load(file)
        except FileNotFoundError:
            return []
        except (OSError, ValueError) as error:
            raise UnreadableBookmarks(f"{self._path} cannot be read as bookmarks: {error}") from None
        if not isinstance(kept, list) or not all(isinstance(b, dict) for b in kept):
            raise UnreadableBookmarks(f"{self._path} is not a list of bookmarks")
        return kept

    def _mine(self, kept):
        return [{key: b.get(key) for key in ("step", "settings", "pinned", "note", "made")} for b in kept
                if b.get("viewer") == self._viewer and b.get("video") == self._video]

    def listed(self):
        """This viewer's and video's bookmarks, oldest first."""
        with self._lock:
            return self._mine(self._all())

    def add(self, body):
        """Keeps the bookmark a POST body gives, {"step": K, "settings": {...},
        "pinned": {...} or null, "note": "..."}; this explorer's bookmarks.
        BadRequest for a body that is no such bookmark; UnreadableBookmarks,
        OSError where the file cannot be read or written."""
        bookmark = self._checked(body_json(body))
        with self._lock:
            kept = self._all()
            kept.append(bookmark)
            self._write(kept)
            return self._mine(kept)

    def _checked(self, given):
        if not isinstance(given, dict):
            raise BadRequest('a bookmark is {"step": K, "settings": {...}, "pinned": {...} or null, "note": "..."}')
        step, note = given.get("step"), given.get("note", "")
        if not isinstance(step, int) or isinstance(step, bool) or not 1 <= step <= self._steps:
            raise BadRequest(f"a bookmark's step must be a whole number from 1 to {self._steps}")
        if not isinstance(note, str) or len(note) > MOST_NOTE:
            raise BadRequest(f"a bookmark's note must be a text of at most {MOST_NOTE} characters")
        settings, pinned = given.get("settings", {}), given.get("pinned")
        for value in (settings, pinned):
            if value is not None and not isinstance(value, dict):
                raise BadRequest("a bookmark's settings and pinned settings must each be {NAME: VALUE, ...}")
        return {"viewer": self._viewer, "video": self._video, "step": step,
                "settings": checked_settings(self._viewer, settings),
                "pinned": None if pinned is None else checked_settings(self._viewer, pinned),
                "note": note, "made": time.strftime("%Y-%m-%dT%H:%M:%S%z")}

    def _write(self, kept):
        folder = os.path.dirname(self._path)
        handle, temporary = tempfile.mkstemp(prefix=".bookmarks-", suffix=".json", dir=folder)
        try:
            with os.fdopen(handle, "w", encoding="utf-8") as file:
                json.dump(kept, file, indent=1, allow_nan=False)
                file.write("\n")
                file.flush()
                os.fsync(file.fileno())
            os.replace(temporary, self._path)
        except BaseException:
            os.unlink(temporary)
            raise
