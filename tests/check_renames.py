"""check_renames: whether every file in a folder got its final name only by
a rename from its hidden one, as a run's calls were told by the watching of
the preloaded library (fault_injection.c: WATCH_FOLDER, WATCH_LOG).

    check_renames.py LOG FOLDER

A name is hidden where it starts with a dot; a final name is one with no
hidden part below FOLDER. What must hold, for every process of the run:
- nothing is opened for writing under a name that is not hidden (a final
  name, or the name a file takes inside a hidden folder before it is moved);
- each rename to a name that is not hidden is from that name's own hidden
  one, ".<name>.partial", which the run opened (beside it, or in a hidden
  folder of the run's), or moves out of a hidden folder a folder, or a file
  that got its name there in that same way;
- nothing is written once its file has a name that is not hidden;
- no link is made, and no two names exchanged, at a name that is not hidden;
- every file under a final name at the end got that name so.
Prints each fault; exits 1 if there is one, or if no file was left to check.
"""

import os
import sys

PARTIAL = ".{}.partial"


def main(log_path, folder):
    folder = os.path.realpath(folder)
    faults = []
    opened = set()   # the names opened for writing
    reached = set()  # the names files got by a rename as they should

    def parts(path):
        relative = os.path.relpath(path, folder)
        return [] if relative.startswith("..") or relative == "." else relative.split(os.sep)

    def shown(path):
        """Whether the path's own name is not hidden."""
        return not os.path.basename(path).startswith(".")

    def in_hidden_folder(path):
        return any(part.startswith(".") for part in parts(path)[:-1])

    def move_reached(source, target):
        """What reached a name, or a name below it, is now at the new name."""
        for path in [p for p in reached if p == source or p.startswith(source + os.sep)]:
            reached.discard(path)
            reached.add(target + path[len(source):])

    with open(log_path, encoding="utf-8", errors="surrogateescape") as log:
        lines = [line.rstrip("\n").split("\t") for line in log]
    for fields in lines:
        call, kind, first = fields[:3]
        second = fields[3] if len(fields) > 3 else None
        if call == "open":
            opened.add(first)
            if shown(first) and parts(first):
                faults.append(f"{first} opened for writing (flags {kind}) under a name that is not hidden")
        elif call == "write":
            if shown(first) and parts(first):
                faults.append(f"{first} written after its rename")
        elif call in ("link", "symlink"):
            if shown(second) and parts(second):
                faults.append(f"{second} made as a {call} to {first}")
        elif call == "exchange":
            if any(shown(p) and parts(p) for p in (first, second)):
                faults.append(f"{first} and {second} exchanged")
        elif call == "rename":
            source, target = first, second
            name = os.path.basename(target)
            if not shown(target) or not parts(target):
                move_reached(source, target)
                continue
            from_partial = (os.path.basename(source) == PARTIAL.format(name) and kind == "file"
                            and (os.path.dirname(source) == os.path.dirname(target) or in_hidden_folder(source)))
            moved_in = in_hidden_folder(source) and (
                kind == "dir" or (kind == "file" and os.path.basename(source) == name and source in reached))
            if from_partial and source not in opened:
                faults.append(f"{target} renamed from {source}, which the run never opened")
            elif from_partial or moved_in:
                move_reached(source, target)
                reached.add(target)
            else:
                faults.append(f"{target} renamed from {source} ({kind}), not from its hidden name "
                              f"{PARTIAL.format(name)}")
        else:
            faults.append(f"a line the watching does not write: {fields}")

    checked = 0
    for root, folders, files in os.walk(folder):
        # A link to a folder is a name too; os.walk does not enter it.
        names = files + [f for f in folders if os.path.islink(os.path.join(root, f))]
        folders[:] = [f for f in folders if not f.startswith(".")]
        for name in names:
            path = os.path.join(root, name)
            if name.startswith("."):
                continue
            checked += 1
            if path not in reached:
                faults.append(f"{path} is under its final name, which no rename of the run gave it")
    if checked == 0:
        faults.append(f"no file under a final name in {folder}: nothing was checked")
    for fault in faults:
        print(f"NOT BY RENAME: {fault}")
    if not faults:
        print(f"{checked} files, each renamed from its hidden name ({len(lines)} calls)")
    return 1 if faults else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: check_renames.py LOG FOLDER")
    sys.exit(main(sys.argv[1], sys.argv[2]))
