#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0
"""Prepares the simulated board for one case: flash chip, board files, file systems,
kernel command line, the recorder application. Runs only on the board.

As a program:  board-ctl reset [options]   (see --help)
               board-ctl status
As a module:   boardctl.reset(Config(...))
"""
import argparse
import ctypes
import dataclasses
import os
import shutil
import signal
import subprocess
import sys
import time

KMOD = os.environ.get("BOARD_KMOD", "")
STORE = "/board/store"
STATE = "/board/state"
NAND_ID = "0xec,0xf1,0x00,0x15"  # 128 MiB, 2 KiB pages, 128 KiB erase blocks
# Further NAND chips by size in MiB, same pages and erase blocks (nandsim keeps only written pages).
NAND_IDS = {128: NAND_ID, 1024: "0xec,0xd3,0x51,0x95"}
CHIP_SIZE = 0x8000000
CHIP_FILE = "/board/out/nand-chip"  # the chip's pages with Config(chip_file=True): on the host's disk
ERASE_SIZE = 0x20000

DEFAULT_VERSION = b"PUB:R1002P03L01\nINN:R1002P03L01.0105\nBUILD:2026-11-20 10:20:30\n"
DEFAULT_DEVCAP = (
    b'<?xml version="1.0" encoding="UTF-8"?>\n'
    b'<DeviceCap>\n  <ACustomCfg SupportLanguage="3,0,0,0"/>\n'
    b"  <CurLanguage>1</CurLanguage>\n</DeviceCap>\n"
)
DEFAULT_NVRAM = (
    b"DEVICE_SERIAL_NUMBER=DS0123456789\n"
    b"MAC_ADDRESS=00:11:22:33:44:55\n"
    b"BOARD_SERIAL_NUMBER=BS9876543210\n"
)
ROOTFS_CMDLINE = {
    "yaffs2": "console=ttyS0 root=/dev/mtdblock5 rootfstype=yaffs2 rw",
    "jffs2": "console=ttyS0 root=/dev/mtdblock5 rootfstype=jffs2 rw",
    "squashfs": "console=ttyS0 root=/dev/mtdblock5 rootfstype=squashfs ro",
    "none": "console=ttyS0 ubi.mtd=5 root=ubi0:rootfs rootfstype=ubifs rw",
}
# processes that survive a reset (servers a test started through the board helpers)
KEEP_MARK = b"BOARD_KEEP=1"


@dataclasses.dataclass
class Config:
    """One board configuration. A text given as None leaves that file out."""

    chip: str = "nand"  # "nand" (layout-7 chip), "nor" (mtdram presented as NOR) or "none"
    bad_blocks: tuple = ()  # NAND erase-block numbers of the whole chip marked bad
    weak_blocks: tuple = ()  # NAND erase-block numbers of the whole chip whose every erase fails (EIO)
    fresh_chip: bool = False  # load the chip driver anew even when the last case's chip would do
    partitions: bool = True  # mtd1..mtd11 of the flash map on top of mtd0
    nand_mib: int = 128  # size of the NAND chip, a key of NAND_IDS (the flash map needs 128)
    chip_file: bool = False  # the NAND chip's pages in a file of the board's share, not in its RAM
    nor_size_kib: int = 8192
    nor_erase_kib: int = 64
    ubi_mtd: int = -1  # attach this partition to UBI (ubi0) with one volume ubi0_0
    ubi_volume_kib: int = 0  # size of ubi0_0; 0 = all the space there is
    rootfs: str = "yaffs2"  # yaffs2, jffs2, squashfs, none; or a whole command line
    version: bytes = DEFAULT_VERSION  # /.version
    board_type: bytes = b"N7X16\n"  # /proc/board_type
    uboot_rev: bytes = b"U-Boot 2010.06-L7.3\n"  # /proc/uboot_rev
    nvram: bytes = DEFAULT_NVRAM  # /proc/nvram
    rmc: bool = True  # /proc/rmc/test exists
    hal_nvram: bool = True  # /dev/hal_nvram exists
    nvram_fail: int = 0  # errno that every nvram request fails with
    devcap: bytes = DEFAULT_DEVCAP  # /var/devcap/devcap.xml
    var_log: bool = True  # /var/log exists (a tmpfs)
    tmp_size_kib: int = 0  # size of the /tmp tmpfs; 0 = the default (half the RAM)
    apps: bool = True  # the recorder application (daemon, core) runs


