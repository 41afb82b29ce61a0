"""SIGINT and SIGTERM while a batch runs: the batch ends with what is done."""

import signal

STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM)


class Stopped(BaseException):
    """SIGINT or SIGTERM came: the batch ends with what is done."""

    def __init__(self, signal_number: int):
        super().__init__(signal_number)
        self.signal_number = signal_number


def ignore_stops() -> None:
    """From now on neither signal stops the batch: it is closing."""
    for s in STOP_SIGNALS:
        signal.signal(s, signal.SIG_IGN)


def stop_on_signals() -> None:
    """SIGINT and SIGTERM stop the batch where it is; a second one while it
    closes does not cut the closing short."""

    def stop(signal_number, _frame):
        ignore_stops()
        raise Stopped(signal_number)

    for s in STOP_SIGNALS:
        # A signal ignored when the batch started stays ignored, as the one
        # who started it asked.
        if signal.getsignal(s) != signal.SIG_IGN:
            signal.signal(s, stop)
