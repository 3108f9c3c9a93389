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


@pytest.fixture
def board():
    from boardlib import Board

    b = Board()
    yield b
    b.stop_background()
