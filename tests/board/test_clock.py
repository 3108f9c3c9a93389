"""The board's clock beyond January 2038: the update log's lines carry the date of the clock,
on the 32-bit ARM board as on the x86-64 board."""
import ctypes
import os
import shutil
import subprocess
import time

from boardlib import DEVICE_ENV, UPDATE, Result

_libc = ctypes.CDLL(None, use_errno=True)
# the 64-bit clock calls of a 32-bit C library, the plain ones of a 64-bit one
_SUFFIX = "64" if ctypes.sizeof(ctypes.c_void_p) == 4 else ""
_gettime = getattr(_libc, "__clock_gettime64" if _SUFFIX else "clock_gettime")
_settime = getattr(_libc, "__clock_settime64" if _SUFFIX else "clock_settime")
CLOCK_REALTIME = 0


class Timespec64(ctypes.Structure):
    # 64-bit seconds; on a 32-bit library the nanoseconds are followed by padding to 16 bytes
    _fields_ = [("sec", ctypes.c_int64), ("nsec", ctypes.c_long)]


def clock_now():
    ts = Timespec64()
    assert _gettime(CLOCK_REALTIME, ctypes.byref(ts)) == 0, os.strerror(ctypes.get_errno())
    return ts.sec


def set_clock(seconds):
    ts = Timespec64(seconds, 0)
    assert _settime(CLOCK_REALTIME, ctypes.byref(ts)) == 0, os.strerror(ctypes.get_errno())


# What a run may touch; outside these the board's root is read only or left alone by a run.
TOUCHED = ("/tmp", "/var", "/run", "/dev", "/board/store", "/board/state", "/etc/update", "/.version",
           "/usr/bin/update", "/")


def give_back_times():
    """Files and folders touched while the clock stood past 2038 get the present time again: the
    board's 32-bit programs (Python among them) cannot even stat them otherwise (EOVERFLOW)."""
    for top in TOUCHED:
        paths = [top]
        if top != "/" and os.path.isdir(top) and not os.path.islink(top):
            for folder, dirs, files in os.walk(top):
                paths += [os.path.join(folder, n) for n in dirs + files]
        for path in paths:
            try:
                os.utime(path, follow_symlinks=False)
            except OSError:
                pass


RUN_DIR = "/tmp/update-run.clock"  # a run directory handed on, as a run's RAM copy gets it
RAM_COPY = f"{RUN_DIR}/memupdate"  # where the updater runs from, copied by itself otherwise


def run_at(seconds, *args):
    """Runs the updater from its place in RAM with the board's (never this machine's) clock at
    that time, and sets the clock back to where it would be before anything else looks at it: a
    32-bit Python, pytest among it, cannot read a clock past January 2038. The updater is put in
    RAM beforehand: the copy it would make itself is the board's 32-bit busybox's."""
    os.makedirs(RUN_DIR, mode=0o700, exist_ok=True)
    shutil.copy(UPDATE, RAM_COPY)
    os.chmod(RAM_COPY, 0o755)
    was, started = clock_now(), time.monotonic()
    set_clock(seconds)
    try:
        r = subprocess.run(["update", *args], executable=RAM_COPY, cwd="/",
                           env={**DEVICE_ENV, "TZ": "UTC0", "UPDATE_RUN_DIR": RUN_DIR},
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    finally:
        set_clock(was + int(time.monotonic() - started))
        give_back_times()
    return Result(r.returncode & 0xFF, r.stdout.decode(errors="replace"), r.stderr.decode(errors="replace"))


def test_log_lines_carry_the_date_of_a_clock_past_2038(board):
    board.prepare()
    # 2039-06-01 12:00:00 UTC; a request that logs and fails at once: no package in that folder
    r = run_at(2190542400, "-local", "/nonexistent", "uImage")
    log = board.log()
    assert log is not None, r
    first = log.splitlines()[0]
    assert first.startswith("2039-06-01 12:0"), f"{first}\n{r}"
