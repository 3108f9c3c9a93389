"""The overall percentage file as a device's screen follows it through a whole update: it never
goes down, and the package's updater that a run starts never shows 100 before the run's last step."""
import functools
import threading

import e2e
from test_e2e_matrix import needs_full_update
from test_e2e_matrix import sample as sample_every

# a fleeting value must not slip between two looks
sample = functools.partial(sample_every, period=0.005)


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
