"""The program's entry on the board: applet choice, usage, information output, fix hook,
and the reboot routine as process 1 sees it."""
import os

from boardlib import Scenario, check

# The usage text as the operator sees it on the layout in force (slave board supported).
USAGE = "".join(line + "\n" for line in [
    "Update v2.01",
    "update software of device.\n",
    "Usage: update PROTOCOL [remote ip/local path] FILE [OPTION]\n",
    "Usage: update PROTOCOL [remote ip/local path/url] FILE [OPTION]\n",
    "PROTOCOL:",
    "        -tftp           load remote file with tftp protocol",
    "        -ftp            load remote file with  ftp protocol",
    "        -local          load file from local path",
    "        -mycloud        load file from cloud",
    "FILE:",
    "        all             update uImage, program and webctrl of device",
    "        uImage          update uImage  of device",
    "        program         update program of device",
    "        config          update config of device",
    "        u-boot          update u-boot  of device",
    "        activex         update activex and logo of device",
    "        slaveuboot      update slave uboot of device",
    "        slavekernel     update slave kernel of device",
    "        slaveprogram    update slave program of device",
    "OPTION:",
    "        -username ftp username to be used",
    "        -password ftp password to be used",
    "        -reboot   reboot  device after update",
    "        -wait     not reboot device after update",
    "        -force    force update and ignore version",
    "        -path     path of files in tftp or ftp server",
    "        -help     print help",
])
VERSION_BLOCK = ("Current version: R1002P03L01\nInerversion: R1002P03L01.0105\nBoard type: N7X16\n"
                 "Uboot version: U-Boot 2010.06-L7.3\nBuild date: 2026-11-20 10:20:30\n")
NOTHING_KNOWN = dict(version=None, board_type=None, uboot_rev=None)

SCENARIOS = [
    Scenario("no argument prints the usage", (), status=255, out_exact=USAGE, no_log=True, reboots=0),
    Scenario("-h prints the usage", ("-h",), status=0, out_exact=USAGE, no_log=True),
    Scenario("-help prints the usage", ("-help",), status=0, out_exact=USAGE),
    Scenario("-v prints the version block", ("-v",), status=0, out_exact=VERSION_BLOCK, no_log=True),
    Scenario("-i prints the inner version", ("-i",), status=0, out_exact="Inerversion: R1002P03L01.0105\n"),
    Scenario("-v on a board that tells nothing", ("-v",), board=NOTHING_KNOWN, status=0,
             out=("open version file error", "Current version: Unknown\nInerversion: Unknown\n"
                  "Board type: Unknown\nUboot version: Unknown\nBuild date:  \n"), no_log=True),
    Scenario("-i without a version file", ("-i",), board=NOTHING_KNOWN, status=0,
             out=("Inerversion: Unknown\n",)),
    Scenario("a later -v wins over a component", ("all", "-v"), status=0, out_exact=VERSION_BLOCK, reboots=0),
    Scenario("-fix 1 does nothing", ("-fix", "1"), status=0, out_exact="", no_log=True, reboots=0,
             apps_running=True),
    Scenario("-fix 0 does nothing", ("-fix", "0"), status=0, out_exact="", no_log=True),
    Scenario("update as first word: -h", ("update", "-h"), status=0, out_exact=USAGE),
    Scenario("update as first word: -v", ("update", "-v"), status=0, out_exact=VERSION_BLOCK),
    Scenario("update twice as first word", ("update", "update", "-i"), status=0,
             out_exact="Inerversion: R1002P03L01.0105\n"),
    Scenario("update alone prints the usage", ("update",), status=255, out_exact=USAGE),
]


def test_entry(board, sc):
    r = check(board, sc)
    if not sc.board:  # with every board file there, nothing complains
        assert r.err == "", r


APPLET_USAGE = [
    ("flashcp", "Usage: flashcp [-v] -g file_offset -l file_length -o flash_offset\n"),
    ("flash_eraseall", "Usage: flash_eraseall device\n"),
]


def test_applet_names_reach_their_applets_with_their_own_name(board):
    for name, usage in APPLET_USAGE:
        r = board.run(name)
        assert r.status != 0, r
        assert usage in r.err, r
        assert r.out == "", r
        # started under another name, the applet still sees its own name as argument 0
        r = board.run(name, argv0="memupdate")
        assert usage in r.err, r
    assert board.log() is None


def test_flash_eraseall_as_first_word_erases_the_partition(board):
    board.prepare()
    board.write_file("/tmp/img", os.urandom(0x20000))
    assert board.shell("/usr/sbin/nandwrite -p /dev/mtd4 -g 0 -l 131072 -m /tmp/img").status == 0
    assert set(board.read_flash(4, 0, 0x20000)) != {0xFF}
    r = board.run("flash_eraseall", "/dev/mtd4")
    assert r.status == 0, r
    assert set(board.read_flash(4, 0, 0x20000)) == {0xFF}
    assert set(board.read_flash(4, 0x7E0000, 0x20000)) == {0xFF}
    # the neighbours stay as they were
    assert board.read_flash(0, 0xCC0000 - 16, 16) == b"\xff" * 16


REBOOT_SCENARIOS = [
    # the copy into RAM cannot be made: the reboot routine asks process 1 three times,
    # then writes the board's last-resort reset request
    Scenario("reboot routine after a failed copy into RAM", ("-tftp", "127.0.0.1", "all"),
             board=dict(tmp_size_kib=4), status=255, reboots=3, reset_request=b"r"),
    Scenario("reboot routine without the reset file still returns", ("-tftp", "127.0.0.1", "all"),
             board=dict(tmp_size_kib=4, rmc=False), status=255, reboots=3),
]


def test_reboot_routine(board, rsc):
    check(board, rsc)
    assert board.reboot_requests() == ["SIGTERM"] * 3


def pytest_generate_tests(metafunc):  # noqa: F811
    if "sc" in metafunc.fixturenames:
        metafunc.parametrize("sc", SCENARIOS, ids=str)
    if "rsc" in metafunc.fixturenames:
        metafunc.parametrize("rsc", REBOOT_SCENARIOS, ids=str)
