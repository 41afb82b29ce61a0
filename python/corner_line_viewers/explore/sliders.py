"""Each setting's slider in the explorer's panel: the span a person tunes
it over (narrower than its range where the range has no end or runs far
past any value that changes what is found), its unit, and where its scale
turns from even steps to logarithmic ones. The box beside a slider still
takes the whole range.

A slider is {"unit", "knee", "low", "high", "by", "from_step"}:
- unit: the least change the panel makes (a key's nudge, a slow drag's pixel);
- knee: None for even steps over the span; else the places are spread
  evenly over sign(v - o) ln(1 + |v - o| / knee), o being 0 where the span
  holds it and its low end else: about even within a knee of o, a few
  percent a place past it;
- low, high: the span, where it is the same for every value of the others;
- by: None, or {"settings": [names], "spans": {"V1,V2": [low, high]}}: the
  span for each value of those settings, by their values' texts joined;
- from_step: None, or the name in a step's "spans" (step_spans) of the span
  a step's findings give it: the line viewer's most votes, the frame's
  diagonal, the vote table's width that holds every line of the frame.
The page widens a span to hold the default, so that it stays reachable.
"""

import math

import numpy as np

from .. import _native

# The largest gray level of an 8-bit frame.
BRIGHTEST = 255
# The Canny apertures, and the Harris map's, whose spans are given.
CANNY_APERTURES = (3, 5, 7)
HARRIS_APERTURES = (1, 3, 5, 7)
# OpenCV's Canny works aperture 7's gradient at a 16th, each derivative
# rounded to a whole number (and its thresholds at a 16th): the size it
# compares may then be up to this much more than the gradient's own.
CANNY_SEVEN_ROUNDING = 16


def sobel_taps(aperture):
    """The Sobel x and y kernels of OpenCV's for an aperture (1: [-1 0 1]
    alone), as (x, y) pairs, one a tap: x derivative kernel = smoothing
    (binomial of aperture - 1) down the rows times derivative (binomial of
    aperture - 3 convolved with [-1 0 1]) across; y its transpose."""
    def binomial(n):
        kernel = np.array([1.0])
        for _ in range(n):
            kernel = np.convolve(kernel, [1.0, 1.0])
        return kernel
    if aperture == 1:
        kx = np.zeros((3, 3))
        kx[1] = [-1.0, 0.0, 1.0]
    else:
        kx = np.outer(binomial(aperture - 1), np.convolve(binomial(aperture - 3), [-1.0, 0.0, 1.0]))
    return np.stack([kx.ravel(), kx.T.ravel()], axis=1)


def largest_sobel_response(aperture, l2):
    """The largest size of the gradient (dx, dy) the Sobel kernels give a
    frame of gray levels 0 to 1 (multiply by BRIGHTEST for 8-bit ones):

        L1 (|dx| + |dy|): sum over the taps (x_i, y_i) of max(0, x_i + y_i),
          the frame bright where a tap adds to dx + dy and dark elsewhere
          (by symmetry the same for the other three signs); 6 for aperture 3;
        L2: max over directions u of sum over the taps of max(0, u . (x_i, y_i)),
          which is the largest |sum of the taps of a half-plane through 0|;
          the half-plane's taps change only where u is square to a tap, so
          one direction inside each arc between those gives them all;
          sqrt(20) = 4.47 for aperture 3 (u at atan(1/2) from an axis).

    A frame dark on one side of a straight edge and bright on the other
    reaches it (the edge across the direction found)."""
    taps = sobel_taps(aperture)
    taps = taps[np.any(taps != 0, axis=1)]
    if not l2:
        return float(np.maximum(0.0, taps.sum(axis=1)).sum())
    square = np.concatenate([np.arctan2(taps[:, 1], taps[:, 0]) + side for side in (math.pi / 2, -math.pi / 2)])
    ends = np.sort(square % (2 * math.pi))
    middles = (ends + np.append(ends[1:], ends[0] + 2 * math.pi)) / 2
    return max(float(np.linalg.norm(taps[taps @ [math.cos(t), math.sin(t)] > 0].sum(axis=0))) for t in middles)


