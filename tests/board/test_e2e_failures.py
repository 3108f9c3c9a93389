"""Whole updates that meet trouble: dead or flaky servers, a stalled download, broken packages,
a foreign board, an older package, a full /tmp, a missing or failing NAND tool, a bad block, a
recorder that will not stop, an operator who declines, and a power cut in the middle of a
write. Each row says what must hold afterwards: what was not yet written is untouched, the log
tells what happened, the percentage file, the files left in /tmp, the reboot request."""
import dataclasses
import os
import shutil
import subprocess
import time

import pytest

import e2e
from boardlib import boardctl, read_bytes, read_text
from test_e2e_matrix import needs_full_update

KERNEL_BLOCK0 = 0xCC0000 // e2e.ERASE  # first erase block of /dev/mtd4 on the chip
NANDWRITE = "/usr/sbin/nandwrite"


@dataclasses.dataclass
class Case:
    name: str
    args: tuple  # command line; "{dir}" stands for the package directory
    setup: object = None  # fn(board, servers, pkg) run before the update
    board: dict = dataclasses.field(default_factory=dict)
    package: dict = dataclasses.field(default_factory=dict)  # make_package arguments
    spoil: object = None  # fn(path) that damages the package after it was built
    stdin: bytes = b""
    serve: bool = True  # put the package on the servers
    ok: bool = False  # the update succeeds
    log: tuple = ()  # texts the log holds, in this order
    log_not: tuple = ()
    written: tuple = ()  # components whose partition holds the package's image
    erased: tuple = ()  # partitions found erased (not yet written, or erased before a failed write)
    rate: str = "101"  # the percentage file afterwards (None: absent)
    staging: bool = False  # /tmp/Program.bin still there
    reboots: int = 3  # a failed relaunched updater asks for its own reboot too: 6
    after: object = None  # fn(board, r, log) with more checks

    def __str__(self):
        return self.name


ALL_PARTS = tuple(e2e.PARTS)
# room in /tmp for the updater's RAM copy and 1.5 MiB more: less than the package, which
# carries that updater too
SMALL_TMP_KIB = (os.path.getsize(e2e.UPDATER) if os.path.exists(e2e.UPDATER) else 0) // 1024 + 1536


