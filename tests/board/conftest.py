"""Board suites: every case gets a freshly prepared board (see README.md)."""
import hashlib
import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))


def on_board():
    try:
        return os.readlink("/proc/1/exe").endswith("/board-init") and os.path.exists("/board/out/board.env")
    except OSError:
        return False


def pytest_configure(config):
    config.addinivalue_line("markers", "bench: prints a figure; runs only when asked for (-m bench)")
    config.addinivalue_line("markers", "slow: a long case beside a short one that shows the same; runs only "
                            "when asked for (-m slow)")
    # The suites start the real updater: they run only inside the simulated board.
    if not on_board():
        pytest.exit("the board suites run only on the simulated board: scripts/board test", returncode=3)


def expected_seconds():
    """Expected wall time of each case: the table beside this file, then the last run's times."""
    times = {}
    for path in (os.path.join(os.path.dirname(__file__), "durations.txt"), os.environ.get("BOARD_DURATIONS", "")):
        try:
            with open(path) as f:
                for line in f:
                    seconds, _, nodeid = line.rstrip("\n").partition(" ")
                    if nodeid and not seconds.startswith("#"):
                        times[nodeid] = float(seconds)
        except (OSError, ValueError):
            pass
    return times


def pytest_collection_modifyitems(config, items):
    # Figures are no tests, and slow cases repeat what a short one shows: each runs only when its
    # mark is asked for (-m bench, -m slow).
    for mark in ("bench", "slow"):
        if mark not in (config.option.markexpr or ""):
            marked = [item for item in items if item.get_closest_marker(mark)]
            if marked:
                config.hook.pytest_deselected(items=marked)
                items[:] = [item for item in items if not item.get_closest_marker(mark)]
    # Several boards may share the suites: each takes the next case nobody has taken yet, the
    # longest first, so that the boards end together (see claim()).
    if os.environ.get("BOARD_QUEUE"):
        times = expected_seconds()
        items.sort(key=lambda item: -times.get(item.nodeid, DEFAULT_SECONDS))


DEFAULT_SECONDS = 8.0


def claim(item):
    """True when this board is the first to take the case (one directory per case in the queue
    that every board of the run shares; mkdir is atomic on the host's file system)."""
    queue = os.environ.get("BOARD_QUEUE")
    if not queue:
        return True
    name = hashlib.sha1(item.nodeid.encode()).hexdigest()
    try:
        os.mkdir(os.path.join(queue, name))
    except FileExistsError:
        return False
    return True


@pytest.hookimpl(tryfirst=True)
def pytest_runtest_protocol(item, nextitem):
    # a case another board has taken is neither run nor reported here; what the case before it
    # set up is torn down as far as the next case needs
    if not claim(item):
        item.session._setupstate.teardown_exact(nextitem)
        return True
    return None


_spent = {}


def pytest_runtest_logreport(report):
    _spent[report.nodeid] = _spent.get(report.nodeid, 0.0) + report.duration


def pytest_sessionfinish(session):
    # the times of this run, for the next run's order (scripts/board keeps them in the build tree)
    try:
        with open("/board/out/durations.txt", "w") as f:
            for nodeid, seconds in sorted(_spent.items()):
                f.write(f"{seconds:.1f} {nodeid}\n")
    except OSError:
        pass


@pytest.fixture
def board():
    from boardlib import Board

    b = Board()
    yield b
    b.stop_background()


@pytest.fixture
def servers():
    """The case's servers on the board's loopback (loopback.Servers): none runs and nothing is
    served at the start; the case's end stops them."""
    from loopback import Servers

    s = Servers()
    s.reset()
    yield s
    s.stop()
