"""Who may ask the explorer's routes: the token a request carries in its
X-Explore-Token header, and the one-time codes the browser it opens is
given instead of the token (see server.py for the whole contract)."""

import hmac
import secrets
import threading
import time

# How long a code given to the browser may be redeemed: a browser started
# cold takes a few seconds to load the page.
CODE_SECONDS = 120
# Bytes of randomness of a token, a code and an export's capability.
SECRET_BYTES = 32


def new_secret():
    """A random name no one can guess: URL-safe, 43 characters."""
    return secrets.token_urlsafe(SECRET_BYTES)


class Access:
    """The explorer's token, and the codes that are exchanged for it once."""

    def __init__(self):
        self.token = new_secret()
        self._lock = threading.Lock()
        self._codes = {}  # code -> when it goes stale, by time.monotonic()

    def refusal(self, given):
        """Why a request whose header value is given (None: no header) may
        not be answered, or None where it carries the token."""
        if not given:
            return "no token"
        if not hmac.compare_digest(given.encode("utf-8", "surrogateescape"), self.token.encode("ascii")):
            return "wrong token"
        return None

    def new_code(self):
        """A code that redeem() exchanges for the token once, within
        CODE_SECONDS: what the address given to the browser carries, so
        that the command line anyone may read holds nothing that lasts."""
        code = new_secret()
        with self._lock:
            self._codes[code] = time.monotonic() + CODE_SECONDS
        return code

    def redeem(self, code):
        """The token, for a code that was given out and is neither spent nor
        stale; else None. The code is spent either way: a code is tried
        once."""
        if not isinstance(code, str):
            return None
        with self._lock:
            stale_at = self._codes.pop(code, None)
        return self.token if stale_at is not None and time.monotonic() < stale_at else None
