"""Board suites: every case gets a freshly prepared board (see README.md)."""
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
    # The suites start the real updater: they run only inside the simulated board.
    if not on_board():
        pytest.exit("the board suites run only on the simulated board: scripts/board test", returncode=3)


def pytest_collection_modifyitems(config, items):
    # Several boards may share the suites: board k of n runs every n-th case from the k-th on.
    k, _, n = os.environ.get("BOARD_SHARD", "0/1").partition("/")
    k, n = int(k), int(n or 1)
    if n > 1:
        keep = [item for i, item in enumerate(items) if i % n == k]
        config.hook.pytest_deselected(items=[item for i, item in enumerate(items) if i % n != k])
        items[:] = keep


@pytest.fixture
def board():
    from boardlib import Board

    b = Board()
    yield b
    b.stop_background()
