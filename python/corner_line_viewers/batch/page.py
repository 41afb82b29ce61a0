"""OUTDIR/index.html of a batch: every video with its status, totals and a
link to its export's page, or why it failed. With --sweep, for each video,
the combinations side by side, a row each (their settings, totals and a link
to each export's page), and one plot of the per-step figure of every
combination.

The page is one static file: the plot is inline SVG, so it needs no script,
no fetch and nothing beside it, and opens from the disk as it is.
"""

import csv
import html
import os
from typing import List, Optional, Tuple
from urllib.parse import quote

from .. import _native

STEPS_NAME = "steps.csv"
PAGE_NAME = "index.html"
# The plot, in SVG user units: its size and the room left for the axes.
WIDTH, HEIGHT = 720, 300
LEFT, RIGHT, TOP, BOTTOM = 56, 12, 12, 36
# A mark at each step where there are this few: a line of one step is a
# point, and a short one reads better with them.
MARKS_UP_TO = 60
# One colour a combination (ColorBrewer's Set1 and Dark2, which tell lines
# apart); past these, the colours again, dashed.
PALETTE = ["#e41a1c", "#377eb8", "#4daf4a", "#984ea3", "#ff7f00", "#a65628", "#f781bf", "#1b9e77",
           "#d95f02", "#7570b3", "#e7298a", "#66a61e", "#e6ab02", "#666666"]
DASH = "6 3"
STYLE = """
body { font: 14px/1.4 system-ui, sans-serif; margin: 1.5em; color: #222; }
table { border-collapse: collapse; margin: 0.5em 0 1em; }
th, td { border: 1px solid #ccc; padding: 0.2em 0.6em; text-align: right; }
th { background: #f3f3f3; }
td.name { text-align: left; }
.swatch { display: inline-block; width: 1.6em; height: 0.3em; vertical-align: middle; }
svg { border: 1px solid #ddd; background: #fff; }
svg text { font-size: 11px; fill: #444; }
.failed { color: #b00; }
"""


def _figure(viewer: str) -> Tuple[str, str]:
    """The per-step figure plotted: the viewer's last plot, what each of its
    steps finds in the end (matched pairs, lines), as steps.csv names its
    column and as the page words it."""
    last = _native.viewers()[viewer]["plots"][-1]
    return last["series"][0], last["counts"]


def _text(value) -> str:
    """A value as the page shows it: a name that is not UTF-8 with its odd
    bytes replaced, every character escaped."""
    if isinstance(value, str):
        value = os.fsencode(value).decode("utf-8", errors="replace")
    return html.escape(str(value), quote=True)


def _href(outdir: str, folder: str) -> str:
    """The link from OUTDIR's page to the export at folder: its page where
    it has one, else the folder; relative, so that the whole OUTDIR can be
    moved, and made of the name's bytes as a URL carries them."""
    target = os.path.join(folder, PAGE_NAME)
    if not os.path.isfile(target):
        target = folder + os.sep
    return quote(os.fsencode(os.path.relpath(target, outdir)), safe="/")


def _figures(folder: str, column: str) -> List[int]:
    """The per-step figure of the export at folder, from its steps.csv."""
    try:
        with open(os.path.join(folder, STEPS_NAME), newline="", encoding="utf-8") as steps:
            return [int(row[column]) for row in csv.DictReader(steps)]
    except (OSError, KeyError, ValueError):
        return []


def _style(index: int) -> str:
    colour = PALETTE[index % len(PALETTE)]
    dash = f' stroke-dasharray="{DASH}"' if index >= len(PALETTE) else ""
    return f'stroke="{colour}"{dash}'


