"""The run's safety rules on the board: one updater at a time (its own relaunched updater
belongs to it), an unread kernel command line picks no way of writing, a NAND block that no
longer erases is marked bad and skipped, a step's second name of the package does not stay,
and the first run waits for a relaunched updater that takes its time."""
import os
import signal
import time

import e2e
from boardlib import boardctl, read_text

KERNEL_BLOCK0 = 0xCC0000 // e2e.ERASE  # first erase block of /dev/mtd4 on the chip
BUSY = "Update is running, please wait."
LOCK = "/tmp/update.lock"


def fill(board, mtd, seed, length=2 * e2e.ERASE):
    """Writes a known pattern at the start of a partition; returns it."""
    data = e2e.pattern(seed, length)
    board.write_file("/tmp/fill.img", data)
    r = board.shell(f"/usr/sbin/nandwrite -p /dev/mtd{mtd} -g 0 -l {length} -m /tmp/fill.img")
    assert r.status == 0, r
    os.unlink("/tmp/fill.img")
    return data


def finish(p, timeout=300):
    out, err = p.communicate(timeout=timeout)
    return p.returncode & 0xFF, out.decode(errors="replace"), err.decode(errors="replace")


def kernel_writes():
    return [c for c in e2e.calls("nandwrite") if " /dev/mtd4 " in c]


def test_two_updaters_started_together_one_runs_the_other_is_refused(board):
    board.prepare()
    # the package carries an updater: the one that runs hands its step to it, under its own lock
    pkg = e2e.make_package("/tmp/pkg/Program.bin", images={"kernel": e2e.pattern("kernel", 70001)})
    image = e2e.flash_image(pkg.images["kernel"], False)
    for round_no in range(3):
        writes_before = len(kernel_writes())
        log_before = board.log() or ""
        first = board.start("-local", pkg.directory, "uImage", "-wait")
        second = board.start("-local", pkg.directory, "uImage", "-wait")
        results = [finish(first), finish(second)]
        what = f"round {round_no}: {results}\n{board.log()}"
        refused = [r for r in results if r[0] == 255]
        ran = [r for r in results if r[0] == 0]
        assert len(refused) == 1 and len(ran) == 1, what
        assert refused[0][1] == BUSY, what
        log = (board.log() or "")[len(log_before):]
        # one run, and inside it the package's updater (not refused by its parent's lock)
        assert log.count("Start update process: update -local /tmp/pkg uImage -wait \n") == 1, what
        assert log.count("Start update process: ") == 2 and log.count(" -loop \n") == 1, what
        assert BUSY not in log, what
        assert len(kernel_writes()) == writes_before + 1, what
        assert board.read_flash(4, 0, len(image)) == image, what
    assert board.reboot_requests() == []


def test_a_planted_lock_name_or_a_borrowed_descriptor_gets_no_run_in(board):
    board.prepare()
    board.write_file("/tmp/victim", b"keep")
    os.symlink("/tmp/victim", LOCK)
    # the first run fails at once and then holds the lock through its reboot delay
    first = board.start_holding_the_lock()
    assert e2e.read("/tmp/victim") == b"keep"
    assert not os.path.islink(LOCK) and os.path.isfile(LOCK)
    # a descriptor number handed in from outside is no pass into the run
    for fd in ("0", "3", "4", "9", "junk"):
        r = board.run("-local", "/tmp/nothing-here", "all", env={"UPDATE_LOCK_FD": fd})
        assert (r.status, r.out) == (255, BUSY), (fd, r)
    r = board.shell(f"exec 7<>{LOCK}; UPDATE_LOCK_FD=7 update -local /tmp/nothing-here all")
    assert (r.status, r.out) == (255, BUSY), r
    assert first.poll() is None, "first instance ended too early for the check"
    assert board.log().count("Start update process") == 1


def test_unread_kernel_command_line_writes_nothing(board):
    board.prepare(rootfs="none")  # a UBI board: the answer that an unread line used to give
    pkg = e2e.make_package("/tmp/pkg/Program.bin", updater=False)
    config = fill(board, 3, "config before")
    uboot = fill(board, 1, "uboot before")
    board.write_file("/var/runtime/settings.ini", b"keep me\n")
    # the kernel command line reads as nothing
    with open(f"{boardctl.STATE}/cmdline", "wb"):
        pass
    assert read_text("/proc/cmdline") == ""
    for words, stdin, mtd in ((("config",), b"", 3), (("u-boot",), b"y\r", 1)):
        r = board.run("-local", pkg.directory, *words, "-wait", stdin=stdin)
        log = board.log()
        what = f"{words}: {r}\n{log}"
        assert r.status != 0, what
        assert f"cannot tell the root file system (kernel command line not read), mtd:/dev/mtd{mtd}\n" in log, what
        assert "Update success" not in r.out, what
    assert e2e.read("/var/runtime/settings.ini") == b"keep me\n"
    assert board.read_flash(3, 0, len(config)) == config
    assert board.read_flash(1, 0, len(uboot)) == uboot
    assert e2e.calls("nandwrite_mboot") == []
    assert not any("flash_eraseall" in c for c in e2e.calls("busybox")), e2e.calls("busybox")


