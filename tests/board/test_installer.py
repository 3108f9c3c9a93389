"""Installing on the board: the copy into RAM, the relocation path that hands unknown words to the
package's updater, and the relaunch of that updater."""
import glob
import io
import os
import re
import stat
import warnings
import zipfile

import pytest

import e2e
from boardlib import UPDATE
from boardlib import read_bytes as read


def build_package(path, images):
    """Makes the package at path from {component: bytes}; returns its bytes."""
    # The images are raw: the package is checked for the jffs2 system these cases boot.
    return read(e2e.make_package(path, images, public="R1002P03L09", inner="I2", updater=False, rootfs="jffs2").path)


def own_updater():
    return read(UPDATE)


RUN_DIR = r"/tmp/update-run\.[A-Za-z0-9]{6}"  # the run's private directory, made anew by every run


def relaunch_line(directory, words, end="\n"):
    """The pattern of the log line that starts the package's updater staged in the run's directory."""
    return (r"Launch update cmd \(chmod \+x (" + RUN_DIR + r")/busybox; \1/busybox update -local " +
            re.escape(directory) + " " + re.escape(words) + r" -loop\)" + re.escape(end))


def run_dirs():
    """The run directories left in /tmp: none once a run has ended."""
    return glob.glob("/tmp/update-run.*")


# --- the relocation path ------------------------------------------------------------------------

def test_unknown_word_reaches_the_package_updater_which_ends_it(board):
    board.prepare()
    updater = own_updater()
    build_package("/tmp/pkg/Program.bin", {"kernel": os.urandom(5000), "updater": updater})
    r = board.run("-local", "/tmp/pkg", "all", "-w", "-web")
    # The directory is the package path in front of "Program.bin".
    assert re.search(relaunch_line("/tmp/pkg/", "all -w -web "), r.out), r
    # The package's updater (this program) does not know the word either and does not relaunch again.
    assert "unknown options for the relaunched updater: -web \n" in r.out, r
    assert r.out.count("Launch update cmd (") == 2, r  # the launch line and its failure line, once
    assert re.search(relaunch_line("/tmp/pkg/", "all -w -web ", " failed\n"), r.out), r
    assert r.status == 255, r
    # The updater was staged in the run's own directory, which goes with the run; nothing at /tmp/busybox.
    assert run_dirs() == [] and not os.path.lexists("/tmp/busybox")
    assert read("/tmp/update_rate.log") == b"101"
    assert board.log() is None, board.log()
    assert board.reboot_requests() == []
    # Nothing was written to the flash.
    assert board.calls("nandwrite") == []


def test_a_check_reaches_the_package_updater_as_a_check(board):
    board.prepare()
    # a package updater that knows words this one does not: a stand-in that shows its command line
    updater = b"#!/bin/sh\necho \"$@\" > /tmp/updater-args\n"
    build_package("/tmp/pkg/Program.bin", {"kernel": os.urandom(5000), "updater": updater})
    r = board.run("-local", "/tmp/pkg", "all", "-check", "-x")
    assert r.status == 0, r
    assert read("/tmp/updater-args") == b"update -local /tmp/pkg/ all -w -check -x -loop\n", r
    assert board.reboot_requests() == []


@pytest.mark.parametrize("force", [False, True], ids=["checked", "forced"])
def test_package_with_bad_crc_is_not_run_unless_forced(board, force):
    board.prepare()
    package = bytearray(build_package("/tmp/pkg/Program.bin", {"kernel": os.urandom(5000),
                                                                      "updater": own_updater()}))
    package[4096 + 10] ^= 0xFF
    board.write_file("/tmp/pkg/Program.bin", bytes(package))
    args = ("-local", "/tmp/pkg", "all", "-w") + (("-f",) if force else ()) + ("-web",)
    r = board.run(*args)
    if force:
        assert re.search(relaunch_line("/tmp/pkg/", "all -f -w -web "), r.out), r
    else:
        assert "update check crc failed." in r.out, r
        assert "RelocateUpdate failed." in r.out, r
        assert "Launch update cmd" not in r.out, r
        assert r.status == (-4) & 0xFF, r
        assert read("/tmp/busybox") is None
        assert read("/tmp/update_rate.log") == b"101"
        # The fetched package stays.
        assert read("/tmp/pkg/Program.bin") == bytes(package)


