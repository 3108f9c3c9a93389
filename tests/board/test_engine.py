"""Board cases of the update engine: worker runs up to the dispatch, the operator's confirmation on a
pseudo-terminal, and the re-seal of the boot environment on the board's NAND partitions (read back
with U-Boot's own fw_printenv, and cut at each of its system calls)."""
import os
import re
import select
import struct
import subprocess
import termios
import time
import zlib

import pytest

import e2e
from boardlib import DEVICE_ENV, UPDATE
from boardlib import read_bytes as read

needs_pkg = e2e.needs_pkg_tool
PKG_DIR = "/tmp/pkg"
PKG = f"{PKG_DIR}/Program.bin"
RATE_FILE = "/tmp/update_rate.log"
RECORD = "/var/runtime/log/update_record.log"

# Installed software of a model whose environment may need a re-seal.
ENV_MODEL_VERSION = b"PUB:R1002P03L01\nINN:KTQZV300R003B03SP01\nBUILD:2026-11-20 10:20:30\n"
OLD_PACKAGE = "R1022P14L01"  # positions 3-4 "22", 6-7 "14": the large environment
NEW_PACKAGE = "R1022P15L01"  # "22" and "15": the small environment
NEWER_PACKAGE = "R1023P00L01"
SMALL, LARGE = 0x20000, 0x80000
ERASE_BLOCK = 0x20000
ENV_MTD, BACKENV_MTD = 2, 7
MAIN_VARS = {"bootcmd": "nand read 0x82000000 0xcc0000 0x400000; bootm", "bootdelay": "1",
             "ethaddr": "00:11:22:33:44:55"}
BACKUP_VARS = {"bootcmd": "run recovery", "bootdelay": "3", "recovery": "nand read 0x82000000 0x2cc0000"}


def make_package(public=OLD_PACKAGE, inner="KTQZV300R003B03SP02", boards=("N7X16",), images=None):
    """The package of these cases at PKG, without an updater: a kernel unless images are given."""
    e2e.make_package(PKG, images or {"kernel": os.urandom(70000)}, public=public, inner=inner, boards=boards,
                     updater=False)


