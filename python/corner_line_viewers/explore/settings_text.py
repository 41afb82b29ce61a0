"""Settings as the explorer's requests give them: text from a query
string, read as viewer-export's --set reads a value, then checked by the
package itself."""

import re

from .. import _native

# A number as JSON writes one; the package decides whether it suits the
# setting (a whole number, a real in range).
_NUMBER = re.compile(r"-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][-+]?[0-9]+)?")
_FLAGS = {"true": True, "false": False}


class BadRequest(ValueError):
    """A request the explorer answers 400, with this text as the reason."""


def setting_value(name, text):
    """The value of setting name written as text: true/false, or a number
    (an int where it is written whole). BadRequest where it is neither."""
    if text in _FLAGS:
        return _FLAGS[text]
    if _NUMBER.fullmatch(text) is None:
        raise BadRequest(f"{name}: {text!r} is neither a number nor true or false")
    whole = re.fullmatch(r"-?[0-9]+", text) is not None
    return int(text) if whole else float(text)


def checked_settings(viewer, given):
    """given (name to value) checked by the package as the viewer's steps
    take them; its ValueError or TypeError becomes BadRequest with the
    package's own words. Returns a new dict."""
    settings = dict(given)
    try:
        _native.check_settings(viewer, settings)
    except (TypeError, ValueError) as error:
        raise BadRequest(str(error)) from None
    return settings


def query_settings(viewer, arguments, reserved=()):
    """The settings of a query (name to a list of byte strings, as tornado
    gives them), every name but the reserved ones, checked."""
    given = {}
    for name, values in arguments.items():
        if name in reserved:
            continue
        if len(values) != 1:
            raise BadRequest(f"{name} is given {len(values)} times")
        given[name] = setting_value(name, values[0].decode("utf-8", "replace"))
    return checked_settings(viewer, given)
