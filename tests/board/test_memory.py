"""A recorder's memory (scripts/board --mem 256; the ARM board stage): a download into /tmp, a
tmpfs in that RAM, takes no more than the memory the kernel can give less the device's reserve,
and memory pressure never ends a flash write halfway. The device's own processes are a hog that
holds all memory but what a case leaves; the chip's pages and the served packages lie on the
host's disk (the board's share), as a recorder's flash and its server lie outside its RAM."""
import os
import re
import subprocess
import sys
import time

import pytest

import e2e
import loopback
from boardlib import read_bytes

MIB = 1 << 20
SHARE = "/board/out/memory"  # on the host's disk, not in the board's RAM
PACKAGE_MIB = 12  # images of the package; the updater inside adds its own size (3 MiB on the ARM board)
FTP_USER, FTP_PASSWORD = "nvr", "mem pass"
# What the updater's own processes and the fetch tool take beside the package while it arrives: a
# package this much smaller than the room the device's processes leave fits, this much larger does not.
MARGIN = 8 * MIB
# what a fitting package is given beyond its size: besides the kernel's own moves, the run's staged
# flash tool (a copy of the updater in its directory) and the tools' memory take their share
FIT_MARGIN = 16 * MIB


def meminfo(key):
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1]) * 1024
    raise KeyError(key)


pytestmark = pytest.mark.skipif(meminfo("MemTotal") > 512 * MIB,
                                reason="needs a board with a recorder's RAM (scripts/board --mem 256)")


def reserve():
    """The build's UPDATE_MEMORY_RESERVE_MIB, in bytes."""
    try:
        with open(os.path.join(e2e.BUILD, "CMakeCache.txt")) as f:
            found = re.search(r"^UPDATE_MEMORY_RESERVE_MIB:\w+=(\d+)$", f.read(), re.M)
    except OSError:
        found = None
    return int(found.group(1) if found else 16) * MIB


# Holds memory as the device's own processes do: every page touched, so the kernel cannot hand it out.
HOG = r"""
import sys
held = []
print("ready", flush=True)
for line in sys.stdin:
    b = bytearray(int(line))
    b[::4096] = b"\1" * len(range(0, len(b), 4096))
    held.append(b)
    print("ok", flush=True)
"""


class Hog:
    def __init__(self):
        self.p = subprocess.Popen([sys.executable, "-c", HOG], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  start_new_session=True)
        assert self.p.stdout.readline() == b"ready\n"

    def grow(self, nbytes):
        if nbytes > 0:
            self.p.stdin.write(b"%d\n" % nbytes)
            self.p.stdin.flush()
            assert self.p.stdout.readline() == b"ok\n", "the hog could not take its memory"

    def leave(self, room):
        """Holds memory until a download into RAM has about room bytes beyond the reserve, after
        the updater's RAM copy; returns that room as the kernel then reports it."""
        copy = os.path.getsize(e2e.UPDATER)
        # in steps, each measured: the kernel's figure moves with what it reclaims meanwhile, so the
        # steps go on until the figure has stood near the room for a moment
        for _ in range(5):
            for _ in range(100):
                now = meminfo("MemAvailable") - reserve() - copy
                if now - room < MIB // 2:
                    break
                self.grow(min(now - room, 8 * MIB))
            time.sleep(0.5)
            if meminfo("MemAvailable") - reserve() - copy - room < MIB // 2:
                break
        return meminfo("MemAvailable") - reserve() - copy

    def alive(self):
        return self.p.poll() is None

    def stop(self):
        if self.alive():
            self.p.kill()
        self.p.wait()


def oom_lines():
    """The kernel's lines about out-of-memory kills since the board started."""
    out = subprocess.run(["dmesg"], stdout=subprocess.PIPE, check=True).stdout.decode(errors="replace")
    return [line for line in out.splitlines()
            if re.search(r"invoked oom-killer|Out of memory|oom-kill:|Killed process|deadlocked on memory", line)]


