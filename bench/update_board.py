#!/usr/bin/python3
"""Cost of one complete update on the simulated board: a package of about 100 MiB (SIZE_MIB)
made with update-pkg (and one of 10 MiB beside it: SIZES="100 10"), fetched by TFTP from
127.0.0.1 and installed with "all -wait" (the reboot's own 9 s of delays are left out and
named beside the figures).

Printed: the wall time of each stage (from the first sight of its log line, polled every
20 ms, and from the percentage file), the whole run, the waits the updater prescribes itself,
the time of the device tools, the updater's own CPU time and its peak memory (VmHWM of each
updater process, sampled, beside the peak of the whole process tree from /usr/bin/time; its
largest sample split into its own memory and the pages of the files it maps), and
the updater's whole peak beside the package's size: the resident sets of all updater processes
alive at one time and its RAM copies in the run's directory ("/tmp/update-run.*/memupdate" and
"busybox"), at their largest sum.

On a board with a recorder's RAM (scripts/bench-update --mem 256) the package is made and served
from the board's share and the chip's pages lie there too, as a recorder's server and flash lie
outside its RAM.

With SIGNED=1 each size is installed twice, unsigned and then signed on a board that trusts the
signing key (SIGNED=only: signed alone); the summary gives the signed run beside the unsigned one.

Runs on the simulated board only:  scripts/bench-update   (or scripts/board run python3 bench/update_board.py)
"""
import glob
import os
import re
import shutil
import subprocess
import sys
import threading
import time

TOP = os.environ.get("BOARD_TOP", os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(TOP, "tests/board"))
import e2e  # noqa: E402
import loopback  # noqa: E402
from boardlib import DEVICE_ENV, LOG, boardctl  # noqa: E402

SIZES = [int(x) for x in os.environ.get("SIZES", "100 10").split()]  # package sizes in MiB
RUN_DIRS = "/tmp/update-run.*"  # the run's private directory, with its RAM copies
RAM_COPY_NAMES = ("memupdate", "busybox")


def mem_total():
    with open("/proc/meminfo") as f:
        return int(re.search(r"MemTotal:\s+(\d+) kB", f.read()).group(1)) << 10


SMALL = mem_total() < (512 << 20)  # a recorder's RAM: nothing of the bench's own in it
WORK = "/board/out/bench" if SMALL else "/var/bench"
SIGNED = os.environ.get("SIGNED", "0")  # "0" unsigned, "1" unsigned and signed, "only" signed
KEYS = "/etc/update/keys"
TICK = 0.02
# stages in the order the log shows them: (label, text of the log line that starts the stage)
MARKERS = [
    ("fetch by TFTP", "loading Program.bin...."),
    ("table, gate, CRC check", "done!"),
    ("updater extracted", "Read head crc"),
    ("relaunch, second run's gate and CRC", "Launch update cmd"),
    ("OEM archive, language, jffs2 threads", "rm oem"),
    ("kernel: erase and write", "update uImage......"),
    ("program: erase and write", "update program......"),
    ("web plug-in: erase and write", "update web oem activex & logo......"),
    ("slave kernel: erase and write", "update slave uImage......"),
    ("slave program: erase and write", "update slave program......"),
    ("both runs end", "done!"),
]


