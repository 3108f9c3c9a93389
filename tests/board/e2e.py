"""Helpers of the whole-update cases: the one way the board suites build a firmware package
(update-pkg create), a non-RAM file system, and what a finished update leaves on the device; the
servers that hand a package out are loopback.py's. Runs only on the simulated board."""
import dataclasses
import gzip
import io
import json
import os
import random
import shutil
import subprocess
import zipfile

import pytest

from boardlib import boardctl, read_bytes  # noqa: E402  (boardlib puts the board folder on the path)

BUILD = os.environ.get("BOARD_BUILD", "/nonexistent")
TOP = os.environ.get("BOARD_TOP", "/nonexistent")
PKG_TOOL = os.path.join(BUILD, "tools/update-pkg/update-pkg")
needs_pkg_tool = pytest.mark.skipif(not os.access(PKG_TOOL, os.X_OK),
                                    reason="update-pkg is not built in the board's build tree")
UPDATER = "/usr/bin/update"
RATE_FILE = "/tmp/update_rate.log"
STAT_FILE = "/tmp/download_stat.log"
STAGING = "/tmp/Program.bin"
RECORD = "/var/runtime/log/update_record.log"
CANARY = "/tmp/e2e_canary"

INSTALLED_PUBLIC = "R1002P03L01"  # the default board's /.version
NEWER = "R1002P04L01"
OLDER = "R1002P02L01"
PAGE, OOB = 2048, 64  # the board's NAND chip: pages with their out-of-band bytes
ERASE = boardctl.ERASE_SIZE

# component -> (partition /dev/mtdN, size) on the layout in force
PARTS = {
    "uboot": (1, 0xC0000),
    "config": (3, 0xA00000),
    "kernel": (4, 0x800000),
    "program": (5, 0x55E0000),
    "activex": (6, 0x800000),
    "slave-uboot": (9, 0x80000),
    "slave-kernel": (10, 0x300000),
    "slave-program": (11, 0x840000),
}
# request word -> partitions it writes: a main kernel, program or boot loader brings its
# slave image along; the OEM archive is applied by every step but the boot loader's
WORDS = {
    "all": ("kernel", "program", "activex", "slave-kernel", "slave-program"),
    "uImage": ("kernel", "slave-kernel"),
    "program": ("program", "slave-program"),
    "activex": ("activex",),
    "u-boot": ("uboot", "slave-uboot"),
    "config": (),  # erased, nothing written
    "slaveuboot": ("slave-uboot",),
    "slavekernel": ("slave-kernel",),
    "slaveprogram": ("slave-program",),
}

MANUINFO = (b"DEVICE_SERIAL_NUMBER=OEM-PLACEHOLDER\nVENDOR:Acme Vision\nMAC_ADDRESS=ff:ff:ff:ff:ff:ff\n"
            b"MODEL:NVR-16\nBOARD_SERIAL_NUMBER=OEM-PLACEHOLDER\n")
# the device keeps its own identity lines (from the board's nvram)
MANUINFO_STORED = (b"DEVICE_SERIAL_NUMBER=DS0123456789\nVENDOR:Acme Vision\nMAC_ADDRESS=00:11:22:33:44:55\n"
                   b"MODEL:NVR-16\nBOARD_SERIAL_NUMBER=BS9876543210\n")
CFGINFO = b"<Cfg><Brand>Acme</Brand></Cfg>\n"


def pattern(seed, size):
    """Deterministic bytes of one image, different for every seed."""
    return random.Random(seed).randbytes(size)


def oem_archive(members=None):
    """The OEM customisation archive: manufacturing and configuration information, boot logo
    and resource pack, under the directory "oem" as the device unpacks them into /tmp."""
    res = io.BytesIO()
    with zipfile.ZipFile(res, "w") as z:
        z.writestr("skin/theme.txt", "dark\n")
    members = members if members is not None else {
        "oem/manuinfo.txt": MANUINFO,
        "oem/cfginfo.txt": CFGINFO,
        "oem/bootlogo_non.gz": gzip.compress(b"OEM boot logo\n" * 50, mtime=0),
        "oem/res.zip": res.getvalue(),
    }
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        for name, data in members.items():
            z.writestr(name, data)
    return out.getvalue()