def canny_threshold_top(aperture, l2):
    """The least Canny threshold that no gradient of an 8-bit frame can pass
    (Canny keeps a pixel whose gradient's size is above its threshold): a
    threshold past it finds no edge either."""
    top = math.ceil(BRIGHTEST * largest_sobel_response(aperture, l2))
    return top + (CANNY_SEVEN_ROUNDING if aperture == 7 else 0)


def harris_response_span(aperture):
    """Where the Harris map's response det(M) - k tr(M)^2 of an 8-bit frame
    lies for any block size and k from 0 to 1. OpenCV scales the gradients
    by 1 / (2^(aperture - 1) block 255), so each pixel's |gradient|^2 is at
    most (g / (2^(aperture - 1) block))^2 (g: largest_sobel_response, L2),
    and M's trace, a sum over block^2 pixels, at most t = (g / 2^(aperture - 1))^2.
    det(M) lies from 0 to tr(M)^2 / 4, so the response lies from -k t^2 to
    (1/4 - k) t^2: within -t^2 and t^2 / 4 (1.5625 and 0.39 for aperture 3)."""
    t = (largest_sobel_response(aperture, True) / 2 ** (aperture - 1)) ** 2
    return [-t * t, t * t / 4]


def _slider(unit, knee=None, low=None, high=None, by=None, from_step=None):
    return {"unit": unit, "knee": knee, "low": low, "high": high, "by": by, "from_step": from_step}


def _canny_spans():
    return {"settings": ["canny_aperture", "l2_gradient"],
            "spans": {f"{aperture},{'true' if l2 else 'false'}": [0, canny_threshold_top(aperture, l2)]
                      for aperture in CANNY_APERTURES for l2 in (False, True)}}


# Each setting with a slider, by viewer; low or high None: the range's own
# end. The knees: about where the viewer's own value lies, so that the
# values around it are a unit or two a pixel.
def _sliders():
    return {
        "sudrik": {
            "canny_low": _slider(1, knee=10, by=_canny_spans()),
            "canny_high": _slider(1, knee=10, by=_canny_spans()),
            # Above the step's most votes no cell makes a line.
            "vote_threshold": _slider(1, knee=100, from_step="most_votes"),
            "angles": _slider(1),
            # A table wider than the one that holds a frame's farthest vote
            # counts the same lines.
            "distances": _slider(1, knee=100, from_step="table_width"),
        },
        "pelmar": {
            # Below a thousandth of the strongest corner every corner is
            # kept, up to max_corners, on footage as on made scenes.
            "quality_level": _slider(0.001, knee=0.001, low=0.001),
            # Two corners of a frame are never further apart than its diagonal.
            "min_distance": _slider(1, knee=10, from_step="diagonal"),
            "block_size": _slider(1),
            "detector_k": _slider(0.001),
            "max_corners": _slider(1, knee=10),
            "harris_block_size": _slider(1),
            "harris_k": _slider(0.001),
            "harris_threshold": _slider(1e-6, knee=1e-6, by={
                "settings": ["harris_aperture"],
                "spans": {str(aperture): harris_response_span(aperture) for aperture in HARRIS_APERTURES}}),
            "patch_size": _slider(1),
            "match_tolerance": _slider(1, knee=1),
        },
    }


SLIDERS = _sliders()


def slider_of(viewer, name):
    """The setting's slider, or None for a setting that has none (a flag, a choice)."""
    return SLIDERS[viewer].get(name)


def step_spans(viewer, frame_size, most_votes=None):
    """The spans a step gives, by the from_step names of its viewer's
    sliders: the frame's diagonal (frame_size: width, height), the vote
    table's width that holds its farthest vote and its most votes."""
    facts = {"diagonal": math.ceil(math.hypot(*frame_size)), "most_votes": most_votes,
             "table_width": _native.distances_to_hold(*frame_size)}
    return {slider["from_step"]: [0, facts[slider["from_step"]]] for slider in SLIDERS[viewer].values()
            if slider["from_step"] is not None and facts[slider["from_step"]] is not None}