def test_package_without_updater_ends_the_relocation(board):
    board.prepare()
    build_package("/tmp/pkg/Program.bin", {"kernel": os.urandom(5000)})
    r = board.run("-local", "/tmp/pkg", "all", "-web")
    assert "RelocateUpdate failed." in r.out, r
    assert "Launch update cmd" not in r.out, r
    assert r.status == 255, r
    assert read("/tmp/busybox") is None
    assert read("/tmp/update_rate.log") == b"101"


def test_package_directory_stays_one_word(board):
    board.prepare()
    directory = "/tmp/my pkg;$(touch /tmp/pwned)"
    build_package(os.path.join(directory, "Program.bin"), {"updater": own_updater()})
    r = board.run("-local", directory, "uImage", "-web")
    quoted = "'/tmp/my pkg;$(touch /tmp/pwned)/'"
    assert re.search(relaunch_line(quoted, "uImage -web "), r.out), r
    assert "unknown options for the relaunched updater: -web \n" in r.out, r
    assert not os.path.exists("/tmp/pwned")


# --- running from RAM ---------------------------------------------------------------------------

CP_SHIM = "#!/bin/sh\necho \"$*\" >> /tmp/cp-calls\nexec /bin/busybox cp \"$@\"\n"


def shim_env(board):
    board.write_file("/tmp/shim/cp", CP_SHIM, 0o755)
    return {"PATH": "/tmp/shim:/board/bin:/usr/sbin:/usr/bin:/sbin:/bin"}


def cp_calls():
    text = read("/tmp/cp-calls")
    return [] if text is None else text.decode().splitlines()


def test_run_from_another_path_continues_from_one_ram_copy(board):
    board.prepare()
    env = shim_env(board)
    r = board.run("-local", "/tmp/nothing", "all", "-w", env=env)
    # One copy, into the run's directory; the copy does not copy itself again.
    calls = cp_calls()
    assert len(calls) == 1 and re.fullmatch(f"-f {re.escape(UPDATE)} {RUN_DIR}/memupdate", calls[0]), r
    # The copy carried on with the same words: its start record shows them.
    assert "-local /tmp/nothing all -w" in (board.log() or ""), f"{board.log()}\n{r}"
    assert run_dirs() == []


@pytest.mark.parametrize("path", ["/tmp/memupdate", "/tmp/busybox"])
def test_a_program_at_a_fixed_name_in_tmp_is_no_ram_copy(board, path):
    # Anybody may have put a program at these names: started from there, the run still copies itself into
    # a directory of its own first.
    board.prepare()
    env = shim_env(board)
    board.write_file(path, own_updater(), 0o755)
    r = board.shell(f"PATH={env['PATH']} {path} -local /tmp/nothing all -w", timeout=120)
    calls = cp_calls()
    assert len(calls) == 1 and re.fullmatch(f"-f {re.escape(path)} {RUN_DIR}/memupdate", calls[0]), r
    assert "Start update process" in (board.log() or ""), f"{board.log()}\n{r}"


@pytest.mark.parametrize("length, taken", [(63, True), (64, False)], ids=["63", "64"])
def test_executable_path_length(board, length, taken):
    board.prepare()
    env = shim_env(board)
    path = "/tmp/" + "u" * (length - len("/tmp/"))
    assert len(path) == length
    board.write_file(path, own_updater(), 0o755)
    r = board.shell(f"PATH={env['PATH']} {path} -local /tmp/nothing all -w", timeout=120)
    if taken:
        calls = cp_calls()
        assert len(calls) == 1 and re.fullmatch(f"-f {re.escape(path)} {RUN_DIR}/memupdate", calls[0]), r
        assert "read update link failed" not in r.out, r
    else:
        assert "read update link failed, error: File name too long\n" in r.out, r
        assert cp_calls() == [], r
        assert r.status == 255, r
        assert board.reboot_requests().count("SIGTERM") >= 1


# --- installing ---------------------------------------------------------------------------------

