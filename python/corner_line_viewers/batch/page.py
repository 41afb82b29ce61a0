"""OUTDIR/index.html of a batch: every video with its status, totals and a
link to its export's page, or why it failed. With --sweep, for each video,
the combinations side by side, a row each (their settings, totals and a link
to each export's page), and one plot of the per-step figure of every
combination. Where the exports have their measures (--measures), each
one's median over the steps in the tables, and with --sweep each measure
against the settings swept and the combinations ranked by it
(sweep_page.py).

The page is one static file: the plots are inline SVG and the ranking's
choice a style sheet's, so it needs no script, no fetch and nothing beside
it but the exports it links to and shows pictures of, and opens from the
disk as it is.
"""

import csv
import os
from typing import Dict, List, Optional, Tuple

from .. import _native
from .drawing import PLOT_H, TOP, colour, export_link, frame, section_id, stroke, text, x_of, y_of
from .measures import ExportMeasures, export_measures, measures_of
from .scales import count_scale
from .sweep_page import measures_part, median_cells, measures_style

STEPS_NAME = "steps.csv"
# A mark at each step where there are this few: a line of one step is a
# point, and a short one reads better with them.
MARKS_UP_TO = 60
STYLE = """
body { font: 14px/1.4 system-ui, sans-serif; margin: 1.5em; color: #222; }
table { border-collapse: collapse; margin: 0.5em 0 1em; }
th, td { border: 1px solid #ccc; padding: 0.2em 0.6em; text-align: right; }
th { background: #f3f3f3; }
td.name { text-align: left; }
caption { text-align: left; color: #555; }
.swatch { display: inline-block; width: 1.6em; height: 0.3em; vertical-align: middle; }
svg { border: 1px solid #ddd; background: #fff; }
svg text { font-size: 11px; fill: #444; }
figure { margin: 1em 0; }
.failed { color: #b00; }
"""


def _figure(viewer: str) -> Tuple[str, str]:
    """The per-step figure plotted: the viewer's last plot, what each of its
    steps finds in the end (matched pairs, lines), as steps.csv names its
    column and as the page words it."""
    last = _native.viewers()[viewer]["plots"][-1]
    return last["series"][0], last["counts"]


def _figures(folder: str, column: str) -> List[int]:
    """The per-step figure of the export at folder, from its steps.csv."""
    try:
        with open(os.path.join(folder, STEPS_NAME), newline="", encoding="utf-8") as steps:
            return [int(row[column]) for row in csv.DictReader(steps)]
    except (OSError, KeyError, ValueError):
        return []


def _plot(series: List[Optional[List[int]]], figure: str) -> str:
    """One line a combination (None for one that failed) of its figure
    against the steps; each line carries its figures in data-values. The
    figure's axis is a log one where the figures span more than a decade."""
    most_steps = max([len(s) for s in series if s] + [1])
    x, scale = x_of(most_steps), count_scale([v for s in series if s for v in s])
    y = y_of(scale)
    parts = frame("steps", scale, "step", figure)
    for step in sorted({1, most_steps}):
        parts.append(f'<text x="{x(step):.1f}" y="{TOP + PLOT_H + 16}" text-anchor="middle">{step}</text>')
    for index, values in enumerate(series):
        if not values:
            continue
        points = " ".join(f"{x(k):.1f},{y(v):.1f}" for k, v in enumerate(values, start=1))
        parts.append(f'<polyline class="combination" fill="none" stroke-width="1.5" {stroke(index)} '
                     f'points="{points}" data-values="{" ".join(map(str, values))}"/>')
        if len(values) <= MARKS_UP_TO:
            parts += [f'<circle cx="{x(k):.1f}" cy="{y(v):.1f}" r="2" fill="{colour(index)}"/>'
                      for k, v in enumerate(values, start=1)]
    parts.append("</svg>")
    return "\n".join(parts)


def _export_cells(outdir: str, row: dict, totals: List[str], viewer: str, medians: bool,
                  measured: ExportMeasures = None) -> List[str]:
    """A row's steps, totals, medians (where the page shows them: of
    measured, the row's measures) and link to its export; for a failed
    one, its reason across those cells."""
    columns = 2 + len(totals) + (len(measures_of(viewer)) if medians else 0)
    if row["status"] != "ok":
        return [f'<td class="name failed" colspan="{columns}">failed: {text(row["error"])}</td>']
    cells = [f"<td>{text(row['steps'])}</td>"] + [f"<td>{text(row[t])}</td>" for t in totals]
    if medians:
        cells += median_cells(measured, viewer)
    cells.append(f'<td class="name"><a href="{export_link(outdir, row["folder"])}">'
                 f'{text(os.path.basename(row["folder"]))}</a></td>')
    return cells


