"""What the batch page's parts share: text and links as the page writes
them, the id of a video's part, the colours of the combinations, and a
plot's frame in inline SVG (its size, its axes, the value axis's ticks)."""

import html
import os
from typing import Callable, List
from urllib.parse import quote

from .scales import Scale, tick_text

PAGE_NAME = "index.html"
# A plot, in SVG user units: its size and the room left for the axes.
WIDTH, HEIGHT = 720, 300
LEFT, RIGHT, TOP, BOTTOM = 56, 12, 12, 36
PLOT_W, PLOT_H = WIDTH - LEFT - RIGHT, HEIGHT - TOP - BOTTOM
# One colour a line (ColorBrewer's Set1 and Dark2, which tell lines apart);
# past these, the colours again, dashed.
PALETTE = ["#e41a1c", "#377eb8", "#4daf4a", "#984ea3", "#ff7f00", "#a65628", "#f781bf", "#1b9e77",
           "#d95f02", "#7570b3", "#e7298a", "#66a61e", "#e6ab02", "#666666"]
DASH = "6 3"


def text(value) -> str:
    """A value as the page shows it: a name that is not UTF-8 with its odd
    bytes replaced, every character escaped."""
    if isinstance(value, str):
        value = os.fsencode(value).decode("utf-8", errors="replace")
    return html.escape(str(value), quote=True)


def link(outdir: str, target: str) -> str:
    """The link from OUTDIR's page to target, relative, so that the whole
    OUTDIR can be moved, and made of the name's bytes as a URL carries them."""
    return quote(os.fsencode(os.path.relpath(target, outdir)), safe="/")


def export_link(outdir: str, folder: str, step: int = 0) -> str:
    """The link to the export at folder: its page (at step, where given)
    where it has one, else the folder."""
    target = os.path.join(folder, PAGE_NAME)
    if not os.path.isfile(target):
        return link(outdir, folder)
    return link(outdir, target) + (f"#step={step}" if step else "")


def section_id(video_folder: str) -> str:
    """The id of a video's part of the batch's page, from its folder's name
    under OUTDIR."""
    return "video-" + os.fsencode(video_folder).decode("utf-8", errors="replace")


def colour(index: int) -> str:
    return PALETTE[index % len(PALETTE)]


def stroke(index: int) -> str:
    dash = f' stroke-dasharray="{DASH}"' if index >= len(PALETTE) else ""
    return f'stroke="{colour(index)}"{dash}'


def y_of(scale: Scale) -> Callable[[float], float]:
    """Where a value is drawn up the plot."""
    return lambda value: TOP + PLOT_H * (1 - scale.position(value))


def frame(kind: str, scale: Scale, across: str, up: str, attributes: str = "") -> List[str]:
    """A plot's opening tag, its two axes, the value axis's ticks, and the
    axes' titles (across: under the plot; up: beside it). kind: the plot's
    class; the value axis's scale ("linear" or "log") in data-scale."""
    y = y_of(scale)
    parts = [f'<svg xmlns="http://www.w3.org/2000/svg" class="{kind}" width="{WIDTH}" height="{HEIGHT}" '
             f'viewBox="0 0 {WIDTH} {HEIGHT}" role="img" data-scale="{"log" if scale.log else "linear"}"{attributes}>',
             f'<line x1="{LEFT}" y1="{TOP + PLOT_H}" x2="{LEFT + PLOT_W}" y2="{TOP + PLOT_H}" stroke="#888"/>',
             f'<line x1="{LEFT}" y1="{TOP}" x2="{LEFT}" y2="{TOP + PLOT_H}" stroke="#888"/>']
    for value in scale.ticks():
        parts.append(f'<text class="tick" x="{LEFT - 6}" y="{y(value) + 4:.1f}" text-anchor="end">'
                     f'{tick_text(value)}</text>')
    parts.append(f'<text x="{LEFT + PLOT_W / 2}" y="{HEIGHT - 4}" text-anchor="middle">{text(across)}</text>')
    parts.append(f'<text x="12" y="{TOP + PLOT_H / 2}" text-anchor="middle" '
                 f'transform="rotate(-90 12 {TOP + PLOT_H / 2})">{text(up)}{" (log)" if scale.log else ""}</text>')
    return parts


def x_of(places: int) -> Callable[[int], float]:
    """Where place k (from 1) of places is drawn across: the first on the
    axis's start, the last on its end, the rest evenly between; one alone
    in the middle."""
    return lambda k: LEFT + (PLOT_W * (k - 1) / (places - 1) if places > 1 else PLOT_W / 2)