def run(*cmd, check=True):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if check and r.returncode != 0:
        text = r.stdout.decode(errors="replace").strip()
        raise RuntimeError(f"board: {' '.join(cmd)} failed ({r.returncode}): {text}")
    return r


# Mounts and modules go through the system calls themselves: every program started on the
# board costs far more than the work it does.
_libc = ctypes.CDLL(None, use_errno=True)
# system call numbers of the x86-64 board and of the ARM board (EABI)
_SYS_FINIT_MODULE, _SYS_DELETE_MODULE = {"armv7l": (379, 129)}.get(os.uname().machine, (313, 176))
MS_BIND = 4096
MNT_DETACH = 2


def _check(result, what):
    if result != 0:
        err = ctypes.get_errno()
        raise OSError(err, f"board: {what}: {os.strerror(err)}")


def mount(source, target, fstype, flags=0, data=""):
    _check(_libc.mount(source.encode(), target.encode(), fstype.encode() if fstype else None,
                       ctypes.c_ulong(flags), data.encode() if data else None), f"mount {target}")


def mounts():
    with open("/proc/self/mounts") as f:
        return [line.split() for line in f]


def umount_tree(path):
    points = [m[1].replace("\\040", " ") for m in mounts()]
    for m in sorted((p for p in points if p == path or p.startswith(path + "/")), key=len, reverse=True):
        _libc.umount2(m.encode(), MNT_DETACH)


def loaded_modules():
    with open("/proc/modules") as f:
        return {line.split()[0] for line in f}


def _module_index():
    base = f"/lib/modules/{os.uname().release}"
    index = {}
    with open(f"{base}/modules.dep") as f:
        for line in f:
            path, _, rest = line.partition(":")
            name = os.path.basename(path).split(".ko")[0].replace("-", "_")
            index[name] = (f"{base}/{path}", [f"{base}/{d}" for d in rest.split()])
    return index


_modules = None


def insmod(path, *params):
    fd = os.open(path, os.O_RDONLY | os.O_CLOEXEC)
    try:
        r = _libc.syscall(_SYS_FINIT_MODULE, fd, " ".join(params).encode(), 0)
    finally:
        os.close(fd)
    _check(r, f"insmod {os.path.basename(path)} {' '.join(params)}")


def modprobe(name, *params):
    global _modules
    _modules = _modules or _module_index()
    path, deps = _modules[name]
    loaded = loaded_modules()
    for dep in reversed(deps):
        dep_name = os.path.basename(dep).split(".ko")[0].replace("-", "_")
        if dep_name not in loaded:
            insmod(dep)
            loaded.add(dep_name)
    if name not in loaded:
        insmod(path, *params)


def rmmod(name):
    _check(_libc.syscall(_SYS_DELETE_MODULE, name.encode(), os.O_NONBLOCK), f"rmmod {name}")


def write(path, data, mode=0o644):
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)


def protected_pids():
    keep = {1, os.getpid()}
    pid = os.getpid()
    while pid > 1:
        try:
            with open(f"/proc/{pid}/stat") as f:
                pid = int(f.read().rsplit(")", 1)[1].split()[1])
        except OSError:
            break
        keep.add(pid)
    return keep


def user_processes():
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        pid = int(name)
        try:
            os.readlink(f"/proc/{pid}/exe")
        except OSError:
            continue  # kernel thread or already gone
        yield pid


def stop_processes():
    """Ends every process a previous case left behind."""
    keep = protected_pids()
    victims = []
    for pid in user_processes():
        if pid in keep:
            continue
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                if KEEP_MARK in f.read().split(b"\0"):
                    continue
            os.kill(pid, signal.SIGKILL)
            victims.append(pid)
        except OSError:
            pass
    deadline = time.monotonic() + 10
    for pid in victims:
        while os.path.exists(f"/proc/{pid}") and time.monotonic() < deadline:
            try:
                if os.waitpid(pid, os.WNOHANG)[0] == pid:
                    break
            except ChildProcessError:
                pass
            time.sleep(0.01)