def _total_headers(totals: List[str], viewer: str, measured: bool) -> str:
    medians = [f"{m['name']} (median)" for m in measures_of(viewer)] if measured else []
    return "<th>steps</th>" + "".join(f"<th>{text(t.replace('_', ' '))}</th>" for t in totals + medians) + \
        "<th>export</th>"


def _videos_table(outdir: str, videos: List[Tuple[str, List[dict]]], totals: List[str], viewer: str,
                  measured: Dict[str, ExportMeasures]) -> List[str]:
    """Without a sweep: one table, a row a video; a video the batch did not
    reach (it was stopped) says so."""
    shown = any(m is not None for m in measured.values())
    parts = ["<table><tr><th>video</th><th>status</th>" + _total_headers(totals, viewer, shown) + "</tr>"]
    for video, mine in videos:
        cells = [f'<td class="name">{text(video)}</td>']
        if mine:
            cells += [f"<td>{text(mine[0]['status'])}</td>"] + \
                _export_cells(outdir, mine[0], totals, viewer, shown, measured.get(mine[0]["folder"]))
        else:
            columns = 3 + len(totals) + (len(measures_of(viewer)) if shown else 0)
            cells.append(f'<td class="name" colspan="{columns}">not done: the batch was stopped first</td>')
        parts.append("<tr>" + "".join(cells) + "</tr>")
    parts.append("</table>")
    return parts


def _section(outdir: str, viewer: str, video: str, mine: List[dict], swept: List[str], totals: List[str],
             measured: Dict[str, ExportMeasures], number: int) -> List[str]:
    """A video's part of a sweep's page: its combinations' table, the plot
    of their per-step figure, and their measures where they have them."""
    column, figure = _figure(viewer)
    series = [_figures(row["folder"], column) if row["status"] == "ok" else None for row in mine]
    mine_measured = [measured.get(row["folder"]) for row in mine]
    shown = any(m is not None for m in mine_measured)
    folders = [row["folder"] for row in mine if row["folder"]]
    named = f' id="{text(section_id(os.path.basename(os.path.dirname(folders[0]))))}"' if folders else ""
    parts = [f"<section{named}><h2>{text(video)}</h2>",
             "<table><tr><th></th>" + "".join(f"<th>{text(n)}</th>" for n in swept) +
             _total_headers(totals, viewer, shown) + "</tr>"]
    for index, row in enumerate(mine):
        cells = [f'<td><span class="swatch" style="background:{colour(index)}"></span></td>']
        cells += [f"<td>{text(row[n])}</td>" for n in swept]
        parts.append("<tr>" + "".join(cells + _export_cells(outdir, row, totals, viewer, shown, mine_measured[index]))
                     + "</tr>")
    parts.append("</table>")
    if any(series):
        parts.append(_plot(series, figure))
    if shown:
        parts += measures_part(outdir, viewer, mine, swept, mine_measured, number)
    parts.append("</section>")
    return parts


def page(outdir: str, viewer: str, videos: List[Tuple[str, List[dict]]], swept: List[str],
         given: List[str], totals: List[str]) -> str:
    """The page's HTML. videos: each video with its rows of the summary
    (one a combination done, in the order of the combinations, each with
    its swept values by name; without a sweep, one row or none), in the
    order of the videos; swept: the settings swept, none without --sweep;
    given: the --set arguments, as given. The measures are read from the
    exports' folders."""
    measured = {row["folder"]: export_measures(viewer, row["folder"])
                for _, mine in videos for row in mine if row["status"] == "ok"}
    title = f"{viewer}: {len(videos)} video{'s' if len(videos) != 1 else ''}"
    if swept:
        title += f", settings swept: {', '.join(swept)}"
    parts = ["<!DOCTYPE html>", '<html lang="en">', "<head>", '<meta charset="utf-8">',
             f"<title>{text(title)}</title>", f"<style>{STYLE}{measures_style(viewer)}</style>", "</head>",
             "<body>", f"<h1>{text(title)}</h1>"]
    if given:
        parts.append("<p>Every export also with " +
                     ", ".join(f"<code>{text(g)}</code>" for g in given) + ".</p>")
    if not swept:
        parts += _videos_table(outdir, videos, totals, viewer, measured)
    else:
        for number, (video, mine) in enumerate(videos, start=1):
            if mine:
                parts += _section(outdir, viewer, video, mine, swept, totals, measured, number)
    parts += ["</body>", "</html>", ""]
    return "\n".join(parts)
