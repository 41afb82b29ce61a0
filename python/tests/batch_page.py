"""The batch's page read back as a reader meets it: its sections (a video
each with a sweep), their tables with each row's cells, links and pictures,
and their plots as drawn (the axes, the labels, the lines, the points with
the link each sits in, the bands); and what a video's exports' measures.csv
say each point should be, worked out here with numpy and the directions of
the measures as the tests state them."""

import html.parser
import math

import numpy as np
import pytest

from conftest import MEASURES_BETTER, read_csv

QUARTILES = [25, 50, 75]


class Page(html.parser.HTMLParser):
    """A page's sections, each with its attributes, its tables and its
    plots; the videos' table of a page without a sweep as a section of its
    own; every picture shown and every script, style sheet or frame."""

    def __init__(self, text):
        super().__init__()
        self.sections, self.images, self.scripts = [], [], 0
        self._table = self._cell = self._plot = self._text = self._href = None
        self.feed(text)

    def _section(self):
        if not self.sections:
            self.sections.append({"tables": [], "plots": []})
        return self.sections[-1]

    def handle_starttag(self, tag, attributes):
        attributes = dict(attributes)
        if tag == "section":
            self.sections.append(dict(attributes, tables=[], plots=[]))
        elif tag == "table":
            self._table = dict(attributes, rows=[])
            self._section()["tables"].append(self._table)
        elif tag == "tr" and self._table is not None:
            self._table["rows"].append(dict(attributes, cells=[], links=[], images=[]))
        elif tag == "td" and self._table is not None:
            self._cell = dict(attributes, text="")
            self._table["rows"][-1]["cells"].append(self._cell)
        elif tag == "svg":
            self._plot = dict(attributes, axes=[], texts=[], lines=[], points=[], bands=[])
            self._section()["plots"].append(self._plot)
        elif tag == "a":
            self._href = attributes["href"]
            if self._table is not None and self._table["rows"]:
                self._table["rows"][-1]["links"].append(self._href)
        elif tag == "img":
            self.images.append(attributes)
            if self._table is not None:
                self._table["rows"][-1]["images"].append(attributes)
        elif tag in ("script", "link", "iframe"):
            self.scripts += 1
        elif self._plot is not None:
            self._in_plot(tag, attributes)

    def _in_plot(self, tag, attributes):
        if tag == "line":
            self._plot["axes"].append({name: float(attributes[name]) for name in ("x1", "y1", "x2", "y2")})
        elif tag == "text":
            self._text = dict(attributes, text="")
            self._plot["texts"].append(self._text)
        elif tag == "polyline":
            self._plot["lines"].append(attributes)
        elif tag == "circle" and attributes.get("class") == "median":
            self._plot["points"].append(dict(attributes, href=self._href))
        elif tag == "polygon":
            self._plot["bands"].append(dict(attributes, points=points_of(attributes["points"])))

    def handle_startendtag(self, tag, attributes):
        self.handle_starttag(tag, attributes)

    def handle_endtag(self, tag):
        if tag == "text":
            self._text = None
        elif tag in ("td", "table"):
            self._cell = None
            if tag == "table":
                self._table = None
        elif tag == "svg":
            self._plot = None
        elif tag == "a":
            self._href = None

    def handle_data(self, data):
        if self._text is not None:
            self._text["text"] += data
        elif self._cell is not None:
            self._cell["text"] += data


def points_of(text):
    return [tuple(map(float, point.split(","))) for point in text.split()]


def axes_of(plot):
    """The plot's axes as drawn: its start and end across, its foot and top."""
    (across,) = [a for a in plot["axes"] if a["y1"] == a["y2"]]
    (up,) = [a for a in plot["axes"] if a["x1"] == a["x2"]]
    assert (up["x1"], max(up["y1"], up["y2"])) == (across["x1"], across["y1"]), "the axes do not meet"
    return across["x1"], across["x2"], across["y1"], min(up["y1"], up["y2"])


def value_axis(plot, case):
    """Where the plot's value axis draws a value, as its labels read: 0 at
    the foot and the top label at the top, linear or at log10(1 + value) as
    the plot says; every label checked at its value's height (its baseline
    4 units below)."""
    _, _, foot, top = axes_of(plot)
    ticks = {float(t["text"]): float(t["y"]) - 4 for t in plot["texts"] if t.get("class") == "tick"}
    assert 0 in ticks and ticks[0] == pytest.approx(foot, abs=0.06), case
    place = (lambda v: math.log10(1 + v)) if plot["data-scale"] == "log" else (lambda v: v)
    most = max(ticks)
    assert ticks[most] == pytest.approx(top, abs=0.06), case

    def y(value):
        return foot - (foot - top) * place(value) / place(most)

    for value, at in ticks.items():
        assert at == pytest.approx(y(value), abs=0.06), f"{case}: the label {value}"
    return y, most


def expected_scale(values):
    """The value axis a plot of counts should have: log where one plus the
    most is more than ten times one plus the least."""
    return "log" if 1 + max(values) > 10 * (1 + min(values)) else "linear"


def measured(folder, measure, viewer):
    """What the export at folder's measures.csv gives one measure: its
    quartiles (numpy's default, linear between the nearest steps) and its
    worst step, the first where several are; None where no step has a value."""
    steps = [(int(row["step"]), float(row[measure])) for row in read_csv(folder / "measures.csv") if row[measure]]
    if not steps:
        return None
    values = [value for _, value in steps]
    worst = (min if MEASURES_BETTER[viewer][measure] == "higher" else max)(values)
    lower, median, upper = np.percentile(values, QUARTILES)
    return {"median": median, "lower": lower, "upper": upper, "step": next(k for k, v in steps if v == worst)}
