"""Words and files from outside, on the board: option values longer than their fields, words that
look like options of the fetch tools, links that someone left at the updater's fixed names in /tmp,
the board's reboot helper, a package cut short, an empty board type and a version file holding a
NUL byte."""
import glob
import os
import re

import pytest

import e2e
from boardlib import Scenario, check, read_bytes
from test_fetch import FTP, TFTP, fetch

VICTIM = "/tmp/victim"
VICTIM_TEXT = b"not the updater's to write\n"

SCENARIOS = [
    Scenario("an over-long -mycloud URL is refused, not cut",
             ("-mycloud", "http://127.0.0.1:1/" + "u" * 300, "all"), status=255,
             out_exact="Value of option -mycloud is too long (at most 255 characters)\n", no_log=True, reboots=0),
    Scenario("an over-long -local directory is refused, not cut", ("-local", "/tmp/" + "d" * 507, "all"),
             status=255, out_exact="Value of option -local is too long (at most 511 characters)\n", no_log=True,
             reboots=0),
    Scenario("an over-long server address is refused", ("-tftp", "1" * 32, "all"), status=255,
             out_exact="Value of option -tftp is too long (at most 31 characters)\n", no_log=True, reboots=0),
    Scenario("an over-long password is refused", ("-ftp", "127.0.0.1", "all", "-p", "p" * 32), status=255,
             out_exact="Value of option -p is too long (at most 31 characters)\n", no_log=True, reboots=0),
    Scenario("a NUL byte in a version line hides nothing", ("-v",),
             board=dict(version=b"PUB:X1\x00junk\nINN:Y2\nBUILD:2016-05-31 23:59:59\n"),
             out=("Current version: X1\nInerversion: Y2\n", "Build date: 2016-05-31 23:59:59\n")),
]


@pytest.mark.parametrize("sc", SCENARIOS, ids=str)
def test_outside_words(board, sc):
    check(board, sc)


def plant_link(path):
    """A link at one of the updater's names, pointing at a file that is not the updater's."""
    board_write(VICTIM, VICTIM_TEXT)
    if os.path.lexists(path):
        os.unlink(path)
    os.symlink(VICTIM, path)


def board_write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def assert_own_file(path):
    assert not os.path.islink(path), f"{path} is still a link"
    assert read_bytes(VICTIM) == VICTIM_TEXT, f"written through the link at {path}"


def test_ftp_remote_file_beginning_with_a_dash_is_no_option(board, servers):
    """ftpget gets the file after "--"; the real tool and a real server agree."""
    board.prepare()
    head = b"DASHTEST$note$R9999P99L99$1234"
    servers.serve({"-P/Program.bin": head + b"x" * 5000})
    servers.ftp("admin", "pw")
    result, _, log = fetch(board, FTP, "127.0.0.1", "admin", "pw", "-P/Program.bin")
    assert result == 0, log
    assert ("]loading cmd: mkdir -p /tmp;ftpget -u admin -p ****** -- 127.0.0.1 /tmp/Program.bin "
            "-P/Program.bin 2>>/var/log/update.log") in log, log
    assert read_bytes("/tmp/Program.bin").startswith(head)


@pytest.mark.parametrize("kind", [TFTP, FTP], ids=["tftp", "ftp"])
def test_server_address_beginning_with_a_dash_is_refused(board, kind):
    board.prepare()
    result, _, log = fetch(board, kind, "-b", "admin", "pw", "Program.bin")
    assert result == -1, log
    assert "]invalid remote address: -b\n" in log, log
    assert "loading cmd" not in log, log


def test_links_at_the_staging_file_and_the_percentage_file_are_replaced(board, servers):
    board.prepare()
    package = b"LINKTEST$note$R9999P99L99$1234" + b"y" * 20000
    servers.serve({"Program.bin": package})
    servers.tftp()
    for path in (e2e.STAGING, e2e.RATE_FILE):
        plant_link(path)
    result, _, log = fetch(board, TFTP, "127.0.0.1", "admin", "pw", "Program.bin", stages=(30,))
    assert result == 0, log
    for path in (e2e.STAGING, e2e.RATE_FILE):
        assert_own_file(path)
    assert read_bytes(e2e.STAGING) == package
    assert read_bytes(e2e.RATE_FILE) == b"30"


