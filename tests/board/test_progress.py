"""The overall percentage file as a device's screen follows it through a whole update: it never
goes down, and the package's updater that a run starts never shows 100 before the run's last step."""
import threading
import time

import e2e
from boardlib import read_text
from test_e2e_matrix import needs_full_update


def sample(stop, seen):
    """The distinct values of the percentage file, in order."""
    last = None
    while not stop.is_set():
        text = read_text(e2e.RATE_FILE)
        if text and text.isdigit() and text != last:
            seen.append(int(text))
            last = text
        time.sleep(0.005)


@needs_full_update
def test_package_updater_never_shows_100_before_the_run_ends(board):
    board.prepare()
    e2e.make_package("/tmp/pkg/Program.bin")  # with this build's updater, which the run starts
    stop, seen = threading.Event(), []
    t = threading.Thread(target=sample, args=(stop, seen))
    t.start()
    try:
        r = board.run("-local", "/tmp/pkg", "uImage", "-wait", timeout=300)
    finally:
        stop.set()
        t.join()
    assert r.status == 0, f"{r}\n{board.log()}"
    assert "Launch update cmd (" in r.out, r
    assert seen == sorted(seen) and seen.count(100) == 1 and seen[-1] == 100, seen
