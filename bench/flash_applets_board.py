#!/usr/bin/env python3
"""Speed of the built-in flash tools beside mtd-utils' flashcp and flash_erase on the same
device and image, both showing their progress. For each case the four commands (each tool's
work and each tool's start, its usage run) run in turn RUNS times (default 25), the order
rotated every round, so that a slow moment of the board falls on all four alike. Printed per
case: the best time of each tool (the board only ever adds delays), the ratio (built-in /
mtd-utils; below 1 is faster) and the ratio of the work alone (best work less best start: the
multi-call updater loads the C++ runtime, mtd-utils does not), then the starts, the same from
the medians and each tool's spread (the middle half of its runs, as a share of its median
work). First printed: the starts alone and the peak resident set of each start (GNU time's %M,
the kernel's maximum resident set of the child; both sides carry the same small share of time
itself). On a NAND device without bad blocks flash_erase erases the whole device with a single
request, which the built-in tool, block by block as it must be to skip bad blocks and show each
block, does not (the rows "no bad block": shown, not a goal); with a bad block flash_erase goes block
by block too, which the 1 GiB chip with block 0 bad compares.
--starts measures the starts alone; UPDATE=PATH runs the applets of another updater.

Runs on the simulated board only:  scripts/board run python3 bench/flash_applets_board.py
"""
import os
import subprocess
import sys
import time

RUNS = int(os.environ.get("RUNS", "25"))
# The updater whose applets run (another build's, to compare two of them on one board).
UPDATE = os.environ.get("UPDATE", "/usr/bin/update")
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


def series(cmds, may_fail=()):
    """Runs every command of cmds (name -> argv) RUNS times, one of each per round, the order
    rotated every round; returns name -> sorted times."""
    names = list(cmds)
    times = {name: [] for name in names}
    for i in range(RUNS):
        k = i % len(names)
        for name in names[k:] + names[:k]:
            times[name].append(seconds(cmds[name], name in may_fail))
    return {name: sorted(t) for name, t in times.items()}


def median(t):
    n = len(t)
    return t[n // 2] if n % 2 else (t[n // 2 - 1] + t[n // 2]) / 2


def quartiles(t):
    n = len(t)
    return t[n // 4], t[(3 * n) // 4]


def pair(ours, theirs, may_fail=False):
    """Best time of each of two commands over RUNS alternate runs."""
    t = series({"ours": ours, "theirs": theirs}, ("ours", "theirs") if may_fail else ())
    return t["ours"][0], t["theirs"][0]


STARTS = {
    "flashcp": ([UPDATE, "flashcp", "-h"], ["/usr/sbin/flashcp", "-h"]),
    "erase": ([UPDATE, "flash_eraseall"], ["/usr/sbin/flash_erase", "-h"]),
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

    def report(name, ours, theirs):
        tool = "flashcp" if name.startswith("flashcp") else "erase"
        start_ours, start_theirs = STARTS[tool]
        t = series({"ours": ours, "theirs": theirs, "ours start": start_ours, "theirs start": start_theirs},
                   may_fail=("ours start", "theirs start"))
        a, b = median(t["ours"]), median(t["theirs"])
        sa, sb = median(t["ours start"]), median(t["theirs start"])
        work = (a - sa) / (b - sb)
        work_min = (t["ours"][0] - t["ours start"][0]) / (t["theirs"][0] - t["theirs start"][0])

        def spread(side, start):
            lo, hi = quartiles(t[side])
            return (hi - lo) / max(median(t[side]) - start, 1e-9) * 100

        print(f"{name:34} built-in {t['ours'][0] * 1000:7.1f} ms  mtd-utils {t['theirs'][0] * 1000:7.1f} ms  "
              f"ratio {t['ours'][0] / t['theirs'][0]:.2f}  work alone {work_min:.2f}  (best of {RUNS}; starts "
              f"{t['ours start'][0] * 1000:.1f} / {t['theirs start'][0] * 1000:.1f} ms; medians "
              f"{a * 1000:.1f} / {b * 1000:.1f} ms, work alone {work:.2f}; spread of the work "
              f"{spread('ours', sa):.0f}% / {spread('theirs', sb):.0f}%)")

    img = "/tmp/bench.img"
    subprocess.run([CTL, "reset", "--chip", "nor", "--nor-size-kib", "32768", "--nor-erase-kib", "64"], check=True)
    with open(img, "wb") as f:
        f.write(os.urandom(16 << 20))
    report("flashcp, NOR, 16 MiB", *([UPDATE, "flashcp", img, "/dev/mtd0"],
                                        ["/usr/sbin/flashcp", "-v", img, "/dev/mtd0"]))
    report("erase NOR chip, 32 MiB", *([UPDATE, "flash_eraseall", "/dev/mtd0"],
                                          ["/usr/sbin/flash_erase", "/dev/mtd0", "0", "0"]))

    subprocess.run([CTL, "reset"], check=True)
    report("erase NAND partition, 85 MiB, no bad block", *([UPDATE, "flash_eraseall", "/dev/mtd5"],
                                                ["/usr/sbin/flash_erase", "/dev/mtd5", "0", "0"]))
    with open(img, "wb") as f:
        f.write(os.urandom(8 << 20))
    report("flashcp, NAND, 8 MiB", *([UPDATE, "flashcp", img, "/dev/mtd4"],
                                        ["/usr/sbin/flashcp", "-v", img, "/dev/mtd4"]))
    os.unlink(img)

    # A chip large enough for the erase to outweigh a start. flash_erase first asks for the whole
    # chip in one request and, when that fails on a bad block, erases block by block with the bad
    # block query and the progress line of each block, which is what the built-in tool always does.
    erase_big = ([UPDATE, "flash_eraseall", "/dev/mtd0"], ["/usr/sbin/flash_erase", "/dev/mtd0", "0", "0"])
    subprocess.run([CTL, "reset", "--nand-mib", "1024", "--no-partitions", "--rootfs", "none", "--bad", "0"],
                   check=True)
    report("erase NAND chip, 1 GiB, block 0 bad", *erase_big)
    subprocess.run([CTL, "reset", "--nand-mib", "1024", "--no-partitions", "--rootfs", "none"], check=True)
    report("erase NAND chip, 1 GiB, no bad block", *erase_big)
    subprocess.run([CTL, "reset"], check=True)


if __name__ == "__main__":
    main()
