"""The measures of a video's combinations on the batch's page: each measure
as curves against the first setting swept (a curve for each value of the
other settings swept), each point a combination's median over its steps,
its band the quartiles, its link the combination's export at its worst step
for the measure; and the combinations ranked by a measure, a table a
measure, each row with the picture of that worst step.

The values of the setting across stand evenly spaced, by value where every
one is a number, else in the order given. The ranking's choice of measure is
made with radio buttons and a style sheet, so that the page needs no script.
"""

import os
from typing import List, Optional, Tuple

from .. import _native
from .drawing import PLOT_H, TOP, colour, export_link, frame, link, stroke, text, x_of, y_of
from .measures import ExportMeasures, Measured, measure_of, measures_of, ranked
from .scales import count_scale, fraction_scale

THUMBNAIL_WIDTH = 200  # CSS pixels: a step's picture as the ranking shows it
BAND_HALF_WIDTH = 4  # the band of a point with no neighbour on its curve, each side of it
BAND_OPACITY = 0.18


def measure_text(value: float, kind: str) -> str:
    """A measure's value as the page shows it: a count to a tenth, a
    fraction to a thousandth."""
    return f"{value:.1f}".removesuffix(".0") if kind == "count" else f"{value:.3f}"


def median_cells(measured: ExportMeasures, viewer: str) -> List[str]:
    """A cell a measure: its median over the export's steps (exactly in
    data-value), empty where no step has one."""
    cells = []
    for m in measures_of(viewer):
        found, name = measure_of(measured, m["name"]), text(m["name"])
        if found is None:
            cells.append(f'<td data-measure="{name}"></td>')
        else:
            cells.append(f'<td data-measure="{name}" data-value="{found.median!r}">'
                         f'{measure_text(found.median, m["kind"])}</td>')
    return cells


def measures_style(viewer: str) -> str:
    """The measures' plots side by side as the window allows; the ranking's
    table shown, the one of the measure whose button is chosen."""
    rules = [".measures { display: grid; grid-template-columns: repeat(auto-fill, minmax(480px, 1fr)); gap: 0 2em; }",
             ".measures svg { width: 100%; height: auto; }", ".ranking > table { display: none; }"]
    rules += [f".ranking > input:nth-of-type({k}):checked ~ table:nth-of-type({k}) {{ display: table; }}"
              for k in range(1, len(measures_of(viewer)) + 1)]
    return "\n".join(rules) + "\n"


def _across(rows: List[dict], swept: List[str]) -> Tuple[List[str], List[tuple], List[int], List[int]]:
    """The first setting swept's values across, the other settings' values
    of each curve, and for each row its place across (from 1) and its curve."""
    given = list(dict.fromkeys(row[swept[0]] for row in rows))
    try:
        across = sorted(given, key=float)
    except ValueError:  # true, false: as given
        across = given
    curves = list(dict.fromkeys(tuple(row[n] for n in swept[1:]) for row in rows))
    places = [across.index(row[swept[0]]) + 1 for row in rows]
    return across, curves, places, [curves.index(tuple(row[n] for n in swept[1:])) for row in rows]


def _curve_name(swept: List[str], values: tuple) -> str:
    return ", ".join(f"{name}={value}" for name, value in zip(swept[1:], values))


def _combination_name(row: dict, swept: List[str]) -> str:
    return ", ".join(f"{name}={row[name]}" for name in swept)


def _point(outdir: str, row: dict, swept: List[str], found: Measured, kind: str, x: float, y, curve: int) -> str:
    """A combination's median, in its curve's colour, linked to its export
    at its worst step."""
    words = (f"{_combination_name(row, swept)}: median {measure_text(found.median, kind)}, quartiles "
             f"{measure_text(found.lower, kind)} to {measure_text(found.upper, kind)}; worst at step "
             f"{found.worst_step}: {measure_text(found.worst, kind)}")
    return (f'<a href="{export_link(outdir, row["folder"], found.worst_step)}">'
            f'<circle class="median" cx="{x:.1f}" cy="{y(found.median):.1f}" r="3.5" fill="{colour(curve)}" '
            f'data-combination="{text(os.path.basename(row["folder"]))}" data-median="{found.median!r}" '
            f'data-lower="{found.lower!r}" data-upper="{found.upper!r}" data-step="{found.worst_step}">'
            f'<title>{text(words)}</title></circle></a>')


