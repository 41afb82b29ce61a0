"""viewer-explore's token as Chromium carries it: the address the explorer
prints opened as a user opens it, then a page of another local server (on
another port of 127.0.0.1, the same site to the browser) that tries what
such a page can. Nothing of the token may reach it: no cookie, nothing in
its origin's storage, no answer from the explorer."""

import http.server
import json
import os
import re
import threading
import time
import urllib.request

import pytest

from conftest import scene
from explorer import Explorer, wait_for

TOKEN = re.compile(r"token=([A-Za-z0-9_-]{43})")
# What the other server's page tries, its results as JSON: a picture of the
# explorer's (its address after the "#") loaded as an image, with whatever
# the browser adds by itself (cookies included), and the token looked for in
# the page's own storage.
PROBE = """
<!DOCTYPE html><title>another server</title><script>
(async () => {
  const found = {};
  found.picture = await new Promise((done) => {
    const image = new Image();
    image.onload = () => done('loaded');
    image.onerror = () => done('refused');
    image.src = location.hash.slice(1);
  });
  found.storage = JSON.stringify({ ...sessionStorage }) + JSON.stringify({ ...localStorage }) + document.cookie;
  window.probed = JSON.stringify(found);
})();
</script>
"""


def a_picture(explorer, token):
    """The address of a picture of the explorer's first step, asked with the token."""
    request = urllib.request.Request(f"{explorer.origin}/api/step?step=1", headers={"X-Explore-Token": token})
    with urllib.request.urlopen(request, timeout=60) as answer:
        return explorer.origin + json.loads(answer.read())["pictures"]["video"][0]


@pytest.fixture
def other_server():
    """A local server of someone else's on another port: it serves PROBE and
    keeps every request's headers."""
    seen = []

    class Probe(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            seen.append(dict(self.headers))
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.end_headers()
            self.wfile.write(PROBE.encode())

        def log_message(self, *arguments):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Probe)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield f"http://127.0.0.1:{server.server_address[1]}", seen
    server.shutdown()
    thread.join()


def test_a_page_of_another_port_gets_nothing_of_the_token(browser, other_server, tmp_path):
    video = scene(tmp_path / "clip.mp4", 160, 120, 5)
    running = Explorer("sudrik", video, tmp_path)
    try:
        token = TOKEN.search(running.address).group(1)
        browser.get(running.address)  # as the user opens the line printed
        assert browser.execute_script("return document.readyState") == "complete"
        other, seen = other_server
        browser.get(f"{other}/#{a_picture(running, token)}")
        probed = json.loads(wait_for(browser, "return window.probed || null"))
        assert probed["picture"] == "refused", probed
        assert token not in probed["storage"], probed
        assert seen and not [headers for headers in seen if token in json.dumps(headers)], seen
        browser.get(running.origin + "/page/explore.css")
        assert not browser.get_cookies(), "the explorer set a cookie"
    finally:
        running.stop()


def test_the_address_the_desktop_is_given_opens_the_page_once(browser, tmp_path):
    """The browser the explorer starts is given a one-time code, not the
    token: that address opens the page, which takes the token for its tab;
    the same address again is refused, so a code read from ps is spent."""
    desktop, opened = tmp_path / "desktop", tmp_path / "opened.txt"
    desktop.mkdir()
    opener = desktop / "xdg-open"
    opener.write_text(f'#!/bin/sh\nprintf "%s\\n" "$1" >>"{opened}"\n')
    opener.chmod(0o755)
    env = dict(os.environ, PATH=f"{desktop}:{os.environ['PATH']}", DISPLAY=":99")
    env.pop("WAYLAND_DISPLAY", None)
    video = scene(tmp_path / "clip.mp4", 160, 120, 5)
    running = Explorer("sudrik", video, tmp_path, options=(), env=env)
    try:
        deadline = time.monotonic() + 30
        while not (opened.exists() and opened.read_text().endswith("\n")) and time.monotonic() < deadline:
            time.sleep(0.05)
        address = opened.read_text().strip()
        assert "#code=" in address and running.token not in address, address
        browser.get("about:blank")
        browser.get(address)
        assert wait_for(browser, "return window.explorePage && window.explorePage.shown !== null"), \
            "the page opened on the code never showed a step"
        held = browser.execute_script("return [location.hash, sessionStorage.getItem('explore-token')]")
        assert held == ["#step=1", running.token], "the code left in the address, or no token taken for the tab"
        browser.execute_script("sessionStorage.clear()")
        browser.get("about:blank")
        browser.get(address)
        spent = wait_for(browser, "const s = document.getElementById('status'); return s && s.textContent || null")
        assert spent and "first line" in spent, f"a code opened twice: {spent!r}"
        browser.get_log("browser")  # the second opening's refusal is expected
    finally:
        running.stop()
