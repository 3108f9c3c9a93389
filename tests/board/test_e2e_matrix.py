"""Whole updates through the real updater, as one table: every transport (TFTP, FTP, local
directory, a non-RAM file system, HTTP, HTTPS), every kind of request ("all", single
components, "all" with the boot loader, check only, forced, no reboot, one raw image) and every
root file-system type (yaffs2, jffs2, squashfs, UBI), in a covering subset of their
combinations. Each row checks exit status, console, log, status files, flash bytes and the
reboot decision."""
import dataclasses
import os
import re
import shutil
import threading
import time

import pytest

import e2e
from boardlib import read_text

# A whole update needs update-pkg and every stage of the update path in the build.
PLACEHOLDERS = [p for p in ("RunFromRam", "LoadUpdate")
                if os.path.exists(os.path.join(e2e.TOP, f"src/main/pending_UPDATE_{p}.cpp"))]
needs_full_update = pytest.mark.skipif(not os.access(e2e.PKG_TOOL, os.X_OK) or bool(PLACEHOLDERS),
                                       reason=f"update-pkg missing or stages still placeholders: {PLACEHOLDERS}")

FTP_USER, FTP_PASSWORD = "nvr", "s3cret pass"
REPORT = {"all": "update all success!", "uImage": "update uImage success!", "program": "update program success!",
          "activex": "update activex success!", "u-boot": "update uboot success!",
          "config": "update config success!", "slaveuboot": "update slave_uboot success!",
          "slavekernel": "update slave_kernel success!", "slaveprogram": "update slave_program success!"}
# raw image names of a direct load, by request word
RAW = {"uImage": ("uImage", "kernel"), "program": ("program.img", "program"),
       "slavekernel": ("uImage_slave", "slave-kernel")}


@dataclasses.dataclass
class Row:
    name: str
    transport: str  # tftp, ftp, local, usb, http, https
    words: tuple  # component words
    options: tuple = ()  # "-wait", "-check", "-force", "-debug"
    rootfs: str = "yaffs2"  # yaffs2, jffs2, squashfs, ubi
    public: str = e2e.NEWER  # the package's public version
    stdin: bytes = b""

    def __str__(self):
        return self.name

    @property
    def check_only(self):
        return "-check" in self.options

    @property
    def raw(self):
        return "-debug" in self.options

    @property
    def reboots(self):
        return "-wait" not in self.options and not self.check_only


YES = b"y\r"  # the operator's answer to the boot-loader question (Enter gives a carriage return)
ROWS = [
    Row("tftp all, reboot, yaffs2", "tftp", ("all",)),
    Row("ftp all, jffs2", "ftp", ("all",), ("-wait",), "jffs2"),
    Row("local kernel, squashfs", "local", ("uImage",), ("-wait",), "squashfs"),
    Row("non-RAM fs all, UBI", "usb", ("all",), ("-wait",), "ubi"),
    Row("http program, yaffs2", "http", ("program",), ("-wait",), "yaffs2"),
    Row("https all, squashfs", "https", ("all",), ("-wait",), "squashfs"),
    Row("tftp all + u-boot, UBI", "tftp", ("all", "u-boot"), ("-wait",), "ubi", stdin=YES),
    Row("local all + u-boot, yaffs2", "local", ("all", "u-boot"), ("-wait",), "yaffs2", stdin=YES),
    Row("ftp check, squashfs", "ftp", ("all",), ("-check",), "squashfs"),
    Row("http check, reboot not asked, jffs2", "http", ("all",), ("-check",), "jffs2"),
    Row("tftp forced older package, squashfs", "tftp", ("all",), ("-force", "-wait"), "squashfs", public=e2e.OLDER),
    Row("non-RAM fs forced older kernel, jffs2", "usb", ("uImage",), ("-force", "-wait"), "jffs2",
        public=e2e.OLDER),
    Row("local configuration, UBI", "local", ("config",), ("-wait",), "ubi"),
    Row("https web plug-in, yaffs2", "https", ("activex",), ("-wait",), "yaffs2"),
    Row("http slave boot loader, squashfs", "http", ("slaveuboot",), ("-wait",), "squashfs"),
    Row("tftp raw kernel, reboot, yaffs2", "tftp", ("uImage",), ("-debug",), "yaffs2"),
    Row("ftp raw program, jffs2", "ftp", ("program",), ("-debug", "-wait"), "jffs2"),
    Row("tftp raw slave kernel, UBI", "tftp", ("slavekernel",), ("-debug", "-wait"), "ubi"),
]