def test_links_at_the_instance_count_and_status_files_are_replaced(board):
    """A run that fails at once (no package in the directory) still counts its instances and
    reports its failure in the percentage file."""
    board.prepare()
    os.makedirs("/tmp/none", exist_ok=True)
    for path in ("/tmp/psResult", e2e.RATE_FILE):
        plant_link(path)
    r = board.run("-local", "/tmp/none", "all", "-c")
    assert r.status != 0, r
    # The check-only run removes its percentage file at the end; nothing went through the links.
    assert read_bytes(VICTIM) == VICTIM_TEXT, r
    assert not os.path.islink(e2e.RATE_FILE)


def package_with_updater(path):
    return e2e.make_package(path, images={"kernel": e2e.pattern("kernel", 5000)})


def test_extracted_updater_lands_in_the_runs_own_directory(board):
    """Links and files left at the old fixed names (/tmp/busybox to /tmp/update) are neither written
    through nor run: the package's updater lands in the run's own directory."""
    board.prepare()
    package_with_updater("/tmp/pkg/Program.bin")
    board_write("/tmp/update", VICTIM_TEXT)
    os.symlink("/tmp/update", "/tmp/busybox")
    r = board.run("-local", "/tmp/pkg", "all", "-w", "-web")
    assert re.search(r"Launch update cmd \(chmod \+x /tmp/update-run\.[A-Za-z0-9]{6}/busybox; ", r.out), r
    assert read_bytes("/tmp/update") == VICTIM_TEXT
    assert os.readlink("/tmp/busybox") == "/tmp/update"


def test_updater_cut_by_the_end_of_the_package_never_runs(board):
    """Forced (the CRC no longer matches): the cut updater is refused and removed."""
    board.prepare()
    pkg = package_with_updater("/tmp/pkg/Program.bin")
    entry = pkg.entry("updater")
    data = read_bytes(pkg.path)
    end = entry["offset"] + entry["length"]
    board_write(pkg.path, data[:end - 100])
    r = board.run("-local", "/tmp/pkg", "all", "-w", "-f", "-web")
    assert r.status == 255, r
    assert re.search(r"bin file /tmp/pkg/Program.bin ends 100 bytes short of /tmp/update-run\.[A-Za-z0-9]{6}/busybox",
                     r.out), r
    assert "Launch update cmd (" not in r.out, r
    assert not os.path.lexists("/tmp/busybox") and glob.glob("/tmp/update-run.*") == []


def test_empty_board_type_matches_no_empty_entry(board):
    board.prepare(board_type=b"\n")
    pkg = package_with_updater("/tmp/pkg/Program.bin")
    data = bytearray(read_bytes(pkg.path))
    data[256:256 + 16] = b"N7X16$$N8\x00".ljust(16, b"\x00")
    board_write(pkg.path, bytes(data))
    r = board.run("-local", "/tmp/pkg", "all", "-w", "-c", timeout=300)
    assert r.status != 0, r
    log = board.log() or ""
    assert "Get compatible board type: , pszBoardType: " in log, log
    assert "Board Compatible" not in log, log
    assert "Board type is not compatible." in log, log


REBOOT_HELPER = "#!/bin/sh\ntouch /tmp/reboot_helper_ran\n"


@pytest.mark.parametrize("mode, owner, link, runs", [
    (0o755, 0, False, True),
    (0o777, 0, False, False),
    (0o775, 0, False, False),
    (0o755, 65534, False, False),
    (0o755, 0, True, False),
], ids=["root_0755", "root_0777", "group_writable", "nobody", "link"])
def test_failed_direct_load_runs_only_a_trusted_reboot_helper(board, mode, owner, link, runs):
    board.prepare()
    target = "/tmp/helper" if link else "/tmp/reboot"
    board_write(target, REBOOT_HELPER.encode())
    os.chmod(target, mode)
    os.chown(target, owner, owner)
    if link:
        os.symlink(target, "/tmp/reboot")
    os.makedirs("/tmp/images", exist_ok=True)
    r = board.run("-local", "/tmp/images", "uImage", "-debug", "-w", timeout=120)
    assert r.status != 0, r
    assert "load or update failed!" in r.out, r
    assert os.path.exists("/tmp/reboot_helper_ran") == runs, r
    # The rest of the request runs either way.
    assert board.reboot_requests().count("SIGTERM") == 1, board.reboot_requests()
    assert board.reset_requests() == b"r\n"


