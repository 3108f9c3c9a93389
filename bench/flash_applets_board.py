#!/usr/bin/env python3
"""Speed of the built-in flash tools beside mtd-utils' flashcp and flash_erase on the same
device and image, both showing their progress. Each pair runs alternately RUNS times
(default 7) and the best time of each is kept. Printed: both times, the ratio (built-in /
mtd-utils; below 1 is faster) and the ratio of the work alone, less each program's start
(its usage run: the multi-call updater loads the C++ runtime, mtd-utils does not), and the
peak resident set of each start (GNU time's %M, the kernel's maximum resident set of the
child; both sides carry the same small share of time itself). --starts measures the starts alone.

Runs on the simulated board only:  scripts/board run python3 bench/flash_applets_board.py
"""
import os
import subprocess
import sys
import time

RUNS = int(os.environ.get("RUNS", "7"))
CTL = "/board/bin/board-ctl"


def seconds(cmd, may_fail=False):
    t0 = time.perf_counter()
    r = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    t = time.perf_counter() - t0
    if r.returncode != 0 and not may_fail:
        sys.exit(f"flash_applets_board: failed ({r.returncode}): {' '.join(cmd)}")
    return t


def peak_kib(cmd):
    """Largest maximum resident set of three runs, in KiB (a forked Python would count its own)."""
    out = "/tmp/bench.rss"
    peak = 0
    for _ in range(3):
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", out] + cmd,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(out) as f:
            peak = max(peak, int(f.read().split()[-1]))
    os.unlink(out)
    return peak


def pair(ours, theirs, may_fail=False):
    a = b = float("inf")
    for _ in range(RUNS):
        a = min(a, seconds(ours, may_fail))
        b = min(b, seconds(theirs, may_fail))
    return a, b


STARTS = {
    "flashcp": (["/usr/bin/update", "flashcp", "-h"], ["/usr/sbin/flashcp", "-h"]),
    "erase": (["/usr/bin/update", "flash_eraseall"], ["/usr/sbin/flash_erase", "-h"]),
}


def main():
    if not os.path.exists(CTL):
        sys.exit("flash_applets_board: run this on the board (scripts/board run)")
    starts = {tool: pair(ours, theirs, may_fail=True) for tool, (ours, theirs) in STARTS.items()}
    for tool, (a, b) in starts.items():
        ours, theirs = (peak_kib(cmd) for cmd in STARTS[tool])
        print(f"program start, {tool}: built-in {a * 1000:.1f} ms, mtd-utils {b * 1000:.1f} ms, "
              f"ratio {a / b:.2f}")
        print(f"peak RSS of the start, {tool}: built-in {ours} KiB, mtd-utils {theirs} KiB, "
              f"ratio {ours / theirs:.2f}")
    if "--starts" in sys.argv[1:]:
        return

    def report(name, times):
        a, b = times
        start = starts["flashcp" if name.startswith("flashcp") else "erase"]
        work = (a - start[0]) / (b - start[1])
        print(f"{name:34} built-in {a * 1000:7.1f} ms  mtd-utils {b * 1000:7.1f} ms  "
              f"ratio {a / b:.2f}  work alone {work:.2f}")

    img = "/tmp/bench.img"
    subprocess.run([CTL, "reset", "--chip", "nor", "--nor-size-kib", "32768", "--nor-erase-kib", "64"], check=True)
    with open(img, "wb") as f:
        f.write(os.urandom(16 << 20))
    report("flashcp, NOR, 16 MiB", pair(["/usr/bin/update", "flashcp", img, "/dev/mtd0"],
                                        ["/usr/sbin/flashcp", "-v", img, "/dev/mtd0"]))
    report("erase NOR chip, 32 MiB", pair(["/usr/bin/update", "flash_eraseall", "/dev/mtd0"],
                                          ["/usr/sbin/flash_erase", "/dev/mtd0", "0", "0"]))

    subprocess.run([CTL, "reset"], check=True)
    report("erase NAND partition, 85 MiB", pair(["/usr/bin/update", "flash_eraseall", "/dev/mtd5"],
                                                ["/usr/sbin/flash_erase", "/dev/mtd5", "0", "0"]))
    with open(img, "wb") as f:
        f.write(os.urandom(8 << 20))
    report("flashcp, NAND, 8 MiB", pair(["/usr/bin/update", "flashcp", img, "/dev/mtd4"],
                                        ["/usr/sbin/flashcp", "-v", img, "/dev/mtd4"]))
    os.unlink(img)


if __name__ == "__main__":
    main()
