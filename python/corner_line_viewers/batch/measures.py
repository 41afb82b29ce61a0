"""Each export's measures, from its measures.csv: for every measure of the
viewer, its median and quartiles over the steps that have a value, and its
worst step; and the combinations of a sweep ranked by a measure.

The quartiles are numpy's percentiles by its default method, linear
interpolation between the two nearest steps' values. Which way a measure
is better is the viewer's own fact (its home's measures()): the worst step
is the one furthest the other way, the first of them where several tie."""

import csv
import math
import os
from dataclasses import dataclass
from typing import Dict, List, Optional

from .. import _native

MEASURES_NAME = "measures.csv"
QUARTILES = (25, 50, 75)  # the percentiles drawn: the band's foot, the point, the band's top


@dataclass
class Measured:
    """One measure over one export's steps: its median, its quartiles, and
    its worst step with the value there."""

    median: float
    lower: float  # the first quartile
    upper: float  # the third quartile
    worst_step: int
    worst: float


# An export's measures by name (None where none of its steps has a value of
# one), or None where it has none: it failed, or ran without them.
ExportMeasures = Optional[Dict[str, Optional[Measured]]]


def measure_of(measured: ExportMeasures, name: str) -> Optional[Measured]:
    """One measure of an export's, None where it has none."""
    return (measured or {}).get(name)


def measures_of(viewer: str) -> List[dict]:
    """The viewer's measures in measures.csv's order: name, kind ("count",
    "fraction"), better ("higher", "lower") and definition."""
    return list(_native.viewers()[viewer]["measures"])


def read_measures(folder: str) -> Optional[Dict[str, List[tuple]]]:
    """Each measure's (step, value) of the export at folder, the steps left
    out where its field is empty; None where the export has no measures.csv
    (it was run without them)."""
    try:
        with open(os.path.join(folder, MEASURES_NAME), newline="", encoding="utf-8") as table:
            rows = list(csv.DictReader(table))
    except (OSError, UnicodeDecodeError):
        return None
    values: Dict[str, List[tuple]] = {}
    for row in rows:
        for name, text in row.items():
            if name != "step" and text:
                values.setdefault(name, []).append((int(row["step"]), float(text)))
    return values


def summarised(steps: List[tuple], better: str) -> Optional[Measured]:
    """A measure's median, quartiles and worst step over its (step, value)
    pairs; None where no step has a value."""
    import numpy as np

    values = [value for _, value in steps if not math.isnan(value)]
    if not values:
        return None
    lower, median, upper = (float(q) for q in np.percentile(values, QUARTILES))
    pick = min if better == "higher" else max
    worst = pick(value for _, value in steps if not math.isnan(value))
    worst_step = next(step for step, value in steps if value == worst)
    return Measured(median, lower, upper, worst_step, worst)


def export_measures(viewer: str, folder: str) -> ExportMeasures:
    """Every measure of the viewer over the export at folder, by name (None
    for one no step has a value of); None where the export has no measures."""
    values = read_measures(folder)
    if values is None:
        return None
    return {m["name"]: summarised(values.get(m["name"], []), m["better"]) for m in measures_of(viewer)}


def ranked(measured: List[Optional[Measured]], better: str) -> List[int]:
    """The places of measured (one a combination, None where it has no
    value or failed) from the best median to the worst, ties in their order,
    those with none last."""
    sign = -1 if better == "higher" else 1
    return sorted(range(len(measured)),
                  key=lambda i: (measured[i] is None, sign * measured[i].median if measured[i] else 0.0))