def _plot(series: List[Optional[List[int]]], figure: str) -> str:
    """One line a combination (None for one that failed) of its figure
    against the steps; each line carries its figures in data-values."""
    most_steps = max([len(s) for s in series if s] + [1])
    most = max([max(s) for s in series if s] + [1])
    plot_w, plot_h = WIDTH - LEFT - RIGHT, HEIGHT - TOP - BOTTOM

    def x(step: int) -> float:
        return LEFT + (plot_w * (step - 1) / (most_steps - 1) if most_steps > 1 else plot_w / 2)

    def y(value: int) -> float:
        return TOP + plot_h * (1 - value / most)

    parts = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{WIDTH}" height="{HEIGHT}" '
             f'viewBox="0 0 {WIDTH} {HEIGHT}" role="img">',
             f'<line x1="{LEFT}" y1="{TOP + plot_h}" x2="{LEFT + plot_w}" y2="{TOP + plot_h}" stroke="#888"/>',
             f'<line x1="{LEFT}" y1="{TOP}" x2="{LEFT}" y2="{TOP + plot_h}" stroke="#888"/>']
    for value in sorted({0, most // 2, most}):
        parts.append(f'<text x="{LEFT - 6}" y="{y(value) + 4:.1f}" text-anchor="end">{value}</text>')
    for step in sorted({1, most_steps}):
        parts.append(f'<text x="{x(step):.1f}" y="{TOP + plot_h + 16}" text-anchor="middle">{step}</text>')
    parts.append(f'<text x="{LEFT + plot_w / 2}" y="{HEIGHT - 4}" text-anchor="middle">step</text>')
    parts.append(f'<text x="12" y="{TOP + plot_h / 2}" text-anchor="middle" '
                 f'transform="rotate(-90 12 {TOP + plot_h / 2})">{_text(figure)}</text>')
    for index, values in enumerate(series):
        if not values:
            continue
        points = " ".join(f"{x(k):.1f},{y(v):.1f}" for k, v in enumerate(values, start=1))
        parts.append(f'<polyline class="combination" fill="none" stroke-width="1.5" {_style(index)} '
                     f'points="{points}" data-values="{" ".join(map(str, values))}"/>')
        if len(values) <= MARKS_UP_TO:
            colour = PALETTE[index % len(PALETTE)]
            parts += [f'<circle cx="{x(k):.1f}" cy="{y(v):.1f}" r="2" fill="{colour}"/>'
                      for k, v in enumerate(values, start=1)]
    parts.append("</svg>")
    return "\n".join(parts)


def _export_cells(outdir: str, row: dict, totals: List[str]) -> List[str]:
    """A row's steps, totals and link to its export; for a failed one, its
    reason across those cells."""
    if row["status"] != "ok":
        return [f'<td class="name failed" colspan="{2 + len(totals)}">failed: {_text(row["error"])}</td>']
    cells = [f"<td>{_text(row['steps'])}</td>"] + [f"<td>{_text(row[t])}</td>" for t in totals]
    cells.append(f'<td class="name"><a href="{_href(outdir, row["folder"])}">'
                 f'{_text(os.path.basename(row["folder"]))}</a></td>')
    return cells


def _total_headers(totals: List[str]) -> str:
    return "<th>steps</th>" + "".join(f"<th>{_text(t.replace('_', ' '))}</th>" for t in totals) + "<th>export</th>"


def _videos_table(outdir: str, videos: List[Tuple[str, List[dict]]], totals: List[str]) -> List[str]:
    """Without a sweep: one table, a row a video; a video the batch did not
    reach (it was stopped) says so."""
    parts = ["<table><tr><th>video</th><th>status</th>" + _total_headers(totals) + "</tr>"]
    for video, mine in videos:
        cells = [f'<td class="name">{_text(video)}</td>']
        if mine:
            cells += [f"<td>{_text(mine[0]['status'])}</td>"] + _export_cells(outdir, mine[0], totals)
        else:
            cells.append(f'<td class="name" colspan="{3 + len(totals)}">not done: the batch was stopped first</td>')
        parts.append("<tr>" + "".join(cells) + "</tr>")
    parts.append("</table>")
    return parts


def page(outdir: str, viewer: str, videos: List[Tuple[str, List[dict]]], swept: List[str],
         given: List[str], totals: List[str]) -> str:
    """The page's HTML. videos: each video with its rows of the summary
    (one a combination done, in the order of the combinations, each with
    its swept values by name; without a sweep, one row or none), in the
    order of the videos; swept: the settings swept, none without --sweep;
    given: the --set arguments, as given."""
    column, figure = _figure(viewer)
    title = f"{viewer}: {len(videos)} video{'s' if len(videos) != 1 else ''}"
    if swept:
        title += f", settings swept: {', '.join(swept)}"
    parts = ["<!DOCTYPE html>", '<html lang="en">', "<head>", '<meta charset="utf-8">',
             f"<title>{_text(title)}</title>", f"<style>{STYLE}</style>", "</head>", "<body>",
             f"<h1>{_text(title)}</h1>"]
    if given:
        parts.append("<p>Every export also with " +
                     ", ".join(f"<code>{_text(g)}</code>" for g in given) + ".</p>")
    if not swept:
        parts += _videos_table(outdir, videos, totals)
        videos = []
    for video, mine in videos:
        if not mine:
            continue
        series = [_figures(row["folder"], column) if row["status"] == "ok" else None for row in mine]
        parts.append(f"<section><h2>{_text(video)}</h2>")
        parts.append("<table><tr><th></th>" + "".join(f"<th>{_text(n)}</th>" for n in swept) +
                     _total_headers(totals) + "</tr>")
        for index, row in enumerate(mine):
            colour = PALETTE[index % len(PALETTE)]
            cells = [f'<td><span class="swatch" style="background:{colour}"></span></td>']
            cells += [f"<td>{_text(row[n])}</td>" for n in swept]
            parts.append("<tr>" + "".join(cells + _export_cells(outdir, row, totals)) + "</tr>")
        parts.append("</table>")
        if any(series):
            parts.append(_plot(series, figure))
        parts.append("</section>")
    parts += ["</body>", "</html>", ""]
    return "\n".join(parts)
