"""The install plan on the board: a run plans every write and checks the whole plan before its first
erase, and once it has erased a partition it never reboots into it. Every partition the updater may
touch starts with a pattern; afterwards each one the case does not name still holds it, and the
reboot requests that process 1 got are counted."""
import dataclasses
import os
import re
import struct

import pytest

import e2e
from boardlib import read_text
from test_safety_writes import MTDS, PATTERN_LEN, fill_pattern

PKG_DIR = "/tmp/pkg"
LEFT = " is left without a whole image: no further erase, no reboot.\n"


def kernel_past_the_end(pkg):
    """The kernel's table entry runs one byte past the end of the file (the CRC does not cover the
    table)."""
    entry = pkg.entry("kernel")
    size = os.path.getsize(pkg.path)
    with open(pkg.path, "r+b") as f:
        f.seek(2052 + 144 * entry["index"] + 128)
        f.write(struct.pack("<I", size - entry["offset"] + 1))
    return entry["offset"], size - entry["offset"] + 1, size


@dataclasses.dataclass
class Refusal:
    name: str
    words: tuple
    message: object  # text, or fn(pkg) -> text after changing the package
    images: dict = None

    def __str__(self):
        return self.name


def entry_message(pkg):
    offset, length, size = kernel_past_the_end(pkg)
    return (f"package entry kernel.img (offset {offset}, length {length}) lies outside the package's data "
            f"({size} bytes), nothing written.\n")


REFUSALS = [
    Refusal("an entry past the end of the file", ("all",), entry_message),
    # On layout 7 "tvconfig" selects nothing: the request names no component the board can serve.
    Refusal("tvconfig on a layout without it", ("tvconfig",),
            "no component of the request is served by this board's layout, nothing written.\n"),
]


@e2e.needs_pkg_tool
@pytest.mark.parametrize("case", REFUSALS, ids=str)
def test_a_refused_plan_touches_nothing(board, case):
    """Refused before the first erase: every partition keeps its pattern, the run fails with its
    reason, and the failure tail is today's (a reboot is requested)."""
    board.prepare()
    pkg = e2e.make_package(f"{PKG_DIR}/Program.bin", images=case.images)
    message = case.message(pkg) if callable(case.message) else case.message
    patterns = fill_pattern(board)
    r = board.run("-local", PKG_DIR, *case.words, timeout=300)
    log = board.log() or ""
    what = f"{case}\n{r}\n{log}"
    assert r.status != 0, what
    assert message in r.out, what
    assert "Update success" not in r.out and "Begin write flash" not in log, what
    for mtd in MTDS:
        assert board.read_flash(mtd, 0, PATTERN_LEN) == patterns[mtd], f"/dev/mtd{mtd} changed\n{what}"
    assert board.reboot_requests().count("SIGTERM") == 3, what


@dataclasses.dataclass
class Stop:
    name: str
    words: tuple
    left: int  # the partition erased and not written whole
    untouched: tuple  # partitions after it in the plan: never erased

    def __str__(self):
        return self.name


STOPS = [
    # The package's updater writes: it stops, and the first run makes no reboot either.
    Stop("kernel of all, relaunched", ("all",), 4, (5, 6, 10, 11)),
    # A failed web plug-in write is a failure, not "update activex success!".
    Stop("web plug-in alone", ("activex",), 6, ()),
]


@e2e.needs_pkg_tool
@pytest.mark.parametrize("case", STOPS, ids=str)
def test_a_write_that_fails_for_good_stops_without_a_reboot(board, case):
    """Every attempt erases again before it writes; after the last one the run stops: no further
    erase, the failure (101 and the code) reported, the partition named, the package kept, and no
    reboot although the command line asks for one."""
    board.prepare()
    pkg = e2e.make_package(f"{PKG_DIR}/Program.bin")
    patterns = fill_pattern(board)
    board.fail_tool("nandwrite", 5)
    r = board.run("-local", PKG_DIR, *case.words, timeout=300)
    log = board.log() or ""
    what = f"{case}\n{r}\n{log}"
    assert r.status == 101, what
    assert f"/dev/mtd{case.left}{LEFT}" in log, what
    assert "NAND flash write final failed." in log and "success!" not in log, what
    # the first attempt's erase and one before each of the nine retries (the staged tool's, as logged)
    erases = re.findall(rf"\]/tmp/update-run\.[A-Za-z0-9]{{6}}/busybox flash_eraseall /dev/mtd{case.left}\n", log)
    assert len(erases) == 10, what
    for mtd in case.untouched:
        assert board.read_flash(mtd, 0, PATTERN_LEN) == patterns[mtd], f"/dev/mtd{mtd} changed\n{what}"
    assert read_text(e2e.RATE_FILE) == "101", what
    assert os.path.exists(pkg.path), what
    assert board.reboot_requests().count("SIGTERM") == 0, what