def zip_bytes(members):
    """A zip archive of (name, bytes) members; a third item True makes the member a symbolic link to its bytes."""
    buf = io.BytesIO()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # duplicate names are part of some cases
        with zipfile.ZipFile(buf, "w") as z:
            for name, data, *link in members:
                info = zipfile.ZipInfo(name)
                info.create_system = 3
                mode = (stat.S_IFLNK | 0o777) if link and link[0] else (stat.S_IFREG | 0o644)
                info.external_attr = mode << 16
                z.writestr(info, data)
    return buf.getvalue()


MANUINFO = b"VENDOR:OEM Ltd\nMAC_ADDRESS:ff:ff:ff:ff:ff:ff\nMODEL:NVR-8\nBOARD_SERIAL_NUMBER_X:oem\n"
# A longer key ("BOARD_SERIAL_NUMBER_X") is a line of the package's own: it stays.
MANUINFO_ADAPTED = b"VENDOR:OEM Ltd\nMAC_ADDRESS=00:11:22:33:44:55\nMODEL:NVR-8\nBOARD_SERIAL_NUMBER_X:oem\n"
# Program and web plug-in images go to the flash as raw pages on a jffs2 system (on yaffs2 they would carry
# their spare bytes).
ROOTFS = "jffs2"
LANGUAGE_CFG = b"@@\r\nE_CONFIG_VER:1.00\r\nDEFAULT_LANGUAGE:EN\r\nSUPPORT_LANGUAGE:3,0,0,0\r\n$$\r\n"


def images_for_all():
    return {
        "kernel": os.urandom(70000),
        "program": os.urandom(150000),
        "activex": os.urandom(30000),
        "slave-kernel": os.urandom(20000),
        "slave-program": os.urandom(25000),
        "slave-uboot": os.urandom(9000),
        "uboot": os.urandom(8000),
        "logo-non": b"neutral logo from the package",
    }


def assert_written(board, written, images):
    mtd = {"kernel": 4, "program": 5, "activex": 6, "slave-kernel": 10, "slave-program": 11, "slave-uboot": 9,
           "uboot": 1}
    for who, n in mtd.items():
        data = images[who]
        got = board.read_flash(n, 0, len(data))
        if who in written:
            assert got == data, f"{who} on /dev/mtd{n} differs from its sub-image"
        else:
            assert got != data, f"{who} on /dev/mtd{n} was written"


def test_first_run_hands_the_installation_to_the_package_updater(board):
    board.prepare(rootfs=ROOTFS)
    images = images_for_all()
    images["updater"] = own_updater()
    images["custom"] = zip_bytes([("oem/manuinfo.txt", MANUINFO), ("oem/bootlogo_non.gz", b"oem logo")])
    package = build_package("/tmp/pkg/Program.bin", images)
    r = board.run("-local", "/tmp/pkg", "all", timeout=600)
    assert re.search(relaunch_line("/tmp/pkg/", "all  -w"), r.out), r
    assert not re.search(relaunch_line("/tmp/pkg/", "all  -w", " failed"), r.out), r
    assert r.status == 0, r
    assert_written(board, {"kernel", "program", "activex", "slave-kernel", "slave-program"}, images)
    # The child applied the customisation and handed the language over.
    assert board.stored("loadtools", "ManuInfo") == MANUINFO_ADAPTED
    assert board.stored("loadtools", "CfgInfo") == LANGUAGE_CFG
    assert board.stored("flash_tool", "bootlogo_non.gz") == b"oem logo"
    assert not os.path.exists("/tmp/cfginfo.txt")
    # Only the child reports; the first run reboots once, at its end.
    assert r.out.count("update all success!") == 1, r
    # One reboot request of the first run (its three rounds); none of the child.
    assert board.reboot_requests().count("SIGTERM") == 3
    assert read("/tmp/update_rate.log") == b"100"
    # The package kept its name through the relaunch; the step's second name of it (the hard link)
    # is gone once the step is over.
    assert read("/tmp/pkg/Program.bin") == package
    assert not os.path.lexists("/tmp/pkg/lnAll.bin")
    log = board.log() or ""
    for text in ("after encode, szUpdatePara: all  -w", "create hard link /tmp/pkg//lnAll.bin success",
                 "update uImage......", "update program......", "update web oem activex & logo......",
                 "update slave uImage......", "update slave program......"):
        assert text in log, f"log lacks {text!r}\n{log}"
    assert log.index("update uImage......") < log.index("update program......") < log.index(
        "update web oem activex & logo......") < log.index("update slave uImage......")


