"""The explorer: any step of a video, at any settings, in the browser.

viewer-explore runs `python3 -m corner_line_viewers.explore`: a tornado
server bound to 127.0.0.1 that works the steps the page asks for through the
package's Video object (steps.py), runs the plots' pass over the whole video
(plots.py), the corner viewer's count ahead (counting.py) and the export
button's runs (exports.py); server.py holds the
routes and the checks every request passes first, access.py the token and
the one-time codes, video_file.py the check that the video is still the
file opened, settings_text.py the settings a request gives, sliders.py
the span each setting's slider covers, bookmarks.py the bookmarks kept
under --out. The page is
the export's own (export/page/, from the package's module) drawn from this
server by page/live.js, with the explorer's parts on top (page/explore.js).
"""
