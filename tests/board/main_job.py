#!/usr/bin/python3
"""The main job, on the board: a complete firmware update as the device meets it.

Builds a package with update-pkg (kernel, program, web plug-in, OEM archive, boot logo, slave
images, this build's updater), serves it from a TFTP server on 127.0.0.1, runs
"update -tftp 127.0.0.1 all" as the device would, draws a progress bar from
/tmp/update_rate.log the way another process of the device follows it, then shows the
partitions compared with the package, the log, the update record and the reboot request.
Ends with one success or failure line; the exit status is 0 only on success.

usage: main_job.py [PACKAGE]   (PACKAGE: serve this package instead of building one)
"""
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.environ.get("BOARD_TOP", "/nonexistent"), "board"))
import boardctl  # noqa: E402
import e2e  # noqa: E402
import loopback  # noqa: E402
from boardlib import DEVICE_ENV, LOG  # noqa: E402

WIDTH = 40
STAGES = {0: "download", 20: "relaunch of the package's updater", 60: "kernel written", 65: "program written",
          70: "program written", 80: "web plug-in written", 85: "boot loader step passed",
          90: "slave kernel written", 95: "slave program written", 99: "all components written",
          100: "update complete", 101: "update FAILED"}


def section(title):
    print(f"\n==== {title}", flush=True)


def bar(value):
    if value == 101:
        return "[" + "!" * WIDTH + "] failed"
    filled = WIDTH * min(value, 100) // 100
    return "[" + "#" * filled + "." * (WIDTH - filled) + f"] {value:3d} %"


def follow(proc, started):
    """Follows the percentage file as a device process would, until the updater ends.
    Prints one bar line per new value (the console may be a log, not a terminal)."""
    last = None
    seen = []
    reads = 0
    while True:
        reads += 1
        running = proc.poll() is None
        try:
            with open(e2e.RATE_FILE) as f:
                text = f.read().strip()
        except FileNotFoundError:
            text = ""
        if text.isdigit() and text != last:
            last = text
            value = int(text)
            seen.append(value)
            label = STAGES.get(value, "")
            print(f"  {time.time() - started:6.1f} s  {bar(value)}  {label}", flush=True)
        if not running:
            print(f"  ({reads} reads of the percentage file)", flush=True)
            return seen
        time.sleep(0.05)


def compare(pkg, rootfs):
    """Each written partition against its image in the package; True when all match."""
    ok = True
    for who in e2e.WORDS["all"]:
        mtd, _ = e2e.PARTS[who]
        want = e2e.flash_image(pkg.images[who], e2e.oob_form(who, rootfs)) if pkg.images else None
        entry = pkg.entry(who)
        if want is None and entry is not None:  # a given package: take the image out of it
            out = f"/tmp/main_job_{who}.img"
            subprocess.run([e2e.PKG_TOOL, "extract", pkg.path, who, "-o", out], check=True,
                           stdout=subprocess.DEVNULL)
            want = e2e.flash_image(open(out, "rb").read(), e2e.oob_form(who, rootfs))
        if want is None:
            print(f"  {who:14s} /dev/mtd{mtd:<3d} not in the package")
            continue
        got = e2e.read_mtd(mtd, len(want))
        rest_erased = e2e.read_mtd(mtd, e2e.ERASE, len(want) + (-len(want)) % e2e.ERASE) == b"\xff" * e2e.ERASE
        same = got == want
        ok = ok and same
        print(f"  {who:14s} /dev/mtd{mtd:<3d} {len(want):9d} bytes  "
              f"{'identical to the package' if same else 'DIFFERS from the package'}"
              f"{', rest erased' if rest_erased else ''}")
    for who in ("slave-uboot", "uboot", "config"):
        mtd, _ = e2e.PARTS[who]
        state = "erased (not requested)" if e2e.erased(mtd) else "NOT ERASED although not requested"
        ok = ok and e2e.erased(mtd)
        print(f"  {who:14s} /dev/mtd{mtd:<3d} {state}")
    stored = sorted(os.listdir(f"{boardctl.STORE}/flash_tool")) if os.path.isdir(f"{boardctl.STORE}/flash_tool") \
        else []
    print(f"  OEM resources  flash_tool stored {', '.join(stored) or 'nothing'}")
    manu = e2e.read(f"{boardctl.STORE}/loadtools/ManuInfo")
    if pkg.images and "custom" in pkg.images:
        good = manu == e2e.MANUINFO_STORED
        ok = ok and good and "bootlogo_non.gz" in stored and "res_compress.tar.gz" in stored
        print(f"  OEM ManuInfo   {'loaded with the board serial numbers and MAC address kept' if good else 'WRONG'}")
    return ok