def test_package_without_updater_installs_directly(board):
    board.prepare(rootfs=ROOTFS)
    images = images_for_all()
    build_package("/tmp/pkg/Program.bin", images)
    r = board.run("-local", "/tmp/pkg", "all", "-w", timeout=600)
    assert r.status == 0, r
    assert "Launch update cmd" not in r.out, r
    assert_written(board, {"kernel", "program", "activex", "slave-kernel", "slave-program"}, images)
    assert read("/tmp/update_rate.log") == b"100"


def test_package_outside_ram_is_copied_before_the_relaunch(board):
    board.prepare(rootfs=ROOTFS)
    images = {"kernel": os.urandom(40000), "updater": own_updater()}
    build_package("/root/pkg/Program.bin", images)
    r = board.run("-local", "/root/pkg", "uImage", "-w", timeout=600)
    # into the run's own directory, which the package's updater is started on
    found = re.search(f"update relocate /root/pkg/Program.bin -> ({RUN_DIR})/Program.bin", r.out)
    assert found, r
    assert re.search(relaunch_line(found.group(1), "uImage  -w"), r.out), r
    assert not os.path.lexists("/tmp/Program.bin")
    assert r.status == 0, r
    assert board.read_flash(4, 0, 40000) == images["kernel"]


def test_failing_kernel_write_ends_the_step_before_the_program(board):
    board.prepare(rootfs=ROOTFS)
    images = images_for_all()
    build_package("/tmp/pkg/Program.bin", images)
    board.fail_tool("nandwrite")
    r = board.run("-local", "/tmp/pkg", "all", "-w", timeout=600)
    assert r.status != 0, r
    log = board.log() or ""
    assert "update uImage failed." in log, log
    assert "update program......" not in log, log
    assert not any("/dev/mtd5" in call for call in board.calls("nandwrite")), board.calls("nandwrite")


def test_boot_loader_step_never_applies_the_customisation(board):
    board.prepare(rootfs=ROOTFS)
    images = images_for_all()
    images["custom"] = zip_bytes([("oem/bootlogo_non.gz", b"oem logo")])
    build_package("/tmp/pkg/Program.bin", images)
    # The package carries no updater: this run writes the boot loader and asks first.
    r = board.run("-local", "/tmp/pkg", "uboot", "-w", stdin=b"y\r", timeout=600)
    assert r.status == 0, r
    assert "please confirm (y/n):" in r.out, r
    assert board.calls("flash_tool") == [], board.calls("flash_tool")
    assert_written(board, {"uboot", "slave-uboot"}, images)


@pytest.mark.parametrize("rootfs, line", [
    ("jffs2", "-o remount,ro -t jffs2 /dev/mtdblock3 /var/runtime"),
    ("yaffs2", "-o remount,ro -t yaffs2 /dev/mtdblock3 /var/runtime"),
])
def test_configuration_alone_remounts_read_only_first(board, rootfs, line):
    board.prepare(rootfs=rootfs)
    board.write_file("/tmp/shim/mount", "#!/bin/sh\necho \"$*\" >> /tmp/mount-calls\nexit 0\n", 0o755)
    env = {"PATH": "/tmp/shim:/board/bin:/usr/sbin:/usr/bin:/sbin:/bin"}
    images = {"config": os.urandom(30000)}
    build_package("/tmp/pkg/Program.bin", images)
    r = board.run("-local", "/tmp/pkg", "config", "-w", env=env, timeout=600)
    assert r.status == 0, r
    assert (read("/tmp/mount-calls") or b"").decode().splitlines() == [line], r
    # The configuration partition is erased after the remount; nothing is written into it.
    log = board.log() or ""
    assert log.index("remount config mtd as read-only") < log.index("loading config....") < log.index(
        "flash_eraseall /dev/mtd3"), log
    assert not any("/dev/mtd3" in call for call in board.calls("nandwrite")), board.calls("nandwrite")