@pytest.fixture(autouse=True)
def usb_away():
    """The case's end takes out the USB stick that it put in."""
    yield
    e2e.umount_usb()


def read_once(path):
    """The file's text as one read returns it (a device process polls the file so); None when
    there is no file."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_CLOEXEC)
    except FileNotFoundError:
        return None
    try:
        return os.pread(fd, 64, 0).decode(errors="replace")
    finally:
        os.close(fd)


def sample(stop, seen, period=0.01):
    """The distinct values of the percentage file, in order, as a device process sees them, looked at
    every period seconds."""
    last = None
    while not stop.is_set():
        text = read_once(e2e.RATE_FILE)
        if text and text.isdigit() and text != last:
            seen.append(int(text))
            last = text
        time.sleep(period)


def command(row, servers, pkg):
    """The command line of the row; places the package where its transport takes it from."""
    words = list(row.words) + list(row.options)
    if row.raw:
        name, who = RAW[row.words[0]]
        servers.serve({name: pkg.images[who]})
    else:
        servers.publish(pkg.path)
    if row.transport == "tftp":
        servers.tftp()
        return ["-tftp", "127.0.0.1", *words]
    if row.transport == "ftp":
        servers.ftp(FTP_USER, FTP_PASSWORD)
        return ["-ftp", "127.0.0.1", *words, "-username", FTP_USER, "-password", FTP_PASSWORD]
    if row.transport == "local":
        return ["-local", os.path.dirname(pkg.path), *words]
    if row.transport == "usb":
        where = e2e.mount_usb()
        os.makedirs(f"{where}/firmware")
        shutil.copyfile(pkg.path, f"{where}/firmware/Program.bin")
        return ["-local", f"{where}/firmware", *words]
    if row.transport == "http":
        servers.httpd(8080)
        return ["-mycloud", "http://127.0.0.1:8080/Program.bin", *words]
    if row.transport == "https":
        cert, key = servers.tls_cert()
        servers.http(8443, pkg.path, "--tls", cert, key)
        return ["-mycloud", "https://127.0.0.1:8443/Program.bin", *words]
    raise ValueError(row.transport)


def written(row):
    if row.check_only:
        return set()
    if row.raw:
        return {RAW[row.words[0]][1]}
    return {who for word in row.words for who in e2e.WORDS[word]}


@needs_full_update
@pytest.mark.parametrize("row", ROWS, ids=str)
def test_update(board, servers, row):
    board.prepare(rootfs="none" if row.rootfs == "ubi" else row.rootfs)
    pkg = e2e.make_package("/tmp/pkg/Program.bin", public=row.public)
    args = command(row, servers, pkg)
    package_bytes = e2e.read(pkg.path)
    usb_before = e2e.read(f"{e2e.USB_MOUNT}/firmware/Program.bin") if row.transport == "usb" else None
    stop, seen = threading.Event(), []
    sampler = threading.Thread(target=sample, args=(stop, seen))
    sampler.start()
    try:
        r = board.run(*args, stdin=row.stdin, timeout=300)
    finally:
        stop.set()
        sampler.join()
    log = board.log() or ""
    what = f"row '{row}': update {' '.join(args)}\n{r}\n--- log\n{log}\n--- percentages {seen}"

    # exit status, console, log
    assert "Sanitizer" not in r.err and "runtime error" not in r.err, what
    assert r.status == 0, what
    assert FTP_PASSWORD not in r.out + log, what
    shown = args[:args.index("-username")] if "-username" in args else args
    assert f"Start update process: update {' '.join(shown)}" in log, what
    if row.check_only:
        assert "Begin write flash" not in log, what
        assert "update check crc failed." not in log, what
        # a check never reboots, so it leaves the recorder running
        assert board.pids("daemon") and board.pids("core"), what
    elif row.raw:
        assert "loading done!" in log and "Write flash over." in log, what
        assert "Program.bin" not in log, what  # no package is involved
    else:
        report = REPORT["all"] if "all" in row.words else REPORT[row.words[0]]
        assert report in r.out and report in log, what
        assert log.count("done!") >= 2, what  # the relaunched updater's and the first run's
    if row.public == e2e.OLDER:
        assert "not need update" not in log, what

    # the reboot decision
    assert board.reboot_requests().count("SIGTERM") == (3 if row.reboots else 0), what
    if row.reboots:
        assert log.endswith("Update success. System reboot now..."), what
    else:
        assert "System reboot" not in log, what

    # status files
    rate = read_text(e2e.RATE_FILE)
    if row.check_only:
        assert rate is None or int(rate) < 99, what
        if row.transport in ("ftp", "tftp", "http", "https"):
            assert os.path.exists(e2e.STAGING), what  # a checked package stays fetched
    elif row.raw:
        assert rate == "40", what  # the direct load's last stage: image fetched
    else:
        assert rate == "100", what
        assert not os.path.exists(e2e.STAGING), what
    if not row.raw and not row.check_only:
        # each step rises to 100 (a second step starts again at its relaunch, 20); after the
        # relaunched updater's 100 the first run writes its own 99 and 100
        assert seen and seen[-1] == 100 and 101 not in seen, what
        if len(row.words) == 1:
            first = seen[:seen.index(100) + 1]
            assert first == sorted(first) and seen[len(first):] in ([], [99, 100]), what
        if row.transport in ("http", "https"):
            assert read_text(e2e.STAT_FILE) == "Stat:0,DownladRate:100", what
    record = e2e.read(e2e.RECORD)
    if "all" in row.words and not row.check_only:
        lines = record.decode().splitlines()
        assert lines[:2] == ["Previous Verion: R1002P03L01.0105", f"Upgraded Verion: {pkg.inner}"], record
        assert len(lines) == 3, record
    else:
        assert record is None, what
    if row.transport == "local":
        # the package stays as it was; a step's hard link ("ln" and the step name) is a second
        # name of the same file, left in place when the package was never removed
        assert e2e.read(pkg.path) == package_bytes, what
        inode = os.stat(pkg.path).st_ino
        for name in os.listdir(pkg.directory):
            assert name == "Program.bin" or (name.startswith("ln") and
                                             os.stat(os.path.join(pkg.directory, name)).st_ino == inode), what
    if row.transport == "usb":
        assert e2e.read(f"{e2e.USB_MOUNT}/firmware/Program.bin") == usb_before, what

    # flash bytes: what was asked for holds its image, everything else is untouched
    wanted = written(row)
    for who, (mtd, _) in e2e.PARTS.items():
        if who in wanted:
            oob = e2e.oob_form(who, row.rootfs) or (row.raw and who == "program")
            image = e2e.flash_image(pkg.images[who], oob)
            assert board.read_flash(mtd, 0, len(image)) == image, f"/dev/mtd{mtd} ({who}) differs\n{what}"
            assert board.read_flash(mtd, len(image), 4096) == b"\xff" * 4096, f"/dev/mtd{mtd} ({who}) tail\n{what}"
        else:
            assert e2e.erased(mtd), f"/dev/mtd{mtd} ({who}) was written\n{what}"
    if row.rootfs == "ubi" and "config" in row.words:
        assert os.listdir("/var/runtime") == [], what
    # the OEM archive rides with every package step but the boot loader's own
    oem = not row.check_only and not row.raw and row.words != ("u-boot",)
    assert (board.stored("loadtools", "ManuInfo") == e2e.MANUINFO_STORED) == oem, what
    if oem:
        # (a later step's language settings may replace the stored configuration information)
        assert any(re.fullmatch(r"loadtools /tmp/update-run\.[A-Za-z0-9]{6}/oem/cfginfo\.txt CfgInfo", call)
                   for call in board.calls("loadtools")), what
        assert board.stored("flash_tool", "res_compress.tar.gz") is not None
