#!/usr/bin/python3
"""Cost of one complete update on the simulated board: a package of about 100 MiB (SIZE_MIB)
made with update-pkg (and one of 10 MiB beside it: SIZES="100 10"), fetched by TFTP from
127.0.0.1 and installed with "all -wait" (the reboot's own 9 s of delays are left out and
named beside the figures).

Printed: the wall time of each stage (from the first sight of its log line, polled every
20 ms, and from the percentage file), the whole run, the waits the updater prescribes itself,
the time of the device tools, the updater's own CPU time and its peak memory (VmHWM of each
updater process, sampled, beside the peak of the whole process tree from /usr/bin/time).

With SIGNED=1 each size is installed twice, unsigned and then signed on a board that trusts the
signing key (SIGNED=only: signed alone); the summary gives the signed run beside the unsigned one.

Runs on the simulated board only:  scripts/bench-update   (or scripts/board run python3 bench/update_board.py)
"""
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

    def scan_procs(self):
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                exe = os.readlink(f"/proc/{entry}/exe")
                if exe not in (e2e.UPDATER, "/tmp/memupdate", "/tmp/busybox"):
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
            applet = len(argv) > 1 and argv[1] in (b"flashcp", b"flash_eraseall")
            kind = "built-in flash tool" if applet else ("relaunched updater" if exe == "/tmp/busybox" else "updater")
            p = self.procs.setdefault(entry, {"kind": kind, "ticks": 0, "hwm": 0, "argv": argv})
            p["ticks"], p["hwm"] = max(p["ticks"], ticks), max(p["hwm"], hwm)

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
    boardctl.reset(boardctl.Config())
    t = time.monotonic()
    extra = ()
    shutil.rmtree(KEYS, ignore_errors=True)
    if signed:
        os.makedirs("/var/bench", exist_ok=True)
        subprocess.run([e2e.PKG_TOOL, "keygen", "-o", "/var/bench/bench"], check=True, stdout=subprocess.DEVNULL)
        os.makedirs(KEYS)
        shutil.copy("/var/bench/bench.pub", f"{KEYS}/bench.pub")
        extra = ("--sign-key", "/var/bench/bench.key")
    pkg = e2e.make_package("/var/bench/Program.bin", images=images(size_mib), extra=extra)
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
    # GNU time gives the whole tree's figures; the ARM board's root has none (its programs are this
    # machine's), and the run then goes without them.
    timer = ["/usr/bin/time", "-v"] if os.access("/usr/bin/time", os.X_OK) and not os.uname().machine.startswith("arm") else []
    timed = subprocess.run([*timer, e2e.UPDATER, "-tftp", "127.0.0.1", "all", "-wait"], cwd="/",
                           env=DEVICE_ENV, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, timeout=1800)
    total = time.monotonic() - t0
    sampler.stop.set()
    sampler.join()
    servers.stop()
    shutil.rmtree(KEYS, ignore_errors=True)
    tree = timed.stderr.decode(errors="replace")
    if timer:
        status = int(re.search(r"Exit status: (\d+)", tree).group(1))
        tree_rss = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", tree).group(1))
        tree_cpu = sum(float(x) for x in re.findall(r"(?:User|System) time \(seconds\): ([\d.]+)", tree))
    else:
        status, tree_rss, tree_cpu = timed.returncode, 0, 0.0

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
        k = by_kind.setdefault(p["kind"], {"n": 0, "cpu": 0.0, "hwm": 0})
        k["n"] += 1
        k["cpu"] += p["ticks"] / hz
        k["hwm"] = max(k["hwm"], p["hwm"])
    print("\nprocess                  count   CPU time   peak memory (VmHWM)")
    for kind in ("updater", "relaunched updater", "built-in flash tool"):
        k = by_kind.get(kind)
        if k:
            print(f"  {kind:22s} {k['n']:5d} {k['cpu']:8.2f} s {k['hwm'] / 1024:9.1f} MiB")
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
    print(f"updater's peak memory: {peak / 1024:.1f} MiB (largest process of the whole tree: "
          f"{tree_rss / 1024:.1f} MiB)")
    return status, total, own, peak


def main():
    figures = []
    kinds = {"0": [False], "1": [False, True], "only": [True]}.get(SIGNED, [False])
    for size in SIZES:
        for signed in kinds:
            print(f"\n======== package of about {size} MiB{', signed' if signed else ''}", flush=True)
            figures.append((size, signed, *measure(size, signed)))
    print("\n======== summary")
    unsigned = {}
    for size, signed, status, total, own, peak in figures:
        beside = ""
        if signed and size in unsigned:
            beside = f", {total / unsigned[size]:.3f} x the unsigned run"
        if not signed:
            unsigned[size] = total
        print(f"  {size:4d} MiB{' signed' if signed else ''}: exit {status}, whole run {total:6.1f} s{beside}, "
              f"updater CPU {own:5.2f} s, updater peak memory {peak / 1024:5.1f} MiB")
    return 0 if all(f[2] == 0 for f in figures) else 1


if __name__ == "__main__":
    sys.exit(main())