# A customisation archive that does not load is a failure like the others: the step stops before its
# first erase, and the kernel partition keeps what it held.
@pytest.mark.parametrize("name, archive, stored, log_has, ok", [
    ("only the logo", zip_bytes([("oem/bootlogo_non.gz", b"oem logo")]),
     {"bootlogo_non.gz": b"oem logo"}, (), True),
    ("corrupt archive", b"PK\x03\x04garbage" * 10, {"bootlogo_non.gz": b"neutral logo from the package"},
     (r"tar file /tmp/update-run\.[A-Za-z0-9]{6}/custom\.zip failed\.", r"load custom failed\."), False),
], ids=["only_logo", "corrupt"])
def test_customisation_archive(board, name, archive, stored, log_has, ok):
    board.prepare(rootfs=ROOTFS)
    images = {"kernel": os.urandom(20000), "logo-non": b"neutral logo from the package", "custom": archive}
    build_package("/tmp/pkg/Program.bin", images)
    before = board.read_flash(4, 0, 20000)
    r = board.run("-local", "/tmp/pkg", "all", "-w", timeout=600)
    assert (r.status == 0) == ok, f"{name}: {r}"
    for file_name, data in stored.items():
        assert board.stored("flash_tool", file_name) == data, name
    assert board.stored("loadtools", "ManuInfo") is None
    assert board.stored("loadtools", "CfgInfo") == LANGUAGE_CFG
    log = board.log() or ""
    for text in log_has:
        assert re.search(text, log), f"{name}: log lacks {text!r}\n{log}"
    assert board.read_flash(4, 0, 20000) == (images["kernel"] if ok else before)
    if not ok:
        assert "update all success!" not in log and "Begin write flash" not in log, log


@pytest.mark.parametrize("members, logo, ok", [
    ([("busybox", b"not the updater"), ("../Program.bin", b"x"), ("/tmp/escape_abs", b"x"),
      ("oem/../escape_mid", b"x"), ("oem/res.zip", b"../busybox", True), ("oem/bootlogo_non.gz", b"oem logo")],
     b"oem logo", True),
    # A link first, then a plain member of the same name that would be written through it: the unpacker
    # gives up, so nothing of the archive is stored, and the update fails before its first erase.
    ([("oem/res.zip", b"../busybox", True), ("oem/res.zip", b"written through the link"),
      ("oem/bootlogo_non.gz", b"oem logo")], b"", False),
], ids=["escaping_names_and_link", "write_through_link"])
def test_archive_members_never_land_outside_the_oem_directory(board, members, logo, ok):
    board.prepare(rootfs=ROOTFS)
    images = {"kernel": os.urandom(20000), "custom": zip_bytes(members)}
    build_package("/tmp/pkg/Program.bin", images)
    r = board.run("-local", "/tmp/pkg", "all", "-w", timeout=600)
    assert (r.status == 0) == ok, r
    assert not os.path.lexists("/tmp/busybox")
    assert read("/tmp/pkg/Program.bin")[4096:4096 + 20000] == images["kernel"]
    for path in ("/tmp/Program.bin", "/tmp/escape_abs", "/tmp/tmp/escape_abs", "/tmp/escape_mid"):
        assert not os.path.lexists(path), path
    assert not os.path.islink("/tmp/oem/res.zip")
    # The resource pack was a link: it is not stored.
    assert board.stored("flash_tool", "res_compress.tar.gz") is None, board.log()
    assert board.stored("flash_tool", "bootlogo_non.gz") == logo, board.log()


def test_forced_request_installs_a_package_whose_crc_does_not_match(board):
    board.prepare(rootfs=ROOTFS)
    package = bytearray(build_package("/tmp/pkg/Program.bin", {"kernel": os.urandom(20000)}))
    package[4096 + 100] ^= 0xFF
    board.write_file("/tmp/pkg/Program.bin", bytes(package))
    r = board.run("-local", "/tmp/pkg", "uImage", "-w", "-f", timeout=600)
    assert r.status == 0, r
    assert "update check crc failed." not in r.out, r
    assert board.read_flash(4, 0, 20000) == bytes(package[4096:4096 + 20000])


PLANT = b"#!/bin/sh\ntouch /tmp/planted-ran\nexit 0\n"


