"""The batch's --set and --sweep: NAME=VALUE read as the setting's kind,
the cross product of the sweeps, and a folder name for each combination.

The names, their kinds and their ranges are the package's (its
pelmar_settings() and sudrik_settings() defaults, and the checks its
iterators make), so the batch refuses what the export would refuse, before
any task starts.
"""

import itertools
import os
import re
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Tuple

from ..number_text import read_number

# A number as viewer-export's --set reads one: an optional minus, digits
# with an optional point, an optional exponent; no plus sign, no spaces, no
# digits of other scripts. Every value taken is thus made of 0-9 . e E + -
# (or is true or false), and its text is safe in a file name as it is.
NUMBER = re.compile(r"-?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?", re.ASCII)
WHOLE = re.compile(r"-?[0-9]+", re.ASCII)
FLAGS = {"true": True, "false": False}
# Between a setting's name and its value, and between two settings, in a
# combination's folder name.
NAME_VALUE = "-"
BETWEEN = "_"
# The longest file name the usual file systems take, in bytes.
NAME_MAX = 255


class SettingError(Exception):
    """A --set or --sweep the export would not take: the line says why."""


@dataclass
class Combination:
    """One run of the export for every video: its folder under the video's
    (None without --sweep: the video's folder itself), every setting given
    (typed, for the export) and the swept ones' values as given."""

    folder: Optional[str]
    settings: Dict[str, object]
    swept: Dict[str, str] = field(default_factory=dict)


def defaults(viewer: str) -> Dict[str, object]:
    """The viewer's settings with their defaults, from the package."""
    import corner_line_viewers as clv

    return clv._viewer_function(viewer, "settings")()


def _split(option: str, text: str) -> Tuple[str, str]:
    name, equals, value = text.partition("=")
    if not equals or not name or not value:
        raise SettingError(f"{option} {text}: takes NAME=VALUE")
    return name, value


def read_value(name: str, text: str, default: object):
    """text as the kind of the setting whose default is default: a flag
    (true or false), a whole number (an int, or a float where the text
    has a point or an exponent, which the package takes where it is whole)
    or a real. Where the text is not of that kind it is handed on as a str,
    which the package refuses as a value of the wrong type (see
    read_number for a whole number too long to be an int)."""
    if isinstance(default, bool):
        return FLAGS.get(text, text)
    if not NUMBER.fullmatch(text):
        return text
    return read_number(text, isinstance(default, int) and WHOLE.fullmatch(text) is not None)


def check(viewer: str, settings: Dict[str, object]) -> None:
    """Raises SettingError with the package's line where the export would
    refuse these settings: they are checked as the viewer's steps check
    them, with no video."""
    from corner_line_viewers import _native

    try:
        _native.check_settings(viewer, settings)
    except (ValueError, TypeError) as refused:
        raise SettingError(str(refused)) from None


def ranges(viewer: str) -> Dict[str, str]:
    """Each setting's range in words, from the package's table."""
    from corner_line_viewers import _native

    return {row["name"]: row["range"] for row in _native.settings_table(viewer)}


def settings_help() -> str:
    """The settings of both viewers, for the batch's --help: each name, its
    default and its range, from the package."""
    lines = []
    from corner_line_viewers import _native

    for viewer in _native.viewers():
        lines.append(f"settings of {viewer} (--set, --sweep):")
        values, words = defaults(viewer), ranges(viewer)
        for name, default in values.items():
            shown = str(default).lower() if isinstance(default, bool) else default
            lines.append(f"  {name}={shown}: {words[name]}")
    return "\n".join(lines)


def _value(viewer: str, option: str, name: str, text: str, kinds: Dict[str, object]):
    """The value of NAME=text, checked alone; refused with the line
    viewer-export gives, the value written as it was given."""
    if name not in kinds:
        raise SettingError(f"{option} {name}={text}: unknown setting {name} (the settings are {', '.join(kinds)})")
    value = read_value(name, text, kinds[name])
    try:
        check(viewer, {name: value})
        if isinstance(value, str):
            raise SettingError(f"the package took {value!r} for {name}")
    except SettingError:
        raise SettingError(f"{option} {name}={text}: {name} must be {ranges(viewer)[name]} (got {text})") from None
    return value


def plan(viewer: str, sets: List[str], sweeps: List[str]) -> List[Combination]:
    """The combinations --set and --sweep ask for, in the order the sweeps
    were given (the last one varying fastest), each checked by the package.
    Without --sweep, one with no folder of its own."""
    if not sets and not sweeps:
        return [Combination(None, {})]
    kinds = defaults(viewer)
    given: Dict[str, object] = {}
    for text in sets:
        name, value = _split("--set", text)
        if name in given:
            raise SettingError(f"--set {text}: {name} is given twice")
        given[name] = _value(viewer, "--set", name, value, kinds)
    swept: List[Tuple[str, List[Tuple[str, object]]]] = []
    for text in sweeps:
        name, values = _split("--sweep", text)
        if name in given or name in dict(swept):
            raise SettingError(f"--sweep {text}: {name} is given twice")
        texts = values.split(",")
        if "" in texts or len(set(texts)) != len(texts):
            raise SettingError(f"--sweep {text}: takes NAME=V1,V2,... with each value once")
        swept.append((name, [(t, _value(viewer, "--sweep", name, t, kinds)) for t in texts]))
    if not swept:
        check(viewer, given)
        return [Combination(None, dict(given))]
    combinations = []
    for values in itertools.product(*(choices for _, choices in swept)):
        names = [name for name, _ in swept]
        folder = BETWEEN.join(f"{name}{NAME_VALUE}{t}" for name, (t, _) in zip(names, values))
        if len(os.fsencode(folder)) > NAME_MAX:
            raise SettingError(f"--sweep: the folder name {folder} is longer than {NAME_MAX} bytes")
        settings = {**given, **{name: v for name, (_, v) in zip(names, values)}}
        try:
            check(viewer, settings)  # the bounds that depend on another setting
        except SettingError as refused:
            raise SettingError(f"--sweep: the combination {folder}: {refused}") from None
        combinations.append(Combination(folder, settings, {name: t for name, (t, _) in zip(names, values)}))
    return combinations
