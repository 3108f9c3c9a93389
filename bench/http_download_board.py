#!/usr/bin/env python3
"""HTTP download of 200 MiB over the board's loopback (busybox httpd): curl -o beside the updater's
download (tools/fetch-drive, the same code as an update's "-mycloud" fetch). The updater pauses
1 ms after every chunk the library hands over; a second run under strace counts those pauses, so
that the floor is curl's time plus one millisecond per chunk actually received. A sleep of 1 ms
lasts longer on the virtual board than on the device, so the floor is also given with the
board's own cost of that pause (usleep(1000) at a timer slack of 1 ns, as the updater sleeps).
Printed: both times, the chunk count, both floors and the ratios updater / floor, and the
updater's time beyond curl -o per chunk. MIB=N changes the size; BOARD_BUILD=DIR takes another
build's fetch-drive.

Runs on the simulated board only:  scripts/board run python3 /board/top/bench/http_download_board.py
"""
import os
import re
import subprocess
import sys
import time

CTL = "/board/bin/board-ctl"
MIB = int(os.environ.get("MIB", "200"))
SERVE = "/tmp/bench_http"
TARGET = "/tmp/Program.bin"
STAT = "/tmp/download_stat.log"
DRIVE = os.path.join(os.environ.get("BOARD_BUILD", "/board/build"), "tools/fetch-drive/fetch-drive")
CLOUD = "5"


def timed(cmd):
    t0 = time.perf_counter()
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    t = time.perf_counter() - t0
    if r.returncode != 0 or (cmd[0] == DRIVE and "\nresult 0\n" not in r.stdout):
        sys.exit(f"http_download_board: failed ({r.returncode}): {' '.join(cmd)}\n{r.stdout[-2000:]}")
    return t


PAUSE_C = r"""
#include <stdio.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>
int main(void) {
    struct timespec a, b;
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    clock_gettime(CLOCK_MONOTONIC, &a);
    for (int i = 0; i < 2000; ++i) usleep(1000);
    clock_gettime(CLOCK_MONOTONIC, &b);
    printf("%f\n", ((b.tv_sec - a.tv_sec) * 1e3 + (b.tv_nsec - a.tv_nsec) / 1e6) / 2000);
    return 0;
}
"""


def pause_ms():
    """What usleep(1000) costs here, in ms, as the updater's download thread sleeps (a C loop built
    with the machine's compiler, which the board shares)."""
    with open("/tmp/bench_pause.c", "w") as f:
        f.write(PAUSE_C)
    subprocess.run(["cc", "-O2", "-o", "/tmp/bench_pause", "/tmp/bench_pause.c"], check=True)
    out = subprocess.run(["/tmp/bench_pause"], check=True, stdout=subprocess.PIPE, text=True).stdout
    for path in ("/tmp/bench_pause", "/tmp/bench_pause.c"):
        os.unlink(path)
    return float(out)


def clean():
    for path in (TARGET, STAT, "/tmp/curl.bin", "/tmp/update_rate.log"):
        if os.path.exists(path):
            os.unlink(path)


def main():
    if not os.path.exists(CTL):
        sys.exit("http_download_board: run this on the board (scripts/board run)")
    os.makedirs(SERVE, exist_ok=True)
    with open(f"{SERVE}/Program.bin", "wb") as f:
        for _ in range(MIB):
            f.write(os.urandom(1 << 20))
    server = subprocess.Popen(["busybox", "httpd", "-f", "-p", "127.0.0.1:8086", "-h", SERVE])
    try:
        time.sleep(0.5)
        url = "http://127.0.0.1:8086/Program.bin"
        drive = [DRIVE, CLOUD, "", "", "", TARGET, url]
        clean()
        curl_s = timed(["curl", "-s", "-o", "/tmp/curl.bin", url])
        clean()
        ours_s = timed(drive)
        clean()
        trace = "/tmp/bench_http.strace"
        timed(["strace", "-f", "-c", "-o", trace, "-e", "trace=nanosleep,clock_nanosleep"] + drive)
        with open(trace) as f:
            calls = sum(int(m.group(1)) for m in re.finditer(r"^\s*[\d.]+\s+[\d.]+\s+\d+\s+(\d+)\s+\S*\s*"
                                                              r"(?:clock_)?nanosleep$", f.read(), re.M))
        os.unlink(trace)
        clean()
    finally:
        server.terminate()
        server.wait()
        os.unlink(f"{SERVE}/Program.bin")
    pause = pause_ms()
    floor = curl_s + calls / 1000
    board_floor = curl_s + calls * pause / 1000
    print(f"HTTP download, {MIB} MiB: curl -o {curl_s:.2f} s, updater {ours_s:.2f} s, {calls} chunks")
    print(f"HTTP download, {MIB} MiB, against curl -o + 1 ms per chunk ({floor:.2f} s): "
          f"ratio {ours_s / floor:.2f}")
    print(f"HTTP download, {MIB} MiB, against curl -o + the board's {pause:.3f} ms per chunk "
          f"({board_floor:.2f} s): ratio {ours_s / board_floor:.2f}")
    print(f"HTTP download, {MIB} MiB: the updater's time beyond curl -o, per chunk: "
          f"{(ours_s - curl_s) * 1000 / max(calls, 1):.3f} ms (its pause and its own work)")


if __name__ == "__main__":
    main()
