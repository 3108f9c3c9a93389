#!/usr/bin/env python3
"""One table of the performance figures, from the logs of the benches that scripts/bench runs:
  report.py DIR     reads DIR/package_bench.log, signature_bench.log, footprint.log, applets.log, http.log,
                    update.log
Each row: the figure, its peer or budget, the ratio and the goal it is held to. A part whose log is
missing or did not print its figure shows "not measured". Asserts nothing.
"""
import os
import re
import sys


def read(directory, name):
    try:
        with open(os.path.join(directory, name), errors="replace") as f:
            return f.read()
    except OSError:
        return ""


ROWS = []


def row(where, figure, ours, peer, ratio, goal):
    ROWS.append((where, figure, ours, peer, ratio, goal))


def missing(where, figure, goal):
    row(where, figure, "not measured", "", "", goal)


def main():
    d = sys.argv[1]
    pkg = read(d, "package_bench.log")
    m = re.search(r"read\(\) alone\s+([\d.]+) GB/s\n\s+UPDATE_CheckCrc \((\S+)\)\s+([\d.]+) GB/s", pkg)
    if m:
        row("host", f"package CRC check streamed ({m.group(2)})", f"{m.group(3)} GB/s", f"read() {m.group(1)} GB/s",
            f"{float(m.group(3)) / float(m.group(1)):.2f}", ">= 0.80")
    else:
        missing("host", "package CRC check streamed", ">= 0.80")
    m = re.search(r"peak resident set, 256 MiB package:\n\s+UPDATE_CheckCrc\s+(\d+) KiB peak", pkg)
    if m:
        row("host", "peak RSS, CRC check of a 256 MiB package", f"{m.group(1)} KiB", "budget 4096 KiB",
            f"{int(m.group(1)) / 4096:.2f}", "< 1.00")
    else:
        missing("host", "peak RSS, CRC check of a 256 MiB package", "< 1.00")

    sig = read(d, "signature_bench.log")
    found = False
    for m in re.finditer(r"^  +(\S.*?)\s+([\d.]+) ms  (\S+)\s+([\d.]+) ms  ratio\s+([\d.]+)  goal (.*)$", sig, re.M):
        found = True
        row("host", m.group(1), f"{m.group(2)} ms", f"{m.group(3)} {m.group(4)} ms", m.group(5), m.group(6))
    if not found:
        missing("host", "signed check, sign and verify --key", "<= 1.20")

    foot = read(d, "footprint.log")
    m = re.search(r"^update\s+(\d+) bytes\s+(\d+) KiB", foot, re.M)
    if m:
        row("host", "stripped armhf update (MinSizeRel)", f"{m.group(2)} KiB", "budget 300 KiB",
            f"{int(m.group(2)) / 300:.2f}", "< 1.00")
    else:
        missing("host", "stripped armhf update", "< 1.00")

    app = read(d, "applets.log")
    for tool, peer in (("flashcp", "flashcp"), ("erase", "flash_erase")):
        m = re.search(rf"program start, {tool}: built-in ([\d.]+) ms, mtd-utils ([\d.]+) ms", app)
        if m:
            row("board", f"start of update {'flashcp' if tool == 'flashcp' else 'flash_eraseall'} (usage)",
                f"{m.group(1)} ms", f"{peer} {m.group(2)} ms", f"{float(m.group(1)) / float(m.group(2)):.2f}",
                "<= 1.30" if tool == "flashcp" else "")
        else:
            missing("board", f"start of the {tool} applet", "<= 1.30")
        m = re.search(rf"peak RSS of the start, {tool}: built-in (\d+) KiB, mtd-utils (\d+) KiB", app)
        if m:
            row("board", f"peak RSS of that start", f"{m.group(1)} KiB", "budget 3072 KiB",
                f"{int(m.group(1)) / 3072:.2f}", "<= 1.00" if tool == "flashcp" else "")
            row("board", f"  the same beside mtd-utils", f"{m.group(1)} KiB", f"{peer} {m.group(2)} KiB",
                f"{int(m.group(1)) / int(m.group(2)):.2f}", "")
    found = False
    for m in re.finditer(r"^(\S.*?)\s+built-in\s+([\d.]+) ms\s+mtd-utils\s+([\d.]+) ms\s+ratio ([\d.]+)\s+"
                         r"work alone (-?[\d.]+)\s+\(best of \d+; starts ([\d.]+) / ([\d.]+) ms", app, re.M):
        found = True
        # The work alone: the best run less the best start of the same tool.
        ours = float(m.group(2)) - float(m.group(6))
        theirs = float(m.group(3)) - float(m.group(7))
        whole_chip = m.group(1).endswith("no bad block")
        row("board", f"{m.group(1)}, work alone (ratio {m.group(4)} with the starts)", f"{ours:.1f} ms",
            f"mtd-utils {theirs:.1f} ms" + (" (one request)" if whole_chip else ""), m.group(5),
            "" if whole_chip else "<= 1.00")
    if not found:
        missing("board", "erase and flashcp, work alone", "<= 1.00")

    http = read(d, "http.log")
    m = re.search(r"HTTP download, (\d+) MiB: curl -o ([\d.]+) s, updater ([\d.]+) s, (\d+) chunks", http)
    if m:
        for floor in re.finditer(r"against (curl -o \+ .*?per chunk) \(([\d.]+) s\): ratio ([\d.]+)", http):
            row("board", f"HTTP download of {m.group(1)} MiB ({m.group(4)} chunks)", f"{m.group(3)} s",
                f"{floor.group(1)} {floor.group(2)} s", floor.group(3), "<= 1.15")
    else:
        missing("board", "HTTP download of 200 MiB", "<= 1.15")

    upd = read(d, "update.log")
    m = re.search(r"whole run ([\d.]+) s = updater's own CPU ([\d.]+) s \+ built-in erase tool ([\d.]+) s \+ "
                  r"other device tools' CPU ([\d.]+) s .*?\+ waits and idle ([\d.]+) s", upd)
    if m:
        total = float(m.group(1))
        for label, value in (("updater's own CPU", m.group(2)), ("built-in erase tool", m.group(3)),
                             ("other device tools' CPU", m.group(4)), ("prescribed waits and idle", m.group(5))):
            row("board", f"100 MiB update: {label}", f"{value} s", f"whole run {total:.1f} s",
                f"{float(value) / total:.2f}", "")
        stages = upd[upd.find("stage"):].split("\n\n")[0].splitlines()[1:]
        for line in stages:
            s = re.match(r"\s+(.*?)\s+([\d.]+) s\s+([\d.]+) s$", line)
            if s:
                row("board", f"  stage: {s.group(1)}", f"{s.group(3)} s", f"whole run {total:.1f} s",
                    f"{float(s.group(3)) / total:.2f}", "")
    else:
        missing("board", "whole 100 MiB update by stage", "")
    for m in re.finditer(r"^\s+(\d+) MiB signed: exit \d+, whole run\s+([\d.]+) s, ([\d.]+) x the unsigned run, "
                         r".*?updater peak memory\s+([\d.]+) MiB", upd, re.M):
        row("board", f"{m.group(1)} MiB update, signed package, key on the board", f"{m.group(2)} s",
            "the same unsigned", m.group(3), "<= 1.03")
        row("board", f"  updater's peak memory in that run", f"{m.group(4)} MiB", "budget 4 MiB",
            f"{float(m.group(4)) / 4:.2f}", "")

    widths = [max(len(str(r[i])) for r in ROWS + [("where", "figure", "ours", "peer or budget", "ratio", "goal")])
              for i in range(6)]
    head = ("where", "figure", "ours", "peer or budget", "ratio", "goal")
    for r in [head] + ROWS:
        print("  ".join(str(c).ljust(w) for c, w in zip(r, widths)).rstrip())


if __name__ == "__main__":
    main()