def truncate(path):
    size = os.path.getsize(path)
    with open(path, "r+b") as f:
        f.truncate(size // 2)


def corrupt(path):
    with open(path, "r+b") as f:
        f.seek(os.path.getsize(path) - 5000)
        byte = f.read(1)
        f.seek(-1, 1)
        f.write(bytes([byte[0] ^ 0x40]))


def hide_nandwrite(board, servers, pkg):
    os.rename(NANDWRITE, NANDWRITE + ".away")


def fail_nandwrite_three_times(board, servers, pkg):
    with open(f"{boardctl.STORE}/fail/nandwrite.times", "w") as f:
        f.write("3\n")


def stubborn_recorder(board, servers, pkg):
    """A recorder application that ignores the request to end (SIGTERM); ready once each has said
    so (a busy board may take seconds to start the interpreter)."""
    os.makedirs("/tmp/app", exist_ok=True)
    code = ("import signal,sys,time\nsignal.signal(signal.SIGTERM, signal.SIG_IGN)\n"
            "open(sys.argv[1], 'w').close()\ntime.sleep(600)")
    for name in ("daemon", "core"):
        shutil.copy("/usr/bin/python3", f"/tmp/app/{name}")
        subprocess.Popen([f"/tmp/app/{name}", "-c", code, f"/tmp/app/{name}.ready"], stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    end = time.monotonic() + 60
    while not all(os.path.exists(f"/tmp/app/{n}.ready") for n in ("daemon", "core")) and time.monotonic() < end:
        time.sleep(0.05)
    assert board.pids("daemon") and board.pids("core")


def recorder_still_runs(board, r, log):
    assert board.pids("daemon") and board.pids("core"), "the stubborn recorder is gone"


def nandwrite_retried_three_times(board, r, log):
    for i in range(3):
        assert f"NAND flash write failed[{i}]." in log, log
    assert "NAND flash write failed[3]." not in log and "final failed" not in log, log


CASES = [
    Case("ftp server down", ("-ftp", "127.0.0.1", "all", "-wait"), serve=False,
         log=("load bin file failed! please try again!", "compare version failed.", "Update failed. System reboot soon..."),
         erased=ALL_PARTS),
    Case("truncated package", ("-local", "{dir}", "all", "-wait"), spoil=truncate,
         log=("Update failed. System reboot soon...",), erased=ALL_PARTS, log_not=("Begin write flash",)),
    Case("corrupted package", ("-tftp", "127.0.0.1", "all", "-wait"), spoil=corrupt,
         log=("update check crc failed.", "update All.bin failed! ulRet=-4", "Update failed. System reboot soon..."),
         erased=ALL_PARTS, log_not=("Begin write flash",)),
    Case("incompatible board", ("-tftp", "127.0.0.1", "all", "-wait"), package=dict(boards=("QDX-M500",)),
         log=("Board type is not compatible.", "check update valid failed.", "err:-3!"), erased=ALL_PARTS,
         staging=True),
    Case("older package, not forced", ("-tftp", "127.0.0.1", "all", "-wait"), package=dict(public=e2e.OLDER),
         log=("Local version bigger than or equal as update version, not need update!", "err:-2!"),
         erased=ALL_PARTS, staging=True),
    Case("/tmp too small for the package", ("-tftp", "127.0.0.1", "all", "-wait"), board=dict(tmp_size_kib=SMALL_TMP_KIB),
         log=("load bin file failed! please try again!",), erased=ALL_PARTS),
    # The kernel partition is erased and cannot be written: the relaunched updater and the first run
    # stop there, keep the package and reboot into nothing.
    Case("NAND writer missing", ("-tftp", "127.0.0.1", "uImage", "-wait"), setup=hide_nandwrite,
         log=("NAND flash write failed[9].", "NAND flash write final failed.",
              "/dev/mtd4 is left without a whole image: no further erase, no reboot.", "update uImage failed."),
         erased=ALL_PARTS, staging=True, reboots=0),
    Case("NAND writer failing three times", ("-tftp", "127.0.0.1", "uImage", "-wait"),
         setup=fail_nandwrite_three_times, ok=True, reboots=0, written=("kernel", "slave-kernel"),
         after=nandwrite_retried_three_times),
    Case("recorder refusing to end", ("-tftp", "127.0.0.1", "uImage", "-wait"), board=dict(apps=False),
         setup=stubborn_recorder, ok=True, reboots=0, written=("kernel", "slave-kernel"), after=recorder_still_runs),
    Case("operator declines the boot loader", ("-tftp", "127.0.0.1", "u-boot", "-wait"), stdin=b"n\r",
         log=("warning: it will be a risk to update u-boot!", "user quit updating u-boot.bin!"),
         erased=ALL_PARTS, staging=True, reboots=6),
]


@pytest.fixture(autouse=True)
def nandwrite_back():
    """The case's end brings back a NAND writer that it hid."""
    yield
    if os.path.exists(NANDWRITE + ".away"):
        os.rename(NANDWRITE + ".away", NANDWRITE)


def run(board, args, stdin=b"", timeout=300):
    return board.run(*args, stdin=stdin, timeout=timeout)


@needs_full_update
@pytest.mark.parametrize("case", CASES, ids=str)
def test_failure(board, servers, case):
    board.prepare(**case.board)
    pkg_dir = "/var/pkg" if case.board.get("tmp_size_kib") else "/tmp/pkg"
    pkg = e2e.make_package(f"{pkg_dir}/Program.bin", **case.package)
    if case.spoil:
        case.spoil(pkg.path)
    if case.serve:
        servers.publish(pkg.path)
    if "-tftp" in case.args:
        servers.tftp()
    if case.setup:
        case.setup(board, servers, pkg)
    args = [a.replace("{dir}", pkg.directory) for a in case.args]
    r = run(board, args, case.stdin)
    log = board.log() or ""
    what = f"case '{case}': update {' '.join(args)}\n{r}\n--- log\n{log}"
    assert (r.status == 0) == case.ok, what
    at = 0
    for text in case.log:
        found = log.find(text, at)
        assert found >= 0, f"log lacks {text!r} (in this order)\n{what}"
        at = found
    for text in case.log_not:
        assert text not in log, f"log holds {text!r}\n{what}"
    assert read_text(e2e.RATE_FILE) == (case.rate if not case.ok else "100"), what
    assert os.path.exists(e2e.STAGING) == case.staging, what
    assert board.reboot_requests().count("SIGTERM") == case.reboots, what
    for who in case.written:
        mtd, _ = e2e.PARTS[who]
        image = e2e.flash_image(pkg.images[who], e2e.oob_form(who, "yaffs2"))
        assert board.read_flash(mtd, 0, len(image)) == image, f"/dev/mtd{mtd} ({who}) differs\n{what}"
    for who in case.erased:
        mtd, _ = e2e.PARTS[who]
        assert e2e.erased(mtd), f"/dev/mtd{mtd} ({who}) was written\n{what}"
    if case.after:
        case.after(board, r, log)


@needs_full_update
def test_server_failing_once(board, servers):
    """The TFTP server has no package at the first attempt, and has it at the second."""
    board.prepare()
    pkg = e2e.make_package("/tmp/pkg/Program.bin")
    servers.tftp()
    t = servers.serve_after(board, "File not found", {"Program.bin": read_bytes(pkg.path)})
    r = run(board, ("-tftp", "127.0.0.1", "all", "-wait"))
    t.join()
    log = board.log()
    assert r.status == 0, f"{r}\n{log}"
    assert log.count("File not found") == 1 and "update all success!" in log, log
    for who in e2e.WORDS["all"]:
        mtd, _ = e2e.PARTS[who]
        image = e2e.flash_image(pkg.images[who], e2e.oob_form(who, "yaffs2"))
        assert board.read_flash(mtd, 0, len(image)) == image, who


@needs_full_update
def test_http_stall_and_resume(board, servers):
    """The download goes quiet after 1 MiB; the updater resumes it from there and installs."""
    board.prepare()
    pkg = e2e.make_package("/var/pkg/Program.bin")
    servers.http(8090, pkg.path, "--stall", str(1 << 20))
    r = run(board, ("-mycloud", "http://127.0.0.1:8090/Program.bin", "uImage", "-wait"))
    log = board.log()
    assert r.status == 0, f"{r}\n{log}"
    assert "Http breakpoint transmission fails. err is 28/200" in log, log
    assert servers.requests() == [(-1, 1 << 20), (1 << 20, os.path.getsize(pkg.path) - (1 << 20))]
    image = e2e.flash_image(pkg.images["kernel"], False)
    assert board.read_flash(4, 0, len(image)) == image
    assert read_text(e2e.RATE_FILE) == "100"


@needs_full_update
def test_bad_block_inside_the_kernel_partition(board, servers):
    """The writer skips a bad erase block: the image continues in the next good block."""
    board.prepare(bad_blocks=(KERNEL_BLOCK0 + 1,))
    pkg = e2e.make_package("/tmp/pkg/Program.bin")
    servers.publish(pkg.path)
    servers.tftp()
    r = run(board, ("-tftp", "127.0.0.1", "uImage", "-wait"))
    assert r.status == 0, f"{r}\n{board.log()}"
    image = e2e.flash_image(pkg.images["kernel"], False)
    block = e2e.ERASE
    assert board.read_flash(4, 0, block) == image[:block]
    assert board.read_flash(4, 2 * block, len(image) - block) == image[block:]


def power_cycle(cfg):
    """Power off and on: every process ends, RAM (/tmp, /var) is lost, the flash keeps its bytes."""
    boardctl.stop_processes()
    boardctl.load_file_systems(cfg)
    boardctl.start_apps(cfg)


@needs_full_update
def test_power_cut_during_a_write_then_a_clean_update(board, servers):
    board.prepare()
    pkg = e2e.make_package("/var/pkg/Program.bin")
    servers.publish(pkg.path)
    servers.tftp()
    p = board.start("-tftp", "127.0.0.1", "all", "-wait")
    end = time.time() + 120
    while time.time() < end and not any("/dev/mtd5" in c for c in e2e.calls("nandwrite")):
        time.sleep(0.005)
    assert p.poll() is None, "the update ended before the program write"
    power_cycle(boardctl.Config())
    kernel = e2e.flash_image(pkg.images["kernel"], False)
    assert board.read_flash(4, 0, len(kernel)) == kernel  # written before the cut
    program = e2e.flash_image(pkg.images["program"], True)
    assert board.read_flash(5, 0, len(program)) != program  # cut short
    assert board.log() is None and not os.path.exists(e2e.STAGING)  # RAM is gone

    servers.tftp()  # the server's host was not cut: it still has the package
    r = board.run("-tftp", "127.0.0.1", "all", "-wait", timeout=300)
    log = board.log()
    assert r.status == 0, f"{r}\n{log}"
    assert "update all success!" in log
    for who in e2e.WORDS["all"]:
        mtd, _ = e2e.PARTS[who]
        image = e2e.flash_image(pkg.images[who], e2e.oob_form(who, "yaffs2"))
        assert board.read_flash(mtd, 0, len(image)) == image, who
        assert board.read_flash(mtd, len(image), 4096) == b"\xff" * 4096, who