def show_console(text):
    """The updater's console, with the erase tool's progress lines folded into one."""
    erasing = 0
    for line in text.splitlines():
        if line.startswith("Erasing "):
            erasing += 1
            continue
        if erasing:
            print(f"  ({erasing} erase progress lines)")
            erasing = 0
        print(line)


def main(argv):
    given = os.path.realpath(argv[1]) if len(argv) > 1 and argv[1] else ""
    boardctl.reset(boardctl.Config())
    rootfs = "yaffs2"

    section("The board")
    print(f"board type:    {open('/proc/board_type').readline().strip()}")
    print(f"boot loader:   {open('/proc/uboot_rev').readline().strip()}")
    print(f"root fs:       {open('/proc/cmdline').read().strip()}")
    print(f"installed:     {open('/.version').read().strip()}".replace("\n", " "))
    subprocess.run(["update", "-v"], executable=e2e.UPDATER, env=DEVICE_ENV, cwd="/")

    section("The package")
    servers = loopback.Servers()
    servers.reset()
    if given:
        pkg = e2e.Package(given, {}, {}, "", "")
        info = subprocess.run([e2e.PKG_TOOL, "info", "--json", given], stdout=subprocess.PIPE, check=True)
        import json

        pkg.info = json.loads(info.stdout)
        print(f"(the package given: {given})")
    else:
        pkg = e2e.make_package("/tmp/main_job/Program.bin")
    subprocess.run([e2e.PKG_TOOL, "info", pkg.path])
    servers.publish(pkg.path)
    servers.tftp()
    print(f"served by tftpd-hpa on 127.0.0.1 from {loopback.SERVE}")

    section("update -tftp 127.0.0.1 all   (progress as /tmp/update_rate.log shows it)")
    console = open("/tmp/main_job_console.txt", "wb")
    started = time.time()
    proc = subprocess.Popen(["update", "-tftp", "127.0.0.1", "all"], executable=e2e.UPDATER, cwd="/",
                            env=DEVICE_ENV, stdin=subprocess.DEVNULL, stdout=console, stderr=subprocess.STDOUT)
    try:
        seen = follow(proc, started)
        status = proc.wait(timeout=900)
    finally:
        servers.stop()
    elapsed = time.time() - started
    console.close()
    print(f"  updater ended after {elapsed:.1f} s with exit status {status}")

    section("Console of the updater")
    show_console(open("/tmp/main_job_console.txt", errors="replace").read())
    section("Partitions compared with the package")
    same = compare(pkg, rootfs)
    section(LOG)
    sys.stdout.write(open(LOG, errors="replace").read() if os.path.exists(LOG) else "(no update log)\n")
    section(e2e.RECORD)
    record = e2e.read(e2e.RECORD)
    sys.stdout.write(record.decode(errors="replace") if record else "(no update record)\n")
    section("Reboot request")
    signals = [line.split()[0] for line in (e2e.read(f"{boardctl.STORE}/init-signals") or b"").decode().splitlines()
               if line]
    rmc = e2e.read("/proc/rmc/test")
    print(f"  SIGTERM to process 1: {signals.count('SIGTERM')} time(s); /proc/rmc/test received {rmc!r}")
    print(f"  percentage file: {e2e.read(e2e.RATE_FILE)!r}, staged package left: {os.path.exists(e2e.STAGING)}")

    problems = []
    if status != 0:
        problems.append(f"exit status {status}")
    if not seen or seen[-1] != 100:
        problems.append(f"the percentage file ended at {seen[-1] if seen else 'nothing'}")
    if not same:
        problems.append("the partitions do not match the package")
    if not record or record.count(b"\n") != 3:
        problems.append("no complete update record")
    if signals.count("SIGTERM") == 0:
        problems.append("no reboot request")
    print()
    if problems:
        print(f"main job: UPDATE FAILED ({'; '.join(problems)})")
        return 1
    print(f"main job: UPDATE SUCCEEDED in {elapsed:.1f} s (partitions identical to the package, update record "
          f"written, reboot requested)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
