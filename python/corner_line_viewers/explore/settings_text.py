"""Settings as the explorer's requests give them, from a query string or a
JSON body, checked by the package and refused in the server's own words:
viewer-export's lines ("canny_high must be a finite number of at least 0
(got -1)", "unknown setting x (the settings are ...)"), never the words of
a function of the package's. One rule for both: a name given twice is
refused."""

import json
import re

from .. import _native
from ..number_text import read_number

# A number as JSON writes one; the package decides whether it suits the
# setting (a whole number, a real in range).
_NUMBER = re.compile(r"-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][-+]?[0-9]+)?")
_WHOLE = re.compile(r"-?[0-9]+")
_FLAGS = {"true": True, "false": False}


class BadRequest(ValueError):
    """A request the explorer answers 400, with this text as the reason."""


def shown(text):
    """The text as an answer quotes it: characters that cannot be seen (a
    NUL, a line end) written as escapes, so that nothing cuts or hides it."""
    return "".join(c if c.isprintable() else c.encode("unicode_escape").decode("ascii") for c in text)


def given_once(name, count):
    """Raises BadRequest where name is given more than once."""
    if count != 1:
        raise BadRequest(f"{shown(name)} is given {count} times")


def setting_value(name, text):
    """The value of the setting name, written as text: true/false, or a
    number (an int where it is written whole: see read_number). BadRequest
    where it is neither."""
    if text in _FLAGS:
        return _FLAGS[text]
    if _NUMBER.fullmatch(text) is None:
        raise BadRequest(f"{shown(name)}: {shown(text)!r} is neither a number nor true or false")
    return read_number(text, _WHOLE.fullmatch(text) is not None)


def _ranges(viewer):
    return {row["name"]: row["range"] for row in _native.settings_table(viewer)}


def _known(name, ranges):
    """Raises BadRequest where name is no setting of the viewer's."""
    if name not in ranges:
        raise BadRequest(f"unknown setting {shown(name)} (the settings are {', '.join(ranges)})")


def checked_settings(viewer, given, texts=None):
    """The settings given (name to value), checked as the viewer's steps
    take them: each name the viewer's, the values in their ranges (some of
    which depend on another setting). texts: each value as the request wrote
    it, for the refusal's words. Returns a new dict; raises BadRequest in
    viewer-export's words."""
    ranges = _ranges(viewer)
    for name in given:
        _known(name, ranges)
    settings = dict(given)
    try:
        _native.check_settings(viewer, settings)
    except (TypeError, ValueError, OverflowError) as error:
        raise BadRequest(_refusal(str(error), isinstance(error, ValueError), ranges, given, texts or {})) from None
    return settings


def _refusal(words, out_of_range, ranges, given, texts):
    """The package's refusal of a value in viewer-export's words: the
    setting's range (the package's own, which says what a bound that
    depends on another setting is here, for a value out of it; the table's
    for a value of the wrong kind, which the package words as Python's
    types) and the value as the request wrote it."""
    name = next((n for n in given if words.startswith(f"{n} must be ")), None)
    if name is None:
        return words
    written = shown(texts.get(name, json.dumps(given[name])))
    ranged = re.fullmatch(rf"({re.escape(name)} must be .*) \(got [^()]*\)", words) if out_of_range else None
    return f"{ranged.group(1) if ranged else f'{name} must be {ranges[name]}'} (got {written})"


def query_settings(viewer, arguments, reserved=()):
    """The settings of a query (name to a list of byte strings, as tornado
    gives them, each name read as Latin-1), every name but the reserved
    ones, checked."""
    given, texts = {}, {}
    ranges = _ranges(viewer)
    for latin1, values in arguments.items():
        name = latin1.encode("latin1").decode("utf-8", "replace")
        given_once(name, len(values))
        if name in reserved:
            continue
        _known(name, ranges)
        texts[name] = values[0].decode("utf-8", "replace")
        given[name] = setting_value(name, texts[name])
    return checked_settings(viewer, given, texts)


def _refusing_twice(pairs):
    """A JSON object's names and values as a dict, a name given twice
    refused: which one was meant is unknowable (viewer-export refuses it
    too)."""
    names = [name for name, _ in pairs]
    for name in names:
        given_once(name, names.count(name))
    return dict(pairs)


def body_json(body):
    """A request's body as JSON, or BadRequest saying why it is none."""
    try:
        return json.loads(body or b"{}", object_pairs_hook=_refusing_twice, parse_int=lambda text: read_number(text, True))
    except RecursionError:
        raise BadRequest("the body is nested too deeply for a settings object") from None
    except (ValueError, UnicodeDecodeError) as error:
        if isinstance(error, BadRequest):
            raise
        raise BadRequest(f"the body is not JSON: {error}") from None


def body_settings(viewer, body):
    """The settings of POST /api/export's body, {"settings": {NAME: VALUE}}, checked."""
    parsed = body_json(body)
    settings = parsed.get("settings", {}) if isinstance(parsed, dict) else None
    if not isinstance(settings, dict):
        raise BadRequest('the body must be {"settings": {NAME: VALUE, ...}}')
    return checked_settings(viewer, settings)