def _runs(points: List[tuple]) -> List[List[tuple]]:
    """points (place across, ...) in order, cut where a place has none."""
    runs: List[List[tuple]] = []
    for point in sorted(points):
        if runs and runs[-1][-1][0] == point[0] - 1:
            runs[-1].append(point)
        else:
            runs.append([point])
    return runs


def _curve(index: int, points: List[tuple], x, y) -> List[str]:
    """One curve's runs: the band from the first quartile to the third, the
    line through the medians. points: (place, Measured)."""
    parts = []
    for run in _runs(points):
        xs = [x(place) for place, _ in run]
        tops, feet = [y(found.upper) for _, found in run], [y(found.lower) for _, found in run]
        if len(run) == 1:
            xs, tops, feet = [xs[0] - BAND_HALF_WIDTH, xs[0] + BAND_HALF_WIDTH], tops * 2, feet * 2
        band = list(zip(xs, tops)) + list(zip(reversed(xs), reversed(feet)))
        parts.append(f'<polygon class="band" fill="{colour(index)}" fill-opacity="{BAND_OPACITY}" stroke="none" '
                     f'points="{" ".join(f"{a:.1f},{b:.1f}" for a, b in band)}"/>')
        if len(run) > 1:
            line = " ".join(f"{x(place):.1f},{y(found.median):.1f}" for place, found in run)
            parts.append(f'<polyline class="curve" fill="none" stroke-width="1.5" {stroke(index)} points="{line}"/>')
    return parts


def measure_plot(outdir: str, measure: dict, rows: List[dict], swept: List[str],
                 measured: List[Optional[Measured]]) -> List[str]:
    """One measure's curves against the first setting swept, with what it
    is, which way it is better and each curve's colour."""
    across, curves, places, curve_of = _across(rows, swept)
    found = [(i, m) for i, m in enumerate(measured) if m is not None]
    kind = measure["kind"]
    quartiles = [v for _, m in found for v in (m.lower, m.upper)]
    scale = fraction_scale(quartiles) if kind == "fraction" else count_scale(quartiles)
    x, y = x_of(len(across)), y_of(scale)
    parts = [f'<figure class="measure" data-measure="{text(measure["name"])}">',
             f'<figcaption><b>{text(measure["name"])}</b> ({text(measure["kind"])}, the {text(measure["better"])} '
             f'the better): {text(measure["definition"])}.</figcaption>']
    parts += frame("measure", scale, swept[0], measure["name"], f' data-measure="{text(measure["name"])}"')
    for k, value in enumerate(across, start=1):
        parts.append(f'<text class="place" x="{x(k):.1f}" y="{TOP + PLOT_H + 16}" text-anchor="middle">'
                     f'{text(value)}</text>')
    for index in range(len(curves)):
        parts += _curve(index, [(places[i], m) for i, m in found if curve_of[i] == index], x, y)
    parts += [_point(outdir, rows[i], swept, m, kind, x(places[i]), y, curve_of[i]) for i, m in found]
    parts.append("</svg>")
    if len(curves) > 1:
        parts.append('<p class="legend">' + " ".join(
            f'<span class="swatch" style="background:{colour(i)}"></span> {text(_curve_name(swept, values))}'
            for i, values in enumerate(curves)) + "</p>")
    if not found:
        parts.append("<p>No combination has a value of it.</p>")
    parts.append("</figure>")
    return parts


