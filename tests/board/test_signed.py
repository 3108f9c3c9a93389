"""Signed packages on the board: with a trusted key in /etc/update/keys/ only what its owner signed is
installed or run; without a key everything goes as before. Each refused package leaves the flash and
/tmp/busybox as they were, starts no updater and ends with code -6."""
import os
import shutil
import struct
import subprocess
import zlib

import pytest

import boardlib
import e2e

KEYS = "/etc/update/keys"
PKG_DIR = "/tmp/pkg"
PKG = f"{PKG_DIR}/Program.bin"
KERNEL_ENTRY = 3  # table index of the kernel in the layout in force
FAILED_STATUS = 250  # the run's code -6 as an exit status

pytestmark = e2e.needs_pkg_tool


# CRC-32/MPEG-2 is zlib's CRC-32 on bit-reversed bytes, reversed again and without the final inversion.
BIT_REVERSED = bytes(int(f"{i:08b}"[::-1], 2) for i in range(256))


def crc32_mpeg2(data):
    crc = zlib.crc32(data.translate(BIT_REVERSED)) ^ 0xFFFFFFFF
    return int(f"{crc:032b}"[::-1], 2)


def with_crc_made_right(package):
    """The package with the CRC of its data region written into the head, as anyone can do."""
    head = package[:256].split(b"\0", 1)[0].split(b"$")
    text = b"$".join(head[:3] + [str(crc32_mpeg2(package[4096:])).encode()])
    return text.ljust(256, b"\0") + package[256:]