def test_flash_tools_are_the_runs_own_never_a_planted_program(board):
    # Another user has put programs at the names that runs once used for their flash tools.
    board.prepare(rootfs=ROOTFS)
    for name in ("/tmp/busybox", "/tmp/update", "/tmp/memupdate"):
        board.write_file(name, PLANT, 0o755)
        os.chown(name, 65534, 65534)
    images = {"kernel": os.urandom(20000)}
    build_package("/tmp/pkg/Program.bin", images)
    r = board.run("-local", "/tmp/pkg", "uImage", "-w", timeout=600)
    assert r.status == 0, r
    assert not os.path.exists("/tmp/planted-ran"), r
    # The erase ran with the applets of the run's own copy of itself.
    assert re.search(f"\n{RUN_DIR}/busybox flash_eraseall /dev/mtd4\n", r.out), r
    assert board.read_flash(4, 0, 20000) == images["kernel"]
    for name in ("/tmp/busybox", "/tmp/update", "/tmp/memupdate"):
        assert read(name) == PLANT and os.stat(name).st_uid == 65534, name
    assert run_dirs() == []


# The fixed names in /tmp that the OEM and language steps once wrote and read back, and whether the file
# stays (the package's clean-up removes "/tmp/psResult" by name, without reading it).
PLANTED_FILES = {"/tmp/bootlogo_non.gz": True, "/tmp/custom.zip": True, "/tmp/res_compress.tar.gz": True,
                 "/tmp/cfginfo.txt": True, "/tmp/psResult": False, "/tmp/oem/manuinfoTmp.txt": True,
                 "/tmp/oem/manuinfo.txt": True}


def test_oem_files_are_the_runs_own_never_a_planted_file(board):
    # Another user has been first at every name: files anyone may write, a directory of its own.
    board.prepare(rootfs=ROOTFS)
    os.makedirs("/tmp/oem")
    os.chown("/tmp/oem", 65534, 65534)
    for name in PLANTED_FILES:
        board.write_file(name, PLANT, 0o777)
        os.chown(name, 65534, 65534)
    images = {"kernel": os.urandom(20000), "logo-non": b"neutral logo",
              "custom": zip_bytes([("oem/manuinfo.txt", MANUINFO), ("oem/bootlogo_non.gz", b"oem logo"),
                                   ("oem/res.zip", b"oem resources")])}
    build_package("/tmp/pkg/Program.bin", images)
    r = board.run("-local", "/tmp/pkg", "all", "-w", timeout=600)
    assert r.status == 0, r
    assert board.read_flash(4, 0, 20000) == images["kernel"]
    assert board.stored("loadtools", "ManuInfo") == MANUINFO_ADAPTED
    assert board.stored("loadtools", "CfgInfo") == LANGUAGE_CFG
    assert board.stored("flash_tool", "bootlogo_non.gz") == b"oem logo"
    assert board.stored("flash_tool", "res_compress.tar.gz") is not None
    # Every tool was handed the run's own file.
    calls = board.calls("flash_tool") + board.calls("loadtools")
    assert calls and all(re.search(f" {RUN_DIR}/", call) for call in calls), calls
    assert not os.path.exists("/tmp/planted-ran"), r
    assert os.stat("/tmp/oem").st_uid == 65534
    for name, kept in PLANTED_FILES.items():
        if kept:
            assert read(name) == PLANT and os.stat(name).st_uid == 65534, name
        else:
            assert not os.path.lexists(name), name
    assert run_dirs() == []


def test_a_package_others_may_change_is_installed_from_the_runs_copy(board):
    board.prepare(rootfs=ROOTFS)
    images = {"kernel": os.urandom(20000)}
    build_package("/tmp/pkg/Program.bin", images)
    os.chmod("/tmp/pkg/Program.bin", 0o666)
    r = board.run("-local", "/tmp/pkg", "uImage", "-w", timeout=600)
    assert r.status == 0, r
    found = re.search(f"package /tmp/pkg/Program.bin may be changed by another user: the run writes from its copy "
                      f"({RUN_DIR})/Program.bin\n", r.out)
    assert found, r
    # every write reads the copy, never the name another user can change
    writes = board.calls("nandwrite")
    assert writes and all(f"-m {found.group(1)}/Program.bin" in w for w in writes), writes
    assert board.read_flash(4, 0, 20000) == images["kernel"]
    assert run_dirs() == []
