"""The device's identity as the version printouts show it: board files, boot loader revision
and the installed version file, read by the real updater on the board."""
import pytest

from boardlib import Scenario, check

BOARD = "N7X16"
UBOOT = "U-Boot 2010.06-L7.3"


def block(pub="R1002P03L01", inn="R1002P03L01.0105", board=BOARD, uboot=UBOOT, build="2026-11-20 10:20:30"):
    return (f"Current version: {pub}\nInerversion: {inn}\nBoard type: {board}\n"
            f"Uboot version: {uboot}\nBuild date: {build}\n")


SCENARIOS = [
    Scenario("full block", ("-v",), status=0, out_exact=block(), no_log=True),
    Scenario("inner version only", ("-i",), status=0, out_exact="Inerversion: R1002P03L01.0105\n", no_log=True),
    Scenario("board type with newline", ("-v",), board=dict(board_type=b"ABC\n"), out_exact=block(board="ABC")),
    Scenario("board type without newline loses its last character", ("-v",), board=dict(board_type=b"ABC"),
             out_exact=block(board="AB")),
    Scenario("board type a lone newline", ("-v",), board=dict(board_type=b"\n"), out_exact=block(board="")),
    Scenario("board type only its first line", ("-v",), board=dict(board_type=b"ABC\nDEF\n"),
             out_exact=block(board="ABC")),
    Scenario("board type longer than its buffer is cut", ("-v",), board=dict(board_type=b"B" * 300 + b"\n"),
             out_exact=block(board="B" * 127)),
    Scenario("board type missing", ("-v",), board=dict(board_type=None), status=0,
             out_exact=block(board="Unknown")),
    Scenario("boot loader revision missing", ("-v",), board=dict(uboot_rev=None), out_exact=block(uboot="Unknown")),
    Scenario("version file: three keys", ("-v",),
             board=dict(version=b"PUB:X1\nINN:Y2\nBUILD:2016-05-31 23:59:59\n"),
             out_exact=block(pub="X1", inn="Y2", build="2016-05-31 23:59:59")),
    Scenario("version file: blank after the colon", ("-v",),
             board=dict(version=b"PUB: X1\nINN:\tY2\nBUILD: 2016-05-31 23:59:59\n"),
             out_exact=block(pub="X1", inn="Y2", build="2016-05-31 23:59:59")),
    Scenario("version file: repeated keys, the last wins", ("-v",),
             board=dict(version=b"PUB:A1\nINN:I1\nPUB:A2\nINN:\n"), out_exact=block(pub="A2", inn="I1", build=" ")),
    Scenario("version file: keys only at the start, case-sensitive", ("-v",),
             board=dict(version=b" PUB:X1\npub:X2\nINN:Y2\n"), out_exact=block(pub="Unknown", inn="Y2", build=" ")),
    Scenario("version file: build words longer than their buffers", ("-v",),
             board=dict(version=b"PUB:X1\nBUILD:2016-05-31-12 23:59:59.999\n"),
             out_exact=block(pub="X1", inn="Unknown", build="2016-05-31 23:59:59")),
    Scenario("version file: no line end at the end", ("-i",), board=dict(version=b"INN:Y2"),
             out_exact="Inerversion: Y2\n"),
    Scenario("version file missing", ("-v",), board=dict(version=None), status=0,
             out_exact="open version file error" + block(pub="Unknown", inn="Unknown", build=" "), no_log=True),
    Scenario("version file missing, inner version only", ("-i",), board=dict(version=None),
             out_exact="open version file errorInerversion: Unknown\n"),
]


@pytest.mark.parametrize("sc", SCENARIOS, ids=str)
def test_version_printout(board, sc):
    check(board, sc)
