"""Many videos through viewer-export on Dask distributed, one task a video.

    python3 -m corner_line_viewers.batch pelmar|sudrik OUTDIR VIDEO... \\
        [--scheduler ADDRESS [--timeout SECONDS]] [--workers N] [--steps N] [--from K] [--video]
        [--tables-only] [--force | --resume] [--measures] [--dashboard] [--set NAME=VALUE]... [--sweep NAME=V1,V2,...]...

Each task runs the export in its worker's process, through this package
(not a program started anew), into OUTDIR/<the video's stem>/ (with -2, -3,
... where stems clash, or where a stem is the name of the batch's own files):
the files viewer-export writes, byte for byte. A task works in a hidden
folder of its own, inside one this run makes, and moves the export only
once it is whole, so a task that dies and is run again by Dask never leaves a
folder that looks finished. An OUTDIR that holds an earlier batch's
summary.csv or index.html, or a folder this run would write, is refused
before anything is written (one line, status 2), unless --force or --resume.
--force moves each export into a folder of the earlier batch as
viewer-export --force writes into one: the earlier export's files go, the
user's other files and every input stay. --resume keeps each export the
earlier summary has as ok whose folder is whole, runs the others, and writes
every row, this run's then the earlier ones not asked for again. --from K
starts every export at step K. OUTDIR/summary.csv has one
row a video; a video that fails is a row and does not stop the others.
OUTDIR/index.html lists every video with its status, totals and a link to
its export's page, or why it failed. On a terminal a progress line counts
the steps worked across all videos; the run ends with one line, "7 ok, 1
failed: see OUTDIR/summary.csv", after a line for each video that failed,
then the command that opens the page, as viewer-export's last line.
The exit status is 1 if any video failed or the scheduler cannot be reached
(one line says so, within --timeout seconds, 10 by default), 2 on a usage
error; stopped by SIGINT or SIGTERM, the summary holds the videos done and
the status is 128 plus the signal's number. Dask's own lines below warnings
stay off the terminal.

--set gives every export a setting of the viewer's (its name and value as
viewer-export --set takes them); --sweep runs every combination of the
values swept (the cross product, the last sweep varying fastest) for every
video, each into OUTDIR/<stem>/<name>-<value>[_<name>-<value>...]/, the
values as given; summary.csv then has a row a video and combination, with
a column a setting swept, and OUTDIR/index.html compares the combinations.
A setting the export would not take is a usage error, before any task.

--measures gives each export its measures.csv, as viewer-export --measures,
and OUTDIR/index.html each export's median of each measure over its steps;
with --sweep, for each video, each measure against the first setting swept
(a curve for each value of the others, each point a combination's median,
its band the quartiles, its link that combination's page at its worst step
for the measure) and the combinations ranked by a measure, each with the
picture of that worst step. Each combination's page links back to the
video's part of OUTDIR/index.html.

With --scheduler the tasks go to the cluster at ADDRESS (OUTDIR must then be
a folder every worker sees, and so must the videos); without it, to a local
cluster of N worker processes (all processors by default), which listens on
127.0.0.1 only and serves no dashboard unless --dashboard asks for one. Each
worker's OpenCV threads are set so that the workers of one machine share its
processors rather than each taking all of them.

The parts: command_line.py (the options, and the run's end), run.py (the
tasks on the cluster, and a stop), cluster.py (the cluster connected to or
started), task.py (what runs in a worker), progress.py (the progress line),
folders.py (the folders under OUTDIR, and an export moved into place),
summary.py (summary.csv and index.html), resume.py (an earlier batch in
OUTDIR: refused, or gone on with), settings.py (--set and --sweep),
stop.py (the signals) and page.py (the page's HTML); of the page,
sweep_page.py (the measures against the settings swept, the ranking),
measures.py (an export's medians, quartiles and worst steps), scales.py
(the value axes), drawing.py (what its parts share), and back_link.py (the
link back from each combination's page).
"""

from .command_line import main

__all__ = ["main"]