def images(size_mib):
    mib = 1 << 20
    scale = size_mib / 100
    page = e2e.PAGE + e2e.OOB
    return {
        "kernel": e2e.pattern("kernel", int(7 * mib * scale)),
        "program": e2e.pattern("program", int(78 * mib * scale) // page * page),
        "activex": e2e.pattern("activex", int(6 * mib * scale) // page * page),
        "logo-non": e2e.default_images()["logo-non"],
        "custom": e2e.oem_archive(),
        "slave-kernel": e2e.pattern("slave-kernel", int(2.5 * mib * scale)),
        "slave-program": e2e.pattern("slave-program", int(6 * mib * scale)),
    }


class Sampler(threading.Thread):
    """Polls the log, the percentage file and the updater's processes."""

    def __init__(self, t0):
        super().__init__(daemon=True)
        self.t0 = t0
        self.stop = threading.Event()
        self.marks = []  # (label, seconds)
        self.rates = []  # (value, seconds)
        self.procs = {}  # pid -> dict(kind, cpu ticks, hwm kib)
        self.whole = 0  # largest sum of the updater's resident sets and RAM copies, KiB
        self.whole_parts = ""

    def scan_procs(self):
        rss = {}  # pid -> VmRSS KiB of the updater processes alive now
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                exe = os.readlink(f"/proc/{entry}/exe")
                copy = os.path.basename(exe) if os.path.dirname(exe).startswith("/tmp/update-run.") else ""
                if exe != e2e.UPDATER and copy not in RAM_COPY_NAMES:
                    continue
                argv = open(f"/proc/{entry}/cmdline", "rb").read().split(b"\0")
                stat = open(f"/proc/{entry}/stat").read()
                status = open(f"/proc/{entry}/status").read()
            except OSError:
                continue
            fields = stat[stat.rindex(")") + 2:].split()
            parent = self.procs.get(fields[1])
            if parent is not None and parent["argv"] == argv:
                continue  # a fork of the updater on its way to run a command
            ticks = int(fields[11]) + int(fields[12])
            hwm = int(re.search(r"VmHWM:\s+(\d+)", status).group(1)) if "VmHWM" in status else 0
            rss[entry] = int(re.search(r"VmRSS:\s+(\d+)", status).group(1)) if "VmRSS" in status else 0
            applet = len(argv) > 1 and argv[1] in (b"flashcp", b"flash_eraseall")
            kind = "built-in flash tool" if applet else ("relaunched updater" if copy == "busybox" else "updater")
            p = self.procs.setdefault(entry, {"kind": kind, "ticks": 0, "hwm": 0, "argv": argv, "rss": 0,
                                              "split": (0, 0)})
            p["ticks"], p["hwm"] = max(p["ticks"], ticks), max(p["hwm"], hwm)
            if rss[entry] > p["rss"]:
                # its largest sample in two parts: its own memory, and the pages of the files it maps
                # (its program and libraries, clean pages that every process mapping them shares; a
                # program copied into tmpfs counts as shared memory)
                part = [int(m.group(1)) if m else 0 for m in
                        (re.search(rf"{key}:\s+(\d+)", status) for key in ("RssAnon", "RssFile", "RssShmem"))]
                p["rss"], p["split"] = rss[entry], (part[0], part[1] + part[2])
        copies = 0
        for path in [os.path.join(d, n) for d in glob.glob(RUN_DIRS) for n in RAM_COPY_NAMES]:
            try:
                if not os.path.islink(path):
                    copies += os.stat(path).st_blocks // 2
            except OSError:
                pass
        whole = sum(rss.values()) + copies
        if whole > self.whole:
            self.whole = whole
            self.whole_parts = (f"{len(rss)} updater process(es) {sum(rss.values()) / 1024:.1f} MiB + "
                                f"RAM copies {copies / 1024:.1f} MiB")

    def run(self):
        at = 0
        last_rate = None
        while not self.stop.is_set():
            now = time.monotonic() - self.t0
            log = e2e.read(LOG)
            text = log.decode(errors="replace") if log else ""
            while at < len(MARKERS):
                found = text.find(MARKERS[at][1], self.marks[-1][2] if self.marks else 0)
                if found < 0:
                    break
                self.marks.append((MARKERS[at][0], now, found + 1))
                at += 1
            rate = e2e.read(e2e.RATE_FILE)
            if rate and rate != last_rate and rate.isdigit():
                self.rates.append((int(rate), now))
                last_rate = rate
            self.scan_procs()
            time.sleep(TICK)


def measure(size_mib, signed=False):
    boardctl.reset(boardctl.Config(chip_file=SMALL))
    if SMALL:
        loopback.SERVE = os.path.join(WORK, "serve")
    t = time.monotonic()
    extra = ()
    shutil.rmtree(KEYS, ignore_errors=True)
    if signed:
        os.makedirs(WORK, exist_ok=True)
        subprocess.run([e2e.PKG_TOOL, "keygen", "--force", "-o", f"{WORK}/bench"], check=True,
                       stdout=subprocess.DEVNULL)
        os.makedirs(KEYS)
        shutil.copy(f"{WORK}/bench.pub", f"{KEYS}/bench.pub")
        extra = ("--sign-key", f"{WORK}/bench.key")
    pkg = e2e.make_package(f"{WORK}/Program.bin", images=images(size_mib), extra=extra)
    size = os.path.getsize(pkg.path)
    servers = loopback.Servers()
    servers.reset()
    servers.publish(pkg.path)
    os.unlink(pkg.path)
    del pkg  # the images need not stay in memory beside the package's copies
    servers.tftp()
    print(f"package: {size / (1 << 20):.1f} MiB{', signed' if signed else ''}, made in {time.monotonic() - t:.1f} s; "
          f"fetched by TFTP from 127.0.0.1, installed with 'all -wait'", flush=True)

    t0 = time.monotonic()
    sampler = Sampler(t0)
    sampler.start()
    # the run's own rusage, as /usr/bin/time takes it (which the ARM board's root lacks): wait4 of
    # the updater counts every process of the tree that was waited for
    # (started by posix_spawn, whose child shares this process's memory until it runs the updater: a
    # forked copy of this process would count as the tree's largest)
    os.chdir("/")
    quiet = [(os.POSIX_SPAWN_OPEN, fd, "/dev/null", os.O_RDWR, 0) for fd in (0, 1, 2)]
    pid = os.posix_spawn(e2e.UPDATER, [e2e.UPDATER, "-tftp", "127.0.0.1", "all", "-wait"], DEVICE_ENV,
                         file_actions=quiet)
    _, wait_status, usage = os.wait4(pid, 0)
    total = time.monotonic() - t0
    sampler.stop.set()
    sampler.join()
    servers.stop()
    shutil.rmtree(KEYS, ignore_errors=True)
    status = os.waitstatus_to_exitcode(wait_status) & 0xFF
    tree_rss = usage.ru_maxrss
    tree_cpu = usage.ru_utime + usage.ru_stime

    log = (e2e.read(LOG) or b"").decode(errors="replace")
    print(f"\nupdate exit status {status}; whole run {total:.1f} s\n")
    print(f"{'stage':40s} {'from':>9s} {'wall':>9s}")
    marks = sampler.marks + [("(end)", total, 0)]
    for (label, start, _), (_, end, _) in zip(marks, marks[1:]):
        print(f"  {label:38s} {start:7.2f} s {end - start:7.2f} s")
    print("\npercentage file: " + ", ".join(f"{v} at {s:.1f} s" for v, s in sampler.rates))

    hz = os.sysconf("SC_CLK_TCK")
    by_kind = {}
    for p in sampler.procs.values():
        k = by_kind.setdefault(p["kind"], {"n": 0, "cpu": 0.0, "hwm": 0, "rss": 0, "split": (0, 0)})
        k["n"] += 1
        k["cpu"] += p["ticks"] / hz
        k["hwm"] = max(k["hwm"], p["hwm"])
        if p["rss"] > k["rss"]:
            k["rss"], k["split"] = p["rss"], p["split"]
    print("\nprocess                  count   CPU time   peak memory (VmHWM)   largest sample: own + files' pages")
    for kind in ("updater", "relaunched updater", "built-in flash tool"):
        k = by_kind.get(kind)
        if k:
            own, files = k["split"]
            print(f"  {kind:22s} {k['n']:5d} {k['cpu']:8.2f} s {k['hwm'] / 1024:9.1f} MiB   "
                  f"{k['rss'] / 1024:9.1f} MiB: {own / 1024:.1f} + {files / 1024:.1f} MiB")
    own = sum(k["cpu"] for kind, k in by_kind.items() if kind != "built-in flash tool")
    applets = by_kind.get("built-in flash tool", {"cpu": 0.0})["cpu"]
    kill_waits = log.count("UPDATE_LoadUpdate")  # one recorder stop (1 s) per updater run
    polls = log.count("Begin to start watch!")  # each watch ends at its next 1 s poll
    print(f"\nwhole run {total:.1f} s = updater's own CPU {own:.2f} s + built-in erase tool {applets:.2f} s + "
          f"other device tools' CPU {tree_cpu - own - applets:.1f} s (tftp, nandwrite, unzip, tar, killall, ...) + "
          f"waits and idle {total - tree_cpu:.1f} s")
    print(f"prescribed waits: {kill_waits} x 1 s after stopping the recorder, up to {polls} x 1 s until a watch's "
          f"next poll, no retries in this run; a reboot would add 6 + 2 + 1 s (left out: -wait)")
    peak = max(k["hwm"] for kind, k in by_kind.items() if kind != "built-in flash tool")
    print(f"updater's peak memory: {peak / 1024:.1f} MiB (largest process of the whole tree, the board's tool "
          f"stand-ins and the files they map included: "
          f"{tree_rss / 1024:.1f} MiB)")
    print(f"updater's whole peak memory: {sampler.whole / 1024:.1f} MiB ({sampler.whole_parts}) beside the "
          f"package's {size / (1 << 20):.1f} MiB in /tmp; RAM of the board {mem_total() / (1 << 20):.0f} MiB")
    return status, total, own, peak, sampler.whole, size


def main():
    figures = []
    kinds = {"0": [False], "1": [False, True], "only": [True]}.get(SIGNED, [False])
    for size in SIZES:
        for signed in kinds:
            print(f"\n======== package of about {size} MiB{', signed' if signed else ''}", flush=True)
            figures.append((size, signed, *measure(size, signed)))
    print("\n======== summary")
    unsigned = {}
    for size, signed, status, total, own, peak, whole, pkg_size in figures:
        beside = ""
        if signed and size in unsigned:
            beside = f", {total / unsigned[size]:.3f} x the unsigned run"
        if not signed:
            unsigned[size] = total
        print(f"  {size:4d} MiB{' signed' if signed else ''}: exit {status}, whole run {total:6.1f} s{beside}, "
              f"updater CPU {own:5.2f} s, updater peak memory {peak / 1024:5.1f} MiB, all its processes and "
              f"RAM copies {whole / 1024:5.1f} MiB beside the package's {pkg_size / (1 << 20):5.1f} MiB")
    return 0 if all(f[2] == 0 for f in figures) else 1


if __name__ == "__main__":
    sys.exit(main())