MEMGETBADBLOCK = 0x40084D0B
MEMERASE = 0x40084D02


def flash_key(cfg):
    return repr((cfg.chip, sorted(set(cfg.bad_blocks)), cfg.partitions, cfg.nor_size_kib, cfg.nor_erase_kib,
                 sorted(set(cfg.weak_blocks)), cfg.nand_mib, cfg.chip_file))


def erase_chip():
    """Erases every good block of the whole chip: the chip is then as freshly loaded."""
    import fcntl
    import struct

    size = int(read_sys("/sys/class/mtd/mtd0/size"))
    block = int(read_sys("/sys/class/mtd/mtd0/erasesize"))
    fd = os.open("/dev/mtd0", os.O_RDWR | os.O_CLOEXEC)
    try:
        for offset in range(0, size, block):
            if _is_bad(fd, offset):
                continue
            fcntl.ioctl(fd, MEMERASE, struct.pack("II", offset, block))
    finally:
        os.close(fd)


def _is_bad(fd, offset):
    arg = ctypes.c_longlong(offset)
    r = _libc.ioctl(fd, ctypes.c_ulong(MEMGETBADBLOCK), ctypes.byref(arg))
    if r < 0:
        raise OSError(ctypes.get_errno(), "MEMGETBADBLOCK")
    return r > 0


def read_sys(path):
    with open(path) as f:
        return f.read().strip()


def reuse_flash(cfg):
    """The chip of the previous case serves again, erased, when nothing about it differs:
    same chip and bad blocks, no UBI before or now, no block that went bad meanwhile."""
    try:
        with open(f"{STATE}/flash-key") as f:
            last = f.read()
    except OSError:
        return False
    if cfg.fresh_chip or cfg.weak_blocks or cfg.ubi_mtd >= 0 or cfg.chip == "none" or last != flash_key(cfg):
        return False
    mods = loaded_modules()
    if "ubi" in mods or ("nandsim" if cfg.chip == "nand" else nor_driver()) not in mods:
        return False
    try:
        if int(read_sys("/sys/class/mtd/mtd0/bad_blocks")) != len(set(cfg.bad_blocks)):
            return False
        erase_chip()
    except OSError:
        return False
    return True


def umount_flash_users():
    for dev, point, fstype, *_ in mounts():
        if dev.startswith(("/dev/mtdblock", "/dev/ubi", "ubi")) or fstype in ("jffs2", "ubifs", "yaffs2"):
            _libc.umount2(point.encode(), MNT_DETACH)


def unload_flash():
    try:
        os.remove(f"{STATE}/flash-key")
    except FileNotFoundError:
        pass
    mods = loaded_modules()
    for mod in ("ubi", "board_parts", "nandsim", "mtdram"):
        if mod in mods:
            rmmod(mod)


def nor_driver():
    """The module that holds the NOR chip: mtdram, or the board's own RAM chip in board_parts
    where the kernel has no mtdram (the ARM board)."""
    global _modules
    _modules = _modules or _module_index()
    return "mtdram" if "mtdram" in _modules else "board_parts"