def tool(*args):
    r = subprocess.run([e2e.PKG_TOOL, *args], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    assert r.returncode == 0, r.stdout.decode(errors="replace")
    return r.stdout.decode()


@pytest.fixture
def keys(board):
    """Two key pairs in /tmp/keys; the board trusts "own" (its folder removed again after the case)."""
    board.prepare()
    os.makedirs("/tmp/keys")
    tool("keygen", "-o", "/tmp/keys/own")
    tool("keygen", "-o", "/tmp/keys/other")
    shutil.rmtree(KEYS, ignore_errors=True)
    os.makedirs(KEYS)
    shutil.copy("/tmp/keys/own.pub", f"{KEYS}/own.pub")
    yield "/tmp/keys"
    shutil.rmtree(KEYS, ignore_errors=True)


def key_id(pub):
    """The key id that verify prints for a package signed with the key."""
    out = tool("verify", "--key", pub, PKG)
    return out.split("signed by key ")[1].split(")")[0]


def small_package(sign=None, updater=False):
    extra = ("--sign-key", sign) if sign else ()
    return e2e.make_package(PKG, images={"kernel": e2e.pattern("kernel", 40000 + 17)}, updater=updater,
                            extra=extra)


def assert_refused(board, r, reason, kernel_before, what="", relocation=False):
    log = board.log() or ""
    what = f"{what}\n{r}\n{log}"
    assert r.status == FAILED_STATUS, what
    assert f"package {PKG} refused: {reason}" in r.out, what
    if relocation:
        # as any failure of the relocation path: its line and the failed rate
        assert "RelocateUpdate failed." in r.out, what
    else:
        assert "check update signature failed.err:-6!\n" in r.out, what
    assert e2e.read("/tmp/update_rate.log") == b"101", what
    assert "Launch update cmd" not in r.out, what
    assert not os.path.lexists("/tmp/busybox"), what
    assert e2e.calls("nandwrite") == [], what
    assert board.read_flash(4, 0, len(kernel_before)) == kernel_before, what
    if not relocation:
        # the usual tail of a failed worker
        assert "Update failed. System reboot soon..." in r.out, what


def test_signed_package_installs_with_the_key(board, keys):
    pkg = small_package(sign=f"{keys}/own.key")
    r = board.run("-local", PKG_DIR, "uImage", "-w")
    log = board.log()
    assert r.status == 0, f"{r}\n{log}"
    line = f"package signed by trusted key {KEYS}/own.pub (key id {key_id(f'{keys}/own.pub')})\n"
    assert line in r.out, r
    assert "signatures are not checked" not in r.out, r
    image = pkg.images["kernel"]
    assert board.read_flash(4, 0, len(image)) == image


def test_signed_package_relaunches_and_the_relaunched_updater_checks_again(board, keys):
    pkg = small_package(sign=f"{keys}/own.key", updater=True)
    r = board.run("-local", PKG_DIR, "all", "-w")
    assert r.status == 0, f"{r}\n{board.log()}"
    line = f"package signed by trusted key {KEYS}/own.pub (key id {key_id(f'{keys}/own.pub')})\n"
    launch = r.out.index("Launch update cmd (")
    assert line in r.out[:launch], r  # before the package's updater was extracted and started
    assert line in r.out[launch:], r  # and again by that updater
    image = pkg.images["kernel"]
    assert board.read_flash(4, 0, len(image)) == image


def _other_key(keys):
    small_package(sign=f"{keys}/other.key")
    return "signed by key ", ", which is not trusted\n"


def _unsigned(keys):
    small_package()
    return "the package is not signed\n", ""


def _byte_changed(keys):
    pkg = small_package(sign=f"{keys}/own.key")
    data = bytearray(e2e.read(PKG))
    at = pkg.entry("kernel")["offset"] + 1234
    data[at] ^= 0x01
    with open(PKG, "wb") as f:
        f.write(with_crc_made_right(bytes(data)))
    tool("verify", PKG)  # the CRC is right: only the signature tells
    return f"sub-image {KERNEL_ENTRY} (kernel.img) does not match its signed SHA-256\n", ""


def _flash_offset(keys):
    small_package(sign=f"{keys}/own.key")
    data = bytearray(e2e.read(PKG))
    field = 2052 + KERNEL_ENTRY * 144 + 136
    offset = struct.unpack_from("<I", data, field)[0]
    struct.pack_into("<I", data, field, offset + 0x20000)
    with open(PKG, "wb") as f:
        f.write(bytes(data))
    return (f"sub-image {KERNEL_ENTRY} (kernel.img) differs from its signed entry "
            "(name, length, offset or flash offset)\n"), ""


CASES = [
    ("other key", _other_key, ("uImage",)),
    ("unsigned", _unsigned, ("uImage",)),
    ("one byte changed, CRC made right", _byte_changed, ("uImage",)),
    ("another flash offset", _flash_offset, ("uImage",)),
    ("forced, other key", _other_key, ("uImage", "-f")),
]


@pytest.mark.parametrize("case", CASES, ids=[c[0] for c in CASES])
def test_package_not_signed_by_a_trusted_key_is_refused_before_any_write(board, keys, case):
    name, make, words = case
    kernel_before = board.read_flash(4, 0, 4096)
    start, end = make(keys)
    r = board.run("-local", PKG_DIR, *words, "-w")
    assert_refused(board, r, start, kernel_before, name)
    assert end in r.out, r


def _flip(pkg, who, crc_made_right):
    """One byte of a component's sub-image changed after signing; the CRC made right again or not."""
    data = bytearray(e2e.read(PKG))
    data[pkg.entry(who)["offset"] + 777] ^= 0x01
    with open(PKG, "wb") as f:
        f.write(with_crc_made_right(bytes(data)) if crc_made_right else bytes(data))


PROGRAM_ENTRY = 4  # table index of the program in the layout in force
UPDATER_ENTRY = 8

# A run hashes only the sub-images it reads: a byte changed in another one does not stop it, one changed
# in a sub-image it reads does. (name, package has an updater, words, changed component, result): result
# is the hashed table indexes of a run that goes through, or the refusal's reason and whether the
# relaunched updater is the one that refuses.
TOUCHED_CASES = [
    ("kernel, program changed", False, ("uImage",), "program", "3"),
    ("kernel, kernel changed", False, ("uImage",), "kernel",
     (f"sub-image {KERNEL_ENTRY} (kernel.img) does not match its signed SHA-256\n", False)),
    ("kernel forced, program changed, CRC left wrong", False, ("uImage", "-f"), "program", "3"),
    ("kernel forced, kernel changed, CRC left wrong", False, ("uImage", "-f"), "kernel",
     (f"sub-image {KERNEL_ENTRY} (kernel.img) does not match its signed SHA-256\n", False)),
    # "-loop" (as the relaunched updater is started) installs here: the package's updater is not read
    ("kernel with -loop, package's updater changed", True, ("uImage", "-loop"), "updater", "3"),
    ("kernel, package's updater changed", True, ("uImage",), "updater",
     (f"sub-image {UPDATER_ENTRY} (updater.img) does not match its signed SHA-256\n", False)),
    ("all, package's updater changed", True, ("all",), "updater",
     (f"sub-image {UPDATER_ENTRY} (updater.img) does not match its signed SHA-256\n", False)),
    # a check answers for the whole update: the package's updater and what that updater would install
    ("check of all, program changed", True, ("all", "-check"), "program",
     (f"sub-image {PROGRAM_ENTRY} (program.img) does not match its signed SHA-256\n", False)),
    ("all, program changed: the relaunched updater refuses", True, ("all",), "program",
     (f"sub-image {PROGRAM_ENTRY} (program.img) does not match its signed SHA-256\n", True)),
]


@pytest.mark.parametrize("case", TOUCHED_CASES, ids=[c[0] for c in TOUCHED_CASES])
def test_only_the_sub_images_the_run_reads_are_checked(board, keys, case):
    name, updater, words, changed, result = case
    kernel = e2e.pattern("kernel", 40000 + 17)
    program = e2e.pattern("program", (e2e.PAGE + e2e.OOB) * 8)
    pkg = e2e.make_package(PKG, images={"kernel": kernel, "program": program}, updater=updater,
                           extra=("--sign-key", f"{keys}/own.key"))
    forced = "-f" in words
    _flip(pkg, changed, crc_made_right=not forced)
    kernel_before = board.read_flash(4, 0, 4096)
    r = board.run("-local", PKG_DIR, *words, "-w")
    log = board.log() or ""
    what = f"{name}\n{r}\n{log}"
    if isinstance(result, str):
        assert r.status == 0, what
        assert f"signed sub-images checked by their SHA-256: {result}\n" in log, what
        assert board.read_flash(4, 0, len(kernel)) == kernel, what
        return
    reason, by_relaunched = result
    if "-check" in words:
        # a check that fails: its own tail, nothing started or written
        assert r.status == FAILED_STATUS, what
        assert f"package {PKG} refused: {reason}check update signature failed.err:-6!\n" in r.out, what
        assert r.out.endswith("load or update failed!err:-6\n"), what
        assert "Launch update cmd" not in r.out and e2e.calls("nandwrite") == [], what
        assert board.read_flash(4, 0, len(kernel_before)) == kernel_before, what
        return
    if not by_relaunched:
        assert_refused(board, r, reason, kernel_before, name)
        return
    # The first run checked the updater alone and started it; that updater checks what it installs.
    launch = r.out.index("Launch update cmd (")
    assert f"signed sub-images checked by their SHA-256: {UPDATER_ENTRY}\n" in log, what
    assert f" refused: {reason}" in r.out[launch:], what
    assert r.status != 0, what
    assert e2e.calls("nandwrite") == [], what
    assert board.read_flash(4, 0, len(kernel_before)) == kernel_before, what


def test_first_run_with_a_foreign_updater_never_starts_it(board, keys):
    small_package(sign=f"{keys}/other.key", updater=True)
    kernel_before = board.read_flash(4, 0, 4096)
    r = board.run("-local", PKG_DIR, "all", "-w")
    assert_refused(board, r, "signed by key ", kernel_before)


def test_relocation_path_refuses_a_foreign_updater(board, keys):
    small_package(updater=True)
    kernel_before = board.read_flash(4, 0, 4096)
    r = board.run("-local", PKG_DIR, "all", "-w", "-web")  # an unknown word: handed to the package's updater
    assert_refused(board, r, "the package is not signed\n", kernel_before, relocation=True)


@pytest.mark.parametrize("signed", [False, True], ids=["unsigned", "signed"])
def test_board_without_key_installs_as_before(board, signed):
    board.prepare()
    shutil.rmtree(KEYS, ignore_errors=True)
    sign = None
    if signed:
        os.makedirs("/tmp/keys")
        tool("keygen", "-o", "/tmp/keys/own")
        sign = "/tmp/keys/own.key"
    pkg = small_package(sign=sign)
    r = board.run("-local", PKG_DIR, "uImage", "-w")
    assert r.status == 0, f"{r}\n{board.log()}"
    assert r.out.count(f"no trusted key in {KEYS}: package signatures are not checked\n") == 1, r
    image = pkg.images["kernel"]
    assert board.read_flash(4, 0, len(image)) == image


# --- without the signature library on the board -------------------------------------------------

CRYPTO = "libcrypto.so.3"


def test_without_the_signature_library_a_board_with_a_key_installs_nothing(board, keys):
    """The library is opened when the first trusted key is read: the applets run without it, and a
    board that trusts a key then refuses even a package that key signed."""
    kernel_before = board.read_flash(4, 0, 4096)
    small_package(sign=f"{keys}/own.key")
    with boardlib.hidden_library(CRYPTO):
        applet = board.run("flashcp", "-h")
        r = board.run("-local", PKG_DIR, "uImage", "-w")
        assert_refused(board, r, "signed by key ", kernel_before)
    usage = "Usage: flashcp [-v] -g file_offset -l file_length -o flash_offset\n"
    assert (applet.status, applet.out, applet.err) == (1, "", usage), applet
    assert f"]Fail to load {CRYPTO}: " in board.log(), board.log()
    assert f"trusted key ignored: {KEYS}/own.pub cannot be read without {CRYPTO}\n" in r.out, r
    assert ", which is not trusted\n" in r.out, r


def test_without_the_signature_library_a_board_without_key_installs_as_before(board):
    board.prepare()
    shutil.rmtree(KEYS, ignore_errors=True)
    pkg = small_package()
    with boardlib.hidden_library(CRYPTO):
        r = board.run("-local", PKG_DIR, "uImage", "-w")
    assert r.status == 0, f"{r}\n{board.log()}"
    assert r.out.count(f"no trusted key in {KEYS}: package signatures are not checked\n") == 1, r
    assert "Fail to load" not in board.log(), board.log()
    image = pkg.images["kernel"]
    assert board.read_flash(4, 0, len(image)) == image


def test_raw_image_load_is_refused_on_a_board_with_a_key(board, keys):
    """A raw image ("-debug") carries no signature: with a trusted key it is never fetched or written."""
    os.makedirs("/tmp/raw", exist_ok=True)
    with open("/tmp/raw/uImage", "wb") as f:
        f.write(e2e.pattern("raw kernel", 5000))
    before = board.read_flash(4, 0, 5000)
    r = board.run("-local", "/tmp/raw", "uImage", "-debug", "-w")
    what = f"{r}\n{board.log()}"
    assert r.status == FAILED_STATUS, what
    assert f"raw image load refused: this board takes only packages signed by a key in {KEYS}\n" in r.out, what
    assert e2e.calls("nandwrite") == [] and e2e.calls("busybox") == [], what
    assert board.read_flash(4, 0, 5000) == before, what
    assert board.reboot_requests() == [], what


# This project's updater from before signed packages (scripts/old-updater builds it into the build tree).
OLD_UPDATER = os.path.join(e2e.BUILD, "old-updater", "update")


@pytest.mark.skipif(not os.access(OLD_UPDATER, os.X_OK),
                    reason=f"no updater from before signed packages in {OLD_UPDATER} (scripts/old-updater BUILD)")
def test_old_updater_installs_a_signed_package(board):
    """An updater that knows nothing of signatures reads the table and the CRC of a signed package as
    before and installs it."""
    board.prepare()
    os.makedirs("/tmp/keys")
    tool("keygen", "-o", "/tmp/keys/own")
    kernel = e2e.pattern("kernel", 40000 + 17)
    activex = e2e.pattern("activex", (e2e.PAGE + e2e.OOB) * 8)
    e2e.make_package(PKG, images={"kernel": kernel, "activex": activex}, updater=False,
                     extra=("--sign-key", "/tmp/keys/own.key"))
    assert "ECDSA P-256, key id " in tool("info", PKG)
    with subprocess.Popen(["update", "-local", PKG_DIR, "all", "-w"], executable=OLD_UPDATER, cwd="/",
                          env=boardlib.DEVICE_ENV, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, start_new_session=True) as p:
        out, err = p.communicate(timeout=120)
    out = out.decode(errors="replace")
    log = board.log() or ""
    what = f"exit status {p.returncode}\n--- stdout\n{out[-3000:]}\n--- log\n{log[-3000:]}"
    assert p.returncode == 0, what
    assert out.endswith("done!"), what  # the end of a run that installed what it was asked for
    assert e2e.read("/tmp/update_rate.log") == b"100", what
    assert "update check crc failed." not in out and "signature" not in out, what  # it knows nothing of them
    assert board.read_flash(4, 0, len(kernel)) == kernel, what
    image = e2e.flash_image(activex, e2e.oob_form("activex", "yaffs2"))
    assert board.read_flash(6, 0, len(image)) == image, what
