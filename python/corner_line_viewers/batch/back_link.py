"""The link from a sweep's export back to the batch's page: the export's
index.html, and nothing else of it, names the page in window.viewerSweep,
which its script shows as a link in the header. It is set by a line of
script of its own in the export's page, before the page's script, so that
the page asks for no file that may not be there; an export of its own has
no such line and shows no link."""

import json
import os
from urllib.parse import quote

from .drawing import PAGE_NAME, section_id
from .summary import write_whole

# The export page's own script, which the line goes before.
PAGE_SCRIPT = '<script src="page.js"></script>'
LINK_WORDS = "\u2190 back to the sweep"


def link_back(export: str, outdir: str, final: str) -> None:
    """The page of the export at export, to be moved to final (a folder of a
    video's under OUTDIR), linked to OUTDIR's page at the video's part.
    Relative, so that OUTDIR can be moved."""
    page = os.path.join(export, PAGE_NAME)
    with open(page, encoding="utf-8") as read:
        html = read.read()
    if PAGE_SCRIPT not in html:
        raise ValueError(f"{page}: no {PAGE_SCRIPT} to link back before")
    target = quote(os.fsencode(os.path.relpath(os.path.join(outdir, PAGE_NAME), final)), safe="/")
    video_folder = os.path.relpath(final, outdir).split(os.sep)[0]
    named = json.dumps({"href": f"{target}#{quote(section_id(video_folder))}", "text": LINK_WORDS})
    # The address is percent-encoded and the words fixed: nothing in them
    # can end the script early.
    line = f"<script>window.viewerSweep = {named};</script>\n"
    write_whole(export, export, PAGE_NAME, lambda out: out.write(html.replace(PAGE_SCRIPT, line + PAGE_SCRIPT, 1)))