def load_flash(cfg):
    if cfg.chip == "none":
        return
    if cfg.ubi_mtd < 0:
        write(f"{STATE}/flash-key", flash_key(cfg).encode())
    if cfg.chip == "nand":
        args = [f"id_bytes={NAND_IDS[cfg.nand_mib]}"]
        if cfg.bad_blocks:
            args.append("badblocks=" + ",".join(str(b) for b in cfg.bad_blocks))
        if cfg.weak_blocks:
            # no erase cycle left: the first erase already fails
            args.append("weakblocks=" + ",".join(f"{b}:0" for b in cfg.weak_blocks))
        if cfg.chip_file:
            # a board with a recorder's RAM keeps its flash where the recorder does: outside the RAM
            if os.path.exists(CHIP_FILE):
                os.unlink(CHIP_FILE)
            args.append(f"cache_file={CHIP_FILE}")
        modprobe("nandsim", *args)
        size = cfg.nand_mib << 20
    elif cfg.chip == "nor":
        if nor_driver() == "mtdram":
            modprobe("mtdram", f"total_size={cfg.nor_size_kib}", f"erase_size={cfg.nor_erase_kib}")
        size = cfg.nor_size_kib * 1024
    else:
        raise ValueError(f"unknown chip {cfg.chip!r}")
    with_parts = cfg.partitions and (size >= CHIP_SIZE if cfg.chip == "nor" else size == CHIP_SIZE)
    if cfg.chip == "nor" and nor_driver() == "board_parts":
        insmod(f"{KMOD}/board_parts.ko", f"nor_kib={cfg.nor_size_kib}", f"nor_erase_kib={cfg.nor_erase_kib}",
               f"partitions={int(with_parts)}")
    elif cfg.chip == "nor":
        insmod(f"{KMOD}/board_parts.ko", "master=0", "as_nor=1", f"partitions={int(with_parts)}")
    elif with_parts:
        insmod(f"{KMOD}/board_parts.ko", "master=0")
    if cfg.ubi_mtd >= 0:
        modprobe("ubi")
        run("ubiattach", "-p", f"/dev/mtd{cfg.ubi_mtd}", "-d", "0")
        vol = ["-m"] if cfg.ubi_volume_kib == 0 else ["-s", f"{cfg.ubi_volume_kib}KiB"]
        run("ubimkvol", "/dev/ubi0", "-N", "vol0", *vol)


def load_board_files(cfg):
    if "board_support" in loaded_modules():
        rmmod("board_support")
    hide = [name for name, value in (("board_type", cfg.board_type), ("uboot_rev", cfg.uboot_rev),
                                     ("nvram", cfg.nvram), ("rmc", cfg.rmc), ("hal_nvram", cfg.hal_nvram))
            if value is None or value is False]
    args = []
    if hide:
        args.append("hide=" + ",".join(hide))
    if cfg.nvram_fail:
        args.append(f"nvram_fail={cfg.nvram_fail}")
    insmod(f"{KMOD}/board_support.ko", *args)
    for path, text in (("/proc/board_type", cfg.board_type), ("/proc/uboot_rev", cfg.uboot_rev),
                       ("/proc/nvram", cfg.nvram)):
        if text:
            fd = os.open(path, os.O_WRONLY)
            try:
                os.write(fd, text)
            finally:
                os.close(fd)


def tmpfs(path, mode="0755", size_kib=0):
    os.makedirs(path, exist_ok=True)
    mount("tmpfs", path, "tmpfs", 0, f"mode={mode}" + (f",size={size_kib}k" if size_kib else ""))


def load_file_systems(cfg):
    for path in ("/proc/cmdline", "/tmp", "/var", STORE):
        umount_tree(path)
    # Trusted package keys that a case put on the board's root go with it.
    shutil.rmtree("/etc/update/keys", ignore_errors=True)
    tmpfs(STORE)
    os.makedirs(f"{STORE}/fail")
    tmpfs("/tmp", "1777", cfg.tmp_size_kib)
    tmpfs("/var")
    for d in ("/var/tmp", "/var/devcap", "/var/lock"):
        os.makedirs(d)
    os.symlink("/run", "/var/run")
    if cfg.var_log:
        tmpfs("/var/log")
    tmpfs("/var/runtime")
    os.makedirs("/var/runtime/log")
    if cfg.devcap is not None:
        write("/var/devcap/devcap.xml", cfg.devcap)
    if cfg.version is None:
        if os.path.lexists("/.version"):
            os.remove("/.version")
    else:
        write("/.version", cfg.version)
    os.makedirs(STATE, exist_ok=True)
    line = ROOTFS_CMDLINE.get(cfg.rootfs, cfg.rootfs)
    write(f"{STATE}/cmdline", line.encode() + b"\n", 0o444)
    mount(f"{STATE}/cmdline", "/proc/cmdline", None, MS_BIND)


