"""The value axis of a plot on the batch's page, from 0 at its foot: for
fractions up to the first of 1, 0.5, 0.2, 0.1, 0.05, ... at or above the
most, so that shares of a few hundredths (the edges in a frame) are not
drawn flat on the floor, yet two plots compare at a glance; for counts up
to their most, on a log axis where they span more than a decade, so that
a combination finding a few beside one finding thousands is not flat either.

A log axis places a count v at log10(1 + v): zero stands at the axis's foot
as on a linear one, and 1, 10, 100, ... at their decades to within the one
added. Its top is the first power of ten at or above the most, so that each
tick is a decade."""

import math
from dataclasses import dataclass
from typing import Iterable, List

# Counts span more than a decade where one plus the most is more than this
# many times one plus the least.
DECADE = 10
# A fraction axis's tops, from the highest: each the one before over these
# in turn, down to a thousandth at the least.
FRACTION_STEPS = (2, 2.5, 2)
LEAST_FRACTION_TOP = 0.001


@dataclass
class Scale:
    """Where a value stands on the axis, from 0 (its foot) to 1 (its top)."""

    top: float
    log: bool = False
    fraction: bool = False

    def position(self, value: float) -> float:
        if self.log:
            return math.log10(1 + value) / math.log10(1 + self.top)
        return value / self.top

    def ticks(self) -> List[float]:
        """The values labelled: 0 and each decade on a log axis, else 0, the
        middle and the top."""
        if self.log:
            return [0] + [10 ** k for k in range(round(math.log10(self.top)) + 1)]
        return sorted({0, self.top / 2 if self.fraction else self.top // 2, self.top})


def fraction_scale(values: Iterable[float]) -> Scale:
    """The axis of fractions drawn: from 0 to the lowest top of 1, 0.5, 0.2,
    0.1, ... at or above the most; 0 to 1 where all are 0."""
    most, top, k = max(values, default=0), 1.0, 0
    while most > 0 and top / FRACTION_STEPS[k % 3] >= max(most, LEAST_FRACTION_TOP):
        top = float(f"{top / FRACTION_STEPS[k % 3]:.3g}")
        k += 1
    return Scale(top, fraction=True)


def count_scale(values: Iterable[float]) -> Scale:
    """The axis of counts drawn: linear from 0 to the most (a whole number,
    at least 1), or log where they span more than a decade."""
    values = list(values) or [0]
    most, least = max(values), min(values)
    if 1 + most > DECADE * (1 + least):
        return Scale(10 ** math.ceil(math.log10(most)), log=True)
    return Scale(max(1, math.ceil(most)))


def tick_text(value: float) -> str:
    """A tick's label: a whole number as one, else as short as it reads."""
    return str(int(value)) if float(value).is_integer() else f"{value:g}"