def test_no_child_inherits_the_update_log(board):
    """A stand-in tftp lists its open descriptors: none of them is the update log."""
    board.prepare()
    board.write_file("/tmp/shim/tftp", "#!/bin/sh\nls -l /proc/$$/fd/ > /tmp/tftp_fds 2>&1\nexit 1\n", 0o755)
    env = {"PATH": "/tmp/shim:/board/bin:/usr/sbin:/usr/bin:/sbin:/bin"}
    r = board.run("-tftp", "127.0.0.1", "uImage", "-debug", "-w", env=env, timeout=120)
    assert r.status != 0, r
    fds = (read_bytes("/tmp/tftp_fds") or b"").decode()
    assert "/proc" in fds or "->" in fds, fds
    assert "update.log" not in fds, fds
    assert "load image file failed! please try again!" in (board.log() or ""), board.log()


OEM_SHIMS = {
    # Only the OEM step's own move and pack fail; every other use of the tools works as usual.
    "logo move": ("mv", "#!/bin/sh\ncase \"$1\" in /tmp/update-run.*/oem/*) exit 1;; esac\nexec /bin/busybox mv \"$@\"\n"),
    "resource pack": ("tar", "#!/bin/sh\ncase \"$*\" in *res_compress*) exit 2;; esac\nexec /bin/busybox tar \"$@\"\n"),
}


@pytest.mark.parametrize("what", list(OEM_SHIMS), ids=["mv", "tar"])
def test_failed_oem_move_or_pack_stores_nothing_in_its_place(board, what):
    """Without the move "/tmp" still holds the neutral logo; without the pack there is no resource
    archive: neither is stored as if it were the OEM's."""
    board.prepare(rootfs="jffs2")
    tool, script = OEM_SHIMS[what]
    board.write_file(f"/tmp/shim/{tool}", script, 0o755)
    env = {"PATH": "/tmp/shim:/board/bin:/usr/sbin:/usr/bin:/sbin:/bin"}
    archive = e2e.oem_archive({"oem/bootlogo_non.gz": b"oem logo", "oem/res.zip": b"oem resources"})
    images = {"kernel": e2e.pattern("kernel", 20000), "logo-non": b"neutral logo", "custom": archive}
    e2e.make_package("/tmp/pkg/Program.bin", images=images, updater=False)
    r = board.run("-local", "/tmp/pkg", "all", "-w", env=env, timeout=300)
    assert r.status == 0, r
    log = board.log() or ""
    stores = board.calls("flash_tool")
    # The run's private directory, as its first store names it.
    run_dir = re.search(r"/tmp/update-run\.[A-Za-z0-9]{6}", " ".join(stores)).group(0)
    if tool == "mv":
        assert [s for s in stores if s.endswith("/bootlogo_non.gz")] == [f"flash_tool w {run_dir}/bootlogo_non.gz"]
        assert f"]mv {run_dir}/oem/bootlogo_non.gz {run_dir}/ failed, 1." in log, log
        assert f"flash_tool w {run_dir}/res_compress.tar.gz" in stores, stores
    else:
        assert not any(s.endswith("/res_compress.tar.gz") for s in stores), stores
        assert f"]cd {run_dir}/oem && tar zcvf {run_dir}/res_compress.tar.gz res.zip failed, 2." in log, log
        assert board.stored("flash_tool", "bootlogo_non.gz") == b"oem logo"
    assert "UPDATE_LoadLogoFile %s failed." % ("bootlogo_non.gz" if tool == "mv" else "res.zip") in log, log
