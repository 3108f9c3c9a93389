#!/usr/bin/python3
"""One board of the fleet run (scripts/fleet): waits until the fleet's server answers, updates
the board from it as the device would ("update -tftp SERVER all", "update -ftp SERVER all ...",
"update -mycloud http://SERVER:8080/Program.bin all"), then compares its partitions with the
package. The lines that begin with "fleet-board:" are read by scripts/fleet.

usage: fleet_board.py tftp|ftp|http SERVER PACKAGE
Runs on the simulated board only (scripts/board --net TAP,ADDR run ...).
"""
import json
import os
import socket
import struct
import subprocess
import sys
import threading
import time

TOP = os.environ.get("BOARD_TOP", os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(TOP, "tests/board"))
import e2e  # noqa: E402
import main_job  # noqa: E402
from boardlib import DEVICE_ENV, LOG  # noqa: E402

HTTP_PORT = 8080
FTP_USER, FTP_PASSWORD = "anonymous", "fleet"
FETCH_TOOLS = ("tftp", "ftpget")
CONSOLE = "/tmp/fleet_console.txt"
SERVER_WAIT = 900  # seconds; the fleet's server starts once all boards are up


def say(text):
    print(f"fleet-board: {text}", flush=True)


def command(transport, server):
    if transport == "tftp":
        return ["-tftp", server, "all"]
    if transport == "ftp":
        return ["-ftp", server, "all", "-username", FTP_USER, "-password", FTP_PASSWORD]
    return ["-mycloud", f"http://{server}:{HTTP_PORT}/Program.bin", "all"]


def answers(transport, server):
    """True once the server takes a connection (TCP) or hands out its file "ready" (TFTP)."""
    if transport != "tftp":
        try:
            with socket.create_connection((server, HTTP_PORT if transport == "http" else 21), timeout=1):
                return True
        except OSError:
            return False
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.settimeout(1)
        s.sendto(struct.pack("!H", 1) + b"ready\0octet\0", (server, 69))
        try:
            data, peer = s.recvfrom(600)
        except OSError:
            return False
        if data[:2] == struct.pack("!H", 3):
            s.sendto(struct.pack("!HH", 4, struct.unpack("!H", data[2:4])[0]), peer)
            return True
        return False


class ToolCount(threading.Thread):
    """Counts the runs of the transfer tools (busybox tftp, ftpget) that the updater starts."""

    def __init__(self):
        super().__init__(daemon=True)
        self.seen = set()
        self.stop = threading.Event()

    def run(self):
        while not self.stop.is_set():
            for entry in os.listdir("/proc"):
                if entry.isdigit() and entry not in self.seen:
                    try:
                        with open(f"/proc/{entry}/comm") as f:
                            if f.read().strip() in FETCH_TOOLS:
                                self.seen.add(entry)
                    except OSError:
                        pass
            time.sleep(0.1)


def main(transport, server, package):
    addr = subprocess.run(["ip", "-o", "-4", "addr", "show", "eth0"], stdout=subprocess.PIPE, text=True).stdout
    say(f"ready, eth0 {addr.split()[3] if addr else 'without an address'}")
    waited = time.monotonic()
    while not answers(transport, server):
        if time.monotonic() - waited > SERVER_WAIT:
            say(f"no server answered within {SERVER_WAIT} s")
            return 1
        time.sleep(0.2)
    say(f"server answers after {time.monotonic() - waited:.1f} s")

    tools = ToolCount()
    tools.start()
    argv = command(transport, server)
    started = time.monotonic()
    with open(CONSOLE, "wb") as console:
        status = subprocess.run(["update", *argv], executable=e2e.UPDATER, cwd="/", env=DEVICE_ENV,
                                stdin=subprocess.DEVNULL, stdout=console, stderr=subprocess.STDOUT,
                                timeout=1500).returncode
    seconds = time.monotonic() - started
    tools.stop.set()
    say(f"update ended status={status} seconds={seconds:.1f}")

    print(f"\n==== update {' '.join(argv)}: its log's fetch lines", flush=True)
    text = open(LOG, errors="replace").read() if os.path.exists(LOG) else ""
    for line in text.splitlines():
        if any(w in line.lower() for w in ("load", "curl", "http", "done!", "fail", "resum")):
            print(line)
    print("\n==== partitions compared with the package", flush=True)
    pkg = e2e.Package(package, {}, {}, "", "")
    pkg.info = json.loads(subprocess.run([e2e.PKG_TOOL, "info", "--json", package], stdout=subprocess.PIPE,
                                         check=True).stdout)
    same = main_job.compare(pkg, "yaffs2")
    if status != 0 or not same:
        print("\n==== console of the updater")
        main_job.show_console(open(CONSOLE, errors="replace").read())
    say(f"RESULT status={status} seconds={seconds:.1f} tool_runs={len(tools.seen)} "
        f"partitions={'identical' if same else 'DIFFER'}")
    return 0 if status == 0 and same else 1


if __name__ == "__main__":
    if len(sys.argv) != 4 or sys.argv[1] not in ("tftp", "ftp", "http"):
        sys.exit(__doc__.strip().splitlines()[-2])
    sys.exit(main(*sys.argv[1:]))