def images(size_mib):
    """The components of "all" in the proportions of a recorder's firmware, about size_mib in all."""
    mib = size_mib * MIB
    page = e2e.PAGE + e2e.OOB
    return {
        "kernel": e2e.pattern("kernel", mib * 7 // 100),
        "program": e2e.pattern("program", mib * 78 // 100 // page * page),
        "activex": e2e.pattern("activex", mib * 6 // 100 // page * page),
        "logo-non": e2e.default_images()["logo-non"],
        "custom": e2e.oem_archive(),
        "slave-kernel": e2e.pattern("slave-kernel", mib * 25 // 1000),
        "slave-program": e2e.pattern("slave-program", mib * 6 // 100),
    }


MARK = b"MEMORY-CASE-MARK" * 128  # one page at the start of the kernel and the program partitions


@pytest.fixture
def memory_board(board, servers, monkeypatch):
    """The board with its chip outside the RAM, the served folder on the share, a package there and a
    mark in the kernel and program partitions; yields (package, hog). The hog ends with the case."""
    board.prepare(chip_file=True)
    serve = os.path.join(SHARE, "serve")
    subprocess.run(["rm", "-rf", SHARE], check=True)
    os.makedirs(serve)
    monkeypatch.setattr(loopback, "SERVE", serve)
    pkg = e2e.make_package(os.path.join(serve, "Program.bin"), images=images(PACKAGE_MIB))
    pkg.images = None  # the case's memory is the hog's to set
    for who in ("kernel", "program"):
        mtd, _ = e2e.PARTS[who]
        subprocess.run(["/board/lib/mtd-utils/nandwrite", "-q", "-p", f"/dev/mtd{mtd}", "-"], input=MARK, check=True)
    hog = Hog()
    yield pkg, hog
    hog.stop()
    servers.stop()
    subprocess.run(["rm", "-rf", SHARE], check=False)


def transport(name, servers, pkg):
    """The update's command line for the transport; its server hands out the package."""
    if name == "tftp":
        servers.tftp()
        return ["-tftp", "127.0.0.1"]
    if name == "ftp":
        servers.ftp(FTP_USER, FTP_PASSWORD)
        return ["-ftp", "127.0.0.1", "-username", FTP_USER, "-password", FTP_PASSWORD]
    options = {"http": (), "http, no length": ("--no-length",)}[name]
    servers.http(8095, pkg.path, *options)
    return ["-mycloud", "http://127.0.0.1:8095/Program.bin"]


def test_largest_package_that_fits_the_memory_installs(board, servers, memory_board):
    pkg, hog = memory_board
    size = os.path.getsize(pkg.path)
    args = transport("tftp", servers, pkg)  # the server's memory is the device's, too
    room = hog.leave(size + FIT_MARGIN)
    assert size + FIT_MARGIN - MIB < room < size + FIT_MARGIN + MIB, (size, room)
    before = oom_lines()
    r = board.run(*args, "all", "-wait", timeout=600)
    log = board.log() or ""
    assert r.status == 0, f"{r}\n{log}"
    assert "update all success!" in log, log
    assert oom_lines() == before
    assert hog.alive()
    hog.stop()
    for who, data in images(PACKAGE_MIB).items():
        if who in e2e.WORDS["all"]:
            mtd, _ = e2e.PARTS[who]
            image = e2e.flash_image(data, e2e.oob_form(who, "yaffs2"))
            assert board.read_flash(mtd, 0, len(image)) == image, f"/dev/mtd{mtd} ({who}) differs"
    # every write ran out of the killer's reach, and so did the tools it started
    oom = (read_bytes("/board/store/calls/nandwrite.oom") or b"").split()
    assert oom and set(oom) == {b"-1000"}, oom


@pytest.mark.parametrize("name", ["tftp", "ftp", "http", "http, no length"])
def test_package_beyond_the_memory_is_refused_before_any_erase(board, servers, memory_board, name):
    pkg, hog = memory_board
    size = os.path.getsize(pkg.path)
    args = transport(name, servers, pkg)
    room = hog.leave(size - MARGIN)
    # the package cannot fit, whatever the kernel reclaimed meanwhile
    assert size - 2 * MARGIN < room < size - MIB, (size, room)
    before = oom_lines()
    r = board.run(*args, "all", "-wait", timeout=300)
    log = board.log() or ""
    what = f"{name}: {r}\n{log}"
    assert r.status != 0, what
    found = re.search(r"\]No room for the package /tmp/Program.bin: stopped after (\d+) bytes, \d+ bytes free, "
                      r"(\d+) bytes of memory available of which (\d+) stay with the device\n", log)
    assert found, what
    assert int(found.group(3)) == reserve(), what
    if name == "http":
        assert found.group(1) == "0", what  # the announced length alone refuses it
    # stopped as the memory ran out, short of the whole package: the room measured before the run may
    # grow while it runs (the kernel drops caches), so the stop is judged by what the updater saw then,
    # which is at most one look's worth of a loopback transfer below the reserve
    assert int(found.group(1)) < size, what
    assert int(found.group(2)) >= reserve() - MARGIN, what
    assert "please try again" not in log, what
    assert not os.path.exists(e2e.STAGING), what
    # nothing erased: no writer ran, the marks are where they were
    assert board.calls("nandwrite") == [], what
    assert "Begin write flash" not in log, what
    for who in ("kernel", "program"):
        mtd, _ = e2e.PARTS[who]
        assert board.read_flash(mtd, 0, len(MARK)) == MARK, f"/dev/mtd{mtd} ({who}) was erased\n{what}"
    # no process was ended by the kernel
    assert oom_lines() == before, what
    assert hog.alive(), what