def run_update(*args, stdin=b"", timeout=180, prefix=()):
    p = subprocess.run([*prefix, UPDATE, *args] if prefix else ["update", *args],
                       executable=None if prefix else UPDATE, cwd="/", env=DEVICE_ENV, input=stdin,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
    return p.returncode & 0xFF, p.stdout.decode(errors="replace")


# --- the environment copies --------------------------------------------------------------
def env_copy(variables, size):
    body = b"".join(f"{k}={v}".encode() + b"\0" for k, v in variables.items()) + b"\0"
    area = body.ljust(size - 4, b"\0")
    return struct.pack("<I", zlib.crc32(area)) + area


def write_env(mtd, data):
    subprocess.run(["flash_erase", "-q", f"/dev/mtd{mtd}", "0", "0"], check=True)
    with open(f"/dev/mtd{mtd}", "r+b") as f:
        f.write(data)


def load_envs(size):
    write_env(ENV_MTD, env_copy(MAIN_VARS, size))
    write_env(BACKENV_MTD, env_copy(BACKUP_VARS, size))


def printenv(mtd, size):
    """The variables that U-Boot's fw_printenv reads from one copy of this size, or None."""
    config = f"/tmp/fw_env.mtd{mtd}.{size:x}.config"
    with open(config, "w") as f:
        f.write(f"/dev/mtd{mtd} 0x0 0x{size:x} 0x{ERASE_BLOCK:x}\n")
    r = subprocess.run(["fw_printenv", "-c", config], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if r.returncode != 0 or b"Cannot read environment" in r.stderr:
        return None
    found = {}
    for line in r.stdout.decode(errors="replace").splitlines():
        name, _, value = line.partition("=")
        found[name] = value
    return found


def sealed_for(mtd, variables):
    """The sizes for which this copy reads back with its variables intact."""
    return [size for size in (SMALL, LARGE) if printenv(mtd, size) == variables]


needs_printenv = pytest.mark.skipif(subprocess.run(["sh", "-c", "command -v fw_printenv"],
                                                   stdout=subprocess.DEVNULL).returncode != 0,
                                    reason="fw_printenv (libubootenv-tool) is not installed")


ENV_CASES = [
    # name, board settings, package public version, re-sealed size (None: left alone), message
    ("old package", {}, OLD_PACKAGE, LARGE, "Image need to update env"),
    ("new package, old boot loader", dict(uboot_rev=b"V157\n"), NEW_PACKAGE, SMALL, "Local need to update env"),
    ("newer package, old boot loader", dict(uboot_rev=b"V100\n"), NEWER_PACKAGE, SMALL, "Local need to update env"),
    ("new package, boot loader 58", dict(uboot_rev=b"V158\n"), NEW_PACKAGE, None, None),
    ("new package, unreadable boot loader", dict(uboot_rev=None), NEW_PACKAGE, None, None),
    ("board that never re-seals", dict(board_type=b"QDX-M500-P16@32-C\n"), OLD_PACKAGE, None, None),
    ("other model", dict(version=b"PUB:R1002P03L01\nINN:XTQZV300R003B03SP01\n"), OLD_PACKAGE, None, None),
]


@needs_pkg
@needs_printenv
@pytest.mark.parametrize("name,settings,public,resealed,message", ENV_CASES, ids=[c[0] for c in ENV_CASES])
def test_environment_is_resealed_as_the_package_needs(board, name, settings, public, resealed, message):
    settings = {"version": ENV_MODEL_VERSION, **settings}
    boards = [settings["board_type"].strip().decode()] if settings.get("board_type") else ["N7X16"]
    board.prepare(**settings)
    start = SMALL if resealed == LARGE else LARGE
    load_envs(start)
    before = (board.read_flash(ENV_MTD, 0, LARGE), board.read_flash(BACKENV_MTD, 0, LARGE))
    make_package(public=public, boards=boards, images={"uboot": os.urandom(70000)})
    # The process that writes the boot loader re-seals, after the operator's yes (a check re-seals nothing).
    status, out = run_update("-local", PKG_DIR, "u-boot", "-w", stdin=b"y\r")
    assert status == 0, out
    if resealed is None:
        assert "\nno need to update envcrc bakenvcrc. " in out, out
        assert (board.read_flash(ENV_MTD, 0, LARGE), board.read_flash(BACKENV_MTD, 0, LARGE)) == before
        return
    assert message in out and "\nsuccess to update envcrc bakenvcrc. " in out, out
    assert printenv(ENV_MTD, resealed) == MAIN_VARS
    assert printenv(BACKENV_MTD, resealed) == BACKUP_VARS
    # Only the CRC word changed, and only the area of the new size was rewritten.
    for mtd, old in ((ENV_MTD, before[0]), (BACKENV_MTD, before[1])):
        now = board.read_flash(mtd, 0, LARGE)
        assert now[4:] == old[4:]
        assert now[:4] == struct.pack("<I", zlib.crc32(old[4:resealed]))


# --- power cut at each system call of the re-seal ---------------------------------------------
TRACE = "/tmp/reseal.trace"
# a 32-bit ARM program seeks with _llseek (64-bit offsets)
TRACED = "lseek,read,write,ioctl" + (",_llseek" if os.uname().machine == "armv7l" else "")
CALL = re.compile(r"^(\w+)\((\d+)<([^>]*)>")
# the number of read() in /proc/PID/task/TID/syscall: x86-64, or the ARM board's EABI
READ_CALL = {"armv7l": b"3"}.get(os.uname().machine, b"0")


def traced_reseal(inject=None, timeout=180):
    """A boot loader update whose worker thread alone is traced from the moment it waits for the
    operator's answer (so that no other thread or child counts towards the cut), with an optional
    strace injection. Returns the trace."""
    p = subprocess.Popen(["update", "-local", PKG_DIR, "u-boot", "-w", "-loop"], executable=UPDATE,
                         cwd="/", env=DEVICE_ENV, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL, start_new_session=True)
    deadline = time.monotonic() + timeout
    worker = None
    while worker is None and time.monotonic() < deadline and p.poll() is None:
        for tid in os.listdir(f"/proc/{p.pid}/task"):
            syscall = (read(f"/proc/{p.pid}/task/{tid}/syscall") or b"").split()
            if tid != str(p.pid) and syscall[:2] == [READ_CALL, b"0x0"]:  # read(0, ...): the question waits
                worker = tid
        time.sleep(0.05)
    assert worker, "the worker never asked"
    cmd = ["strace", "-qq", "-y", "-o", TRACE, "-e", f"trace={TRACED}"]
    if inject:
        cmd += ["-e", f"inject={inject[0]}:signal=SIGKILL:when={inject[1]}"]
    tracer = subprocess.Popen([*cmd, "-p", worker], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while time.monotonic() < deadline:
        status = (read(f"/proc/{p.pid}/task/{worker}/status") or b"").decode()
        if re.search(r"^TracerPid:\s*[1-9]", status, re.M):
            break
        time.sleep(0.05)
    p.stdin.write(b"y\r")
    p.stdin.close()
    p.wait(timeout=timeout)
    tracer.wait(timeout=30)
    return open(TRACE).read()


def reseal_calls(trace):
    """The system calls on the two copies: (call, ordinal of that call in the trace, device), in order."""
    counts, calls = {}, []
    for line in trace.splitlines():
        m = re.match(r"^(\w+)\(", line)
        if not m:
            continue
        counts[m.group(1)] = counts.get(m.group(1), 0) + 1
        c = CALL.match(line)
        if c and c.group(3) in ("/dev/mtd2", "/dev/mtd7"):
            calls.append((m.group(1), counts[m.group(1)], c.group(3)))
    return calls


def prepare_cut_board(board):
    board.prepare(version=ENV_MODEL_VERSION, uboot_rev=b"V157\n")
    load_envs(LARGE)
    make_package(public=NEW_PACKAGE, images={"uboot": os.urandom(70000)})


@needs_pkg
@needs_printenv
def test_power_cut_at_every_system_call_of_the_reseal_leaves_a_valid_copy(board):
    prepare_cut_board(board)
    calls = reseal_calls(traced_reseal())
    names = [c[0] for c in calls]
    assert names.count("ioctl") == 2 and names.count("write") == 2, calls
    assert printenv(ENV_MTD, SMALL) == MAIN_VARS and printenv(BACKENV_MTD, SMALL) == BACKUP_VARS
    cuts = []
    for name, nth, device in calls:
        prepare_cut_board(board)
        trace = traced_reseal((name, nth))
        # The process died at the intended call, before it took effect.
        last = [line for line in trace.splitlines() if CALL.match(line)][-1]
        assert re.match(rf"^{name}\(\d+<{device}>.*= \?$", last), (name, nth, device, trace[-1500:])
        main_ok = sealed_for(ENV_MTD, MAIN_VARS)
        back_ok = sealed_for(BACKENV_MTD, BACKUP_VARS)
        assert main_ok or back_ok, f"cut before {name} #{nth} on {device}: no valid copy"
        cuts.append((name, device, main_ok, back_ok))
    print(f"\nre-seal cut before each of its {len(cuts)} system calls on the copies; one copy valid after each:")
    for name, device, main_ok, back_ok in cuts:
        print(f"  {name:6} {device}: env sealed for {[hex(x) for x in main_ok]}, "
              f"backenv sealed for {[hex(x) for x in back_ok]}")


# --- the operator's confirmation on a pseudo-terminal ---------------------------------------------
PROMPT = b"please confirm (y/n):"


def ask(keys, hang_up=False, timeout=120):
    """Runs a boot loader check without the updater bit on a pseudo-terminal and types keys once the
    question waits on a raw terminal. Returns the exit status and the screen."""
    master, slave = os.openpty()
    p = subprocess.Popen(["update", "-local", PKG_DIR, "u-boot", "-check", "-w", "-loop"], executable=UPDATE,
                         cwd="/", env=DEVICE_ENV, stdin=slave, stdout=slave, stderr=subprocess.DEVNULL,
                         start_new_session=True)
    os.close(slave)
    screen = b""
    deadline = time.monotonic() + timeout

    def pump(wait):
        nonlocal screen
        r, _, _ = select.select([master], [], [], wait)
        if r:
            try:
                screen += os.read(master, 4096)
            except OSError:
                return False
        return True

    while PROMPT not in screen and time.monotonic() < deadline and p.poll() is None:
        pump(0.2)
    while termios.tcgetattr(master)[3] & termios.ICANON and time.monotonic() < deadline and p.poll() is None:
        time.sleep(0.05)
    os.write(master, keys)
    if hang_up:
        os.close(master)
        status = p.wait(timeout=timeout)
        return status & 0xFF, screen
    while p.poll() is None and time.monotonic() < deadline:
        pump(0.2)
    while pump(0.2) and select.select([master], [], [], 0)[0]:
        pass
    os.close(master)
    return p.wait(timeout=10) & 0xFF, screen


CONFIRM_CASES = [
    ("yes", b"yes\r", False, 0, b"yes"),
    ("y with a correction", b"yx\x08\r", False, 0, b"yx\x08 \x08"),
    ("arrow key before y", b"\x1b[Ay\r", False, 0, b"y"),
    ("upper-case Y", b"Y\r", False, 255, b"Y"),
    ("Enter alone", b"\r", False, 255, b""),
    ("line feed does not end the answer", b"\ny\r", False, 0, b"y"),
    ("end of input", b"ye", True, 255, b""),
]


@needs_pkg
@pytest.mark.parametrize("name,keys,hang_up,status,echo", CONFIRM_CASES, ids=[c[0] for c in CONFIRM_CASES])
def test_boot_loader_update_asks_the_operator(board, name, keys, hang_up, status, echo):
    board.prepare()
    make_package(public=OLD_PACKAGE)
    got, screen = ask(keys, hang_up)
    assert got == status, screen
    assert b"warning: it will be a risk to update u-boot!" in screen
    assert b"please make sure the device will not be powered off or rebooted while updating!" in screen
    if not hang_up:
        # The watch's first line comes from the other thread, at a moment of its own: on a busy
        # board it may fall between the question and the echo.
        assert PROMPT + echo in screen.replace(b"Begin to start watch!", b""), screen
    if status == 0:
        assert b"user quit updating u-boot.bin!" not in screen, screen
    elif not hang_up:
        assert b"\r\nuser quit updating u-boot.bin!" in screen, screen


@needs_pkg
def test_boot_loader_update_with_the_updater_bit_asks_nothing(board):
    board.prepare()
    make_package(public=OLD_PACKAGE)
    status, out = run_update("-local", PKG_DIR, "u-boot", "-check", "-w")
    assert status == 0, out
    assert "please confirm" not in out and "warning: it will be a risk" not in out, out


# --- complete runs: completion report and update record ---------------------------------------
def install_images():
    # Whole pages (with their spare bytes for the program file system's writer).
    return {"kernel": os.urandom(270336), "program": os.urandom(270336), "activex": os.urandom(135168)}


@needs_pkg
@pytest.mark.parametrize("word,record,report", [("all", True, "update all success!"),
                                                ("program", False, "update program success!\n")])
def test_install_reports_and_records_only_a_complete_update(board, word, record, report):
    board.prepare()
    make_package(inner="R1002P03L01.0200", public=OLD_PACKAGE, images=install_images())
    status, out = run_update("-local", PKG_DIR, word, "-w", "-loop")
    assert status == 0, out
    # The report follows the worker's last line: the watch waits for the worker's end.
    assert f"done!{report}" in out, out
    assert read(RATE_FILE) == b"100"
    text = read(RECORD)
    if not record:
        assert text is None, text
        return
    lines = text.decode().split("\n")
    assert lines[:2] == ["Previous Verion: R1002P03L01.0105", "Upgraded Verion: R1002P03L01.0200"], lines
    assert len(lines) == 4 and lines[2] and lines[3] == "", lines


# --- runs up to the dispatch ---------------------------------------------------------------
def test_local_request_with_a_missing_package_fails_with_the_fetch_code(board):
    board.prepare()
    status, out = run_update("-local", "/tmp/nothing-here", "all", "-w")
    assert status == 255, out
    assert "compare version failed." in out, out
    assert read(RATE_FILE) == b"101"
    assert board.pids("daemon") and board.pids("core"), "recorder stopped although nothing was fetched"


@needs_pkg
def test_check_of_a_good_package_installs_nothing(board):
    board.prepare()
    make_package(public=OLD_PACKAGE)
    status, out = run_update("-local", PKG_DIR, "all", "-check", "-reboot")
    assert status == 0, out
    assert read(RATE_FILE) not in (b"99", b"100"), read(RATE_FILE)
    assert "done!" not in out
    assert board.reboot_requests().count("SIGTERM") == 0
    assert os.path.exists(PKG)
    assert read(RECORD) is None


@needs_pkg
def test_check_of_a_corrupted_package_removes_the_temporary_files(board):
    board.prepare()
    make_package(public=OLD_PACKAGE)
    with open(PKG, "r+b") as f:
        f.seek(5000)
        byte = f.read(1)
        f.seek(5000)
        f.write(bytes([byte[0] ^ 0xFF]))
    status, out = run_update("-local", PKG_DIR, "all", "-check", "-w")
    assert status == 252, out
    assert "update check crc failed." in out, out
    for path in ("/tmp/Program.bin", "/tmp/psResult", RATE_FILE):
        assert not os.path.exists(path), path


@needs_pkg
def test_local_request_stops_the_recorder_only_after_the_gate(board):
    board.prepare()
    make_package(public=OLD_PACKAGE, boards=("OTHER-BOARD",))
    status, out = run_update("-local", PKG_DIR, "all", "-w")
    assert status == 253, out  # -3: board not compatible
    assert "check update valid failed." in out, out
    assert board.pids("daemon") and board.pids("core")


def test_tftp_request_stops_the_recorder_before_the_download(board):
    board.prepare()
    status, out = run_update("-tftp", "127.0.0.1", "all", "-w")
    assert status != 0, out
    assert "compare version failed." in out, out
    assert not board.pids("daemon") and not board.pids("core")