def start_apps(cfg):
    if not cfg.apps:
        return
    # started twice removed, so that process 1 reaps them when they are stopped
    for name in ("daemon", "core"):
        child = os.fork()
        if child == 0:
            try:
                os.setsid()
                if os.fork() == 0:
                    fd = os.open("/dev/null", os.O_RDWR)
                    for n in (0, 1, 2):
                        os.dup2(fd, n)
                    os.execv(f"/board/lib/app/{name}", [name, "infinity"])
            finally:
                os._exit(0)
        os.waitpid(child, 0)


def on_board():
    """True only inside the simulated board, whose process 1 is the board's own init."""
    try:
        return os.readlink("/proc/1/exe").endswith("/board-init") and os.path.isdir(STORE)
    except OSError:
        return False


def reset(cfg=None):
    # Loads and unloads kernel modules and mounts over /tmp and /var: never anywhere else.
    if not on_board():
        raise SystemExit("board-ctl: runs only on the simulated board (scripts/board)")
    cfg = cfg or Config()
    stop_processes()
    umount_flash_users()
    reuse = reuse_flash(cfg)
    if not reuse:
        unload_flash()
    load_file_systems(cfg)
    if not reuse:
        load_flash(cfg)
    load_board_files(cfg)
    start_apps(cfg)


def status():
    def show(path):
        try:
            with open(path, "rb") as f:
                return f.read().decode(errors="replace")
        except OSError as e:
            return f"({e.strerror})\n"

    for path in ("/proc/mtd", "/proc/board_type", "/proc/uboot_rev", "/proc/nvram", "/proc/cmdline",
                 "/.version", f"{STORE}/init-signals", "/proc/rmc/test"):
        print(f"== {path}")
        text = show(path)
        print(text, end="" if text.endswith("\n") or not text else "\n")


def parse_args(argv):
    p = argparse.ArgumentParser(prog="board-ctl", description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = p.add_subparsers(dest="cmd", required=True)
    r = sub.add_parser("reset", help="prepare the board for a new case")
    d = Config()
    r.add_argument("--chip", choices=("nand", "nor", "none"), default=d.chip)
    r.add_argument("--bad", default="", help="comma-separated bad erase blocks of the NAND chip")
    r.add_argument("--no-partitions", action="store_true")
    r.add_argument("--nand-mib", type=int, choices=sorted(NAND_IDS), default=d.nand_mib,
                   help="size of the NAND chip (the flash map's partitions only on 128)")
    r.add_argument("--nor-size-kib", type=int, default=d.nor_size_kib)
    r.add_argument("--nor-erase-kib", type=int, default=d.nor_erase_kib)
    r.add_argument("--ubi", type=int, default=d.ubi_mtd, metavar="MTD", help="attach /dev/mtdMTD to UBI")
    r.add_argument("--rootfs", default=d.rootfs, help="yaffs2, jffs2, squashfs, none, or a command line")
    r.add_argument("--board-type", default=d.board_type.decode().rstrip("\n"))
    r.add_argument("--uboot-rev", default=d.uboot_rev.decode().rstrip("\n"))
    r.add_argument("--no-version", action="store_true", help="no /.version")
    r.add_argument("--no-var-log", action="store_true", help="no /var/log")
    r.add_argument("--no-apps", action="store_true", help="the recorder application does not run")
    sub.add_parser("status", help="show the board's flash map and files")
    return p.parse_args(argv)


def main(argv):
    a = parse_args(argv)
    if a.cmd == "status":
        status()
        return 0
    cfg = Config(chip=a.chip, bad_blocks=tuple(int(b) for b in a.bad.split(",") if b),
                 partitions=not a.no_partitions, nand_mib=a.nand_mib, nor_size_kib=a.nor_size_kib, nor_erase_kib=a.nor_erase_kib,
                 ubi_mtd=a.ubi, rootfs=a.rootfs, board_type=a.board_type.encode() + b"\n",
                 uboot_rev=a.uboot_rev.encode() + b"\n", version=None if a.no_version else DEFAULT_VERSION,
                 var_log=not a.no_var_log, apps=not a.no_apps)
    reset(cfg)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