def default_images(scale=1):
    """Images of every component: the program and web plug-in images carry their pages'
    out-of-band bytes (the device writes them with the "-o" form on a yaffs2 system)."""
    return {
        "kernel": pattern("kernel", 300000 * scale + 17),
        "program": pattern("program", (PAGE + OOB) * 160 * scale),
        "activex": pattern("activex", (PAGE + OOB) * 40),
        "uboot": pattern("uboot", 150000 + 5),
        "config": pattern("config", 40000),
        "logo-non": gzip.compress(b"neutral boot logo\n" * 40, mtime=0),
        "custom": oem_archive(),
        "slave-uboot": pattern("slave-uboot", 70000 + 3),
        "slave-kernel": pattern("slave-kernel", 200000 + 1),
        "slave-program": pattern("slave-program", 260000 + 9),
    }


@dataclasses.dataclass
class Package:
    path: str
    images: dict
    info: dict
    public: str
    inner: str

    def entry(self, who):
        """The table entry of a component: index, name, length, offset, flash_offset."""
        for e in self.info["entries"]:
            if who in e["component"].split(", "):
                return e
        return None

    @property
    def directory(self):
        return os.path.dirname(self.path)


def make_package(path, images=None, public=NEWER, inner="R1002P04L01.0200", boards=("N7X16",), updater=True,
                 rootfs=None, unchecked=False, extra=()):
    """Builds a package with update-pkg create: images {component: bytes} (default_images() when
    None), each entry named after its component ("kernel.img"); updater=True puts the built updater
    in it. create checks the package for the device with the root file system rootfs (update-pkg's
    default when None) and refuses what the device would refuse; unchecked=True writes such a
    package all the same, for a case of the device's own refusal. extra: more create options."""
    images = dict(default_images() if images is None else images)
    if updater:
        with open(UPDATER, "rb") as f:
            images["updater"] = f.read()
    work = path + ".d"
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    target = ["--rootfs", rootfs] if rootfs else []
    cmd = [PKG_TOOL, "create", "-o", path, "--inner-version", inner, "--public-version", public, *target]
    if unchecked:
        cmd.append("--unchecked")
    for b in boards:
        cmd += ["--board", b]
    for who, data in images.items():
        image = os.path.join(work, who.replace("/", "_") + ".img")
        with open(image, "wb") as f:
            f.write(data)
        cmd += ["--image", f"{who}={image}"]
    cmd += list(extra)
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    assert r.returncode == 0, f"update-pkg create failed: {r.stdout.decode(errors='replace')}"
    shutil.rmtree(work, ignore_errors=True)
    # info shows the package also when the device would refuse it (exit status 1): its findings are in it
    info = subprocess.run([PKG_TOOL, "info", "--json", *target, path], stdout=subprocess.PIPE).stdout
    return Package(path, images, json.loads(info), public, inner)


def flash_image(data, oob_form):
    """What a partition holds after the image was written: the "-o" form drops each page's
    out-of-band bytes; the "-p" form pads the last page with 0xff."""
    if oob_form:
        return b"".join(data[i:i + PAGE] for i in range(0, len(data), PAGE + OOB))
    pad = (-len(data)) % PAGE
    return data + b"\xff" * pad


def oob_form(component, rootfs):
    return rootfs == "yaffs2" and component in ("program", "activex")


def read_mtd(mtd, length, offset=0):
    with open(f"/dev/mtd{mtd}", "rb") as f:
        f.seek(offset)
        return f.read(length)


def erased(mtd, length=ERASE):
    return read_mtd(mtd, length) == b"\xff" * length


USB_DEV = "/dev/ram0"
USB_MOUNT = "/mnt/usb"


def mount_usb():
    """A non-RAM file system as a USB stick gives it: ext2 on a block device."""
    umount_usb()
    if "brd" not in boardctl.loaded_modules():
        boardctl.modprobe("brd", "rd_nr=1", "rd_size=65536")
    subprocess.run(["mke2fs", "-q", "-F", "-t", "ext2", USB_DEV], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    os.makedirs(USB_MOUNT, exist_ok=True)
    for mod in ("ext4", "ext2"):
        try:
            boardctl.modprobe(mod)
            break
        except (KeyError, OSError):
            continue
    subprocess.run(["mount", "-t", "ext2", USB_DEV, USB_MOUNT], check=True)
    return USB_MOUNT


def umount_usb():
    if any(m[1] == USB_MOUNT for m in boardctl.mounts()):
        subprocess.run(["umount", "-l", USB_MOUNT], check=False)


def calls(tool):
    try:
        return open(f"{boardctl.STORE}/calls/{tool}").read().splitlines()
    except FileNotFoundError:
        return []


read = read_bytes  # the file's bytes, or None when there is none