def _picture_cell(outdir: str, viewer: str, row: dict, swept: List[str], found: Measured) -> str:
    """The picture of the combination's worst step, as its export wrote it,
    linked to its page there; none in an export of tables only."""
    picture = os.path.join(row["folder"], _native.picture_file(_native.viewers()[viewer]["findings_picture"],
                                                              found.worst_step))
    if not os.path.isfile(picture):
        return "<td>no picture (tables only)</td>"
    return (f'<td><a href="{export_link(outdir, row["folder"], found.worst_step)}"><img src="{link(outdir, picture)}" '
            f'width="{THUMBNAIL_WIDTH}" loading="lazy" alt="step {found.worst_step} of '
            f'{text(_combination_name(row, swept))}"></a></td>')


def _ranked_table(outdir: str, viewer: str, measure: dict, rows: List[dict], swept: List[str],
                  measured: List[Optional[Measured]]) -> List[str]:
    """The combinations (rows, each with its measure in measured) from the
    best median of measure to the worst, those with none and those that
    failed last."""
    kind, name = measure["kind"], measure["name"]
    first = "highest" if measure["better"] == "higher" else "lowest"
    parts = [f'<table class="ranked" data-measure="{text(name)}">',
             f"<caption>by {text(name)}, {first} first; each combination's worst step is its "
             f"{'lowest' if first == 'highest' else 'highest'}</caption>",
             "<tr><th>rank</th>" + "".join(f"<th>{text(n)}</th>" for n in swept) +
             "<th>median</th><th>quartiles</th><th>worst step</th><th>its picture</th></tr>"]
    for rank, i in enumerate(ranked(measured, measure["better"]), start=1):
        row, found = rows[i], measured[i]
        cells = [f"<td>{rank}</td>"] + [f"<td>{text(row[n])}</td>" for n in swept]
        if row["status"] != "ok":
            cells.append(f'<td class="name failed" colspan="4">failed: {text(row["error"])}</td>')
        elif found is None:
            cells.append('<td class="name" colspan="4">no step has a value</td>')
        else:
            cells += [f'<td data-value="{found.median!r}">{measure_text(found.median, kind)}</td>',
                      f"<td>{measure_text(found.lower, kind)} to {measure_text(found.upper, kind)}</td>",
                      f'<td><a href="{export_link(outdir, row["folder"], found.worst_step)}">step '
                      f'{found.worst_step}</a>: {measure_text(found.worst, kind)}</td>',
                      _picture_cell(outdir, viewer, row, swept, found)]
        parts.append(f'<tr data-combination="{text(os.path.basename(row["folder"]))}">' + "".join(cells) + "</tr>")
    parts.append("</table>")
    return parts


def rankings(outdir: str, viewer: str, rows: List[dict], swept: List[str],
             measured: List[ExportMeasures], number: int) -> List[str]:
    """The combinations ranked, a table a measure, the first shown; the
    buttons choose the measure. number: the video's, for the buttons' names."""
    measures = measures_of(viewer)
    parts = ['<div class="ranking">', "<b>Combinations ranked by</b>"]
    for k, measure in enumerate(measures, start=1):
        parts.append(f'<input type="radio" name="rank-{number}" id="rank-{number}-{k}"{" checked" if k == 1 else ""}>'
                     f'<label for="rank-{number}-{k}">{text(measure["name"])}</label>')
    for measure in measures:
        parts += _ranked_table(outdir, viewer, measure, rows, swept,
                               [measure_of(m, measure["name"]) for m in measured])
    parts.append("</div>")
    return parts


def measures_part(outdir: str, viewer: str, rows: List[dict], swept: List[str],
                  measured: List[ExportMeasures], number: int) -> List[str]:
    """A video's measures: a plot each against the setting swept, then the
    ranking. measured: each row's measures (None: failed, or not measured)."""
    parts = [f"<h3>Measures against {text(swept[0])}</h3>",
             "<p>Each point is a combination's median over its steps, its band the quartiles; a click on it opens "
             "that combination's export at its worst step for the measure.</p>"]
    parts.append('<div class="measures">')
    for measure in measures_of(viewer):
        parts += measure_plot(outdir, measure, rows, swept, [measure_of(m, measure["name"]) for m in measured])
    parts.append("</div>")
    return parts + rankings(outdir, viewer, rows, swept, measured, number)