def bad_blocks():
    return int(boardctl.read_sys("/sys/class/mtd/mtd0/bad_blocks"))


def test_nand_block_that_fails_to_erase_is_marked_bad_and_skipped(board):
    # the second block of /dev/mtd4 (kernel) no longer erases
    board.prepare(weak_blocks=(KERNEL_BLOCK0 + 1,))
    pkg = e2e.make_package("/tmp/pkg/Program.bin", updater=False)
    assert bad_blocks() == 0
    r = board.run("-local", pkg.directory, "uImage", "-wait")
    assert r.status == 0, f"{r}\n{board.log()}"
    assert "update: \nMarked bad block at 0x00020000 (erase failed)\n" in r.out, r
    assert bad_blocks() == 1
    # the writer skipped it: the image goes on in the next good block
    image = e2e.flash_image(pkg.images["kernel"], False)
    block = e2e.ERASE
    assert board.read_flash(4, 0, block) == image[:block]
    assert board.read_flash(4, 2 * block, len(image) - block) == image[block:]
    # from now on it is a bad block like any other
    r = board.run("flash_eraseall", "/dev/mtd4")
    assert r.status == 0, r
    assert "update: \nSkipping bad block at 0x00020000\n" in r.out, r
    assert "Marked bad block" not in r.out, r
    assert bad_blocks() == 1


def test_stale_step_name_is_replaced_and_no_second_name_stays(board):
    board.prepare()
    pkg = e2e.make_package("/tmp/pkg/Program.bin")
    package_bytes = e2e.read(pkg.path)
    # an interrupted run left the step's name behind, on an older package
    stale = os.path.join(pkg.directory, "lnuImage.bin")
    board.write_file(stale, b"an old package\n" * 1000)
    r = board.run("-local", pkg.directory, "uImage", "-wait")
    assert r.status == 0, f"{r}\n{board.log()}"
    # (the directory is the package path in front of "Program.bin", slash included)
    assert "create hard link /tmp/pkg//lnuImage.bin success" in board.log(), board.log()
    assert sorted(os.listdir(pkg.directory)) == ["Program.bin"]
    assert e2e.read(pkg.path) == package_bytes
    image = e2e.flash_image(pkg.images["kernel"], False)
    assert board.read_flash(4, 0, len(image)) == image


def test_first_run_does_not_reboot_while_a_held_up_child_writes(board):
    """The relaunched updater's kernel write is held up for a while: the first run waits, asks for
    no reboot, and ends with the child's success."""
    board.prepare()
    pkg = e2e.make_package("/tmp/pkg/Program.bin", images={"kernel": e2e.pattern("kernel", 300017)})
    p = board.start("-local", pkg.directory, "uImage", "-wait")
    deadline = time.monotonic() + 120
    writer = None
    while writer is None:
        assert p.poll() is None and time.monotonic() < deadline, "no kernel write started"
        for pid in board.pids("nandwrite"):
            try:
                cmdline = open(f"/proc/{pid}/cmdline", "rb").read()
            except OSError:
                continue
            if b"/dev/mtd4" in cmdline:
                writer = pid
                break
        time.sleep(0.01)
    os.kill(writer, signal.SIGSTOP)
    time.sleep(5)
    assert p.poll() is None
    os.kill(writer, signal.SIGCONT)
    status, out, _ = finish(p)
    log = board.log()
    assert status == 0, f"{out}\n{log}"
    assert "update uImage success!" in log, log
    assert "Update failed" not in log, log
    assert board.reboot_requests() == []
    image = e2e.flash_image(pkg.images["kernel"], False)
    assert board.read_flash(4, 0, len(image)) == image


def test_a_second_name_of_the_held_lock_file_lets_no_later_run_in(board):
    board.prepare()
    # the first run fails at once and then holds the lock through its reboot delay
    first = board.start_holding_the_lock()
    held = os.lstat(LOCK)
    os.link(LOCK, "/tmp/second-name")
    for _ in range(2):
        r = board.run("-local", "/tmp/nothing-here", "all")
        assert (r.status, r.out) == (255, BUSY), r
    assert first.poll() is None, "first instance ended too early for the check"
    now = os.lstat(LOCK)
    assert (now.st_ino, now.st_nlink) == (held.st_ino, 2)
    assert board.log().count("Start update process") == 1


def test_the_lock_reaches_no_tool_of_the_run(board):
    board.prepare()
    # a stand-in TFTP client that shows what it was given open, first in the device's PATH
    os.makedirs("/tmp/probe")
    board.write_file("/tmp/probe/tftp", b"#!/bin/sh\nls -l /proc/$$/fd > /tmp/probe/fds\nexit 1\n")
    os.chmod("/tmp/probe/tftp", 0o755)
    path = "/tmp/probe:/board/bin:/usr/sbin:/usr/bin:/sbin:/bin"
    r = board.run("-tftp", "127.0.0.1", "all", "-wait", env={"PATH": path})
    assert r.status != 0, r
    fds = e2e.read("/tmp/probe/fds").decode()
    assert "/proc/" in fds or "->" in fds, fds
    assert LOCK not in fds, fds
