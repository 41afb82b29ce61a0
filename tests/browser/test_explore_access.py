"""viewer-explore's token as Chromium carries it: the address the explorer
prints opened as a user opens it, then a page of another local server (on
another port of 127.0.0.1, the same site to the browser) that tries what
such a page can. Nothing of the token may reach it: no cookie, nothing in
its origin's storage, no answer from the explorer."""

import http.server
import json
import re
import threading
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
        return explorer.origin + json.loads(answer.read())["pictures"]["video"]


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
