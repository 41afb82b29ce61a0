"""The video the explorer opened, told apart from whatever takes its name
later. The steps, the plots' pass and the exports each open the video by
its name; a file put in its place (or written over it) would give each of
them another video. Every piece of work checks first, and again as it
goes, that the name still names the file opened, unchanged, and is
refused with one line where it does not."""

import os


class VideoChanged(Exception):
    """The video's name no longer names the file the explorer opened: the
    line that says so."""


def _identity(status):
    """What tells one file's contents from another's without reading them:
    the file itself, its size and when it was last written."""
    return status.st_dev, status.st_ino, status.st_size, status.st_mtime_ns


class VideoFile:
    """The video at path as the explorer opened it. Its descriptor is kept,
    so that the file cannot be deleted and another take its place, number
    and all, while the explorer runs."""

    def __init__(self, path):
        """Raises OSError where path cannot be opened (it is opened without
        waiting: a pipe is opened and then refused by the package, in its
        own words)."""
        self.path = path
        self._fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
        self._identity = _identity(os.fstat(self._fd))

    def check(self):
        """Raises VideoChanged where path names another file than the one
        opened, or the same file written since, or nothing."""
        name = os.path.basename(self.path)
        try:
            now = os.stat(self.path)
        except OSError:
            raise VideoChanged(f"{name} is no longer on the disk as viewer-explore opened it: "
                               "start viewer-explore again") from None
        if _identity(now) != self._identity or _identity(os.fstat(self._fd)) != self._identity:
            raise VideoChanged(f"{name} changed on the disk since viewer-explore opened it: "
                               "start viewer-explore again")

    def close(self):
        os.close(self._fd)
