#!/usr/bin/python3
"""The package of the fleet run (scripts/fleet), made on this machine with the built update-pkg:
kernel, program, web plug-in, OEM archive, boot logo, slave images (SIZE_MIB in all, in the
shares of a device's package) and the build's updater, as the board suites make theirs.

usage: BOARD_BUILD=BUILD-TREE fleet_package.py OUTPUT SIZE_MIB
"""
import os
import sys

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
os.environ.setdefault("BOARD_TOP", TOP)
sys.path.insert(0, os.path.join(TOP, "tests/board"))
import e2e  # noqa: E402


def images(size_mib):
    whole = size_mib * (1 << 20)
    page = e2e.PAGE + e2e.OOB
    return {
        "kernel": e2e.pattern("kernel", int(whole * 0.07)),
        "program": e2e.pattern("program", int(whole * 0.78) // page * page),
        "activex": e2e.pattern("activex", int(whole * 0.06) // page * page),
        "logo-non": e2e.default_images()["logo-non"],
        "custom": e2e.oem_archive(),
        "slave-kernel": e2e.pattern("slave-kernel", int(whole * 0.025)),
        "slave-program": e2e.pattern("slave-program", int(whole * 0.06)),
    }


def main(out, size_mib):
    parts = images(float(size_mib))
    with open(os.path.join(e2e.BUILD, "update"), "rb") as f:
        parts["updater"] = f.read()
    pkg = e2e.make_package(out, parts, updater=False)
    print(f"{pkg.path}: {os.path.getsize(pkg.path)} bytes")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip().splitlines()[-1])
    main(sys.argv[1], sys.argv[2])
