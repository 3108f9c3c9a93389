#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0
"""Writes the board's initramfs (cpio "newc") without touching device nodes of this machine.

usage: mkinitramfs.py OUTPUT MODULES-DIR INIT-SCRIPT BUSYBOX TREE MODULE...
Each MODULE is a name as in modules.dep (for example 9p); it is packed with everything it
depends on, and /modules.order lists the files in the order they have to be loaded. The
directory TREE is packed as /tree (files, directories and symbolic links).
"""
import os
import stat
import sys


def module_order(base, wanted):
    deps = {}
    with open(f"{base}/modules.dep") as f:
        for line in f:
            path, _, rest = line.partition(":")
            deps[path] = rest.split()
    by_name = {os.path.basename(p).split(".ko")[0].replace("-", "_"): p for p in deps}
    order = []

    def add(path):
        if path in order:
            return
        # modules.dep lists a module's dependencies so that the last one loads first
        for dep in reversed(deps[path]):
            add(dep)
        order.append(path)

    for name in wanted:
        key = name.replace("-", "_")
        if key not in by_name:
            sys.exit(f"mkinitramfs: {base} has no module {name}")
        add(by_name[key])
    return base, order


class Cpio:
    def __init__(self, out):
        self.out = out
        self.ino = 1

    def entry(self, name, mode, data=b"", rdev=(0, 0)):
        name_b = name.encode() + b"\0"
        hdr = "070701" + "".join(
            f"{v:08x}"
            for v in (self.ino, mode, 0, 0, 1, 0, len(data), 0, 0, rdev[0], rdev[1], len(name_b), 0)
        )
        self.ino += 1
        self.out.write(hdr.encode() + name_b)
        self.out.write(b"\0" * ((4 - (110 + len(name_b)) % 4) % 4))
        self.out.write(data)
        self.out.write(b"\0" * ((4 - len(data) % 4) % 4))

    def directory(self, name):
        self.entry(name, stat.S_IFDIR | 0o755)

    def file(self, name, source, mode=0o755):
        with open(source, "rb") as f:
            self.entry(name, stat.S_IFREG | mode, f.read())

    def text(self, name, text, mode=0o644):
        self.entry(name, stat.S_IFREG | mode, text.encode())

    def symlink(self, name, target):
        self.entry(name, stat.S_IFLNK | 0o777, target.encode())

    def tree(self, name, source):
        self.directory(name)
        for entry in sorted(os.listdir(source)):
            path = os.path.join(source, entry)
            st = os.lstat(path)
            if stat.S_ISLNK(st.st_mode):
                self.symlink(f"{name}/{entry}", os.readlink(path))
            elif stat.S_ISDIR(st.st_mode):
                self.tree(f"{name}/{entry}", path)
            elif stat.S_ISREG(st.st_mode):
                self.file(f"{name}/{entry}", path, stat.S_IMODE(st.st_mode))

    def trailer(self):
        self.entry("TRAILER!!!", 0)


def main():
    if len(sys.argv) < 6:
        sys.exit(__doc__)
    output, modules, init_script, busybox, tree = sys.argv[1:6]
    base, order = module_order(modules, sys.argv[6:])
    tmp = output + ".part"
    with open(tmp, "wb") as out:
        c = Cpio(out)
        for d in ("bin", "dev", "proc", "sys", "lib", "lower", "upper", "new"):
            c.directory(d)
        c.entry("dev/console", stat.S_IFCHR | 0o600, rdev=(5, 1))
        c.entry("dev/null", stat.S_IFCHR | 0o666, rdev=(1, 3))
        c.file("init", init_script)
        c.file("bin/busybox", busybox)
        names = []
        for path in order:
            name = "lib/" + os.path.basename(path)
            c.file(name, f"{base}/{path}", 0o644)
            names.append(name)
        c.text("modules.order", "\n".join(names) + "\n")
        c.tree("tree", tree)
        c.trailer()
    os.replace(tmp, output)


if __name__ == "__main__":
    main()
