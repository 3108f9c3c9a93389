"""The simulated board itself: the flash map, the board files, process 1, the tools."""
import os
import subprocess

import pytest

# layout-7 map: (name, offset, size) of /dev/mtd1 .. /dev/mtd11
FLASH_MAP = [
    ("uboot", 0x0, 0xC0000),
    ("env", 0xC0000, 0x80000),
    ("config", 0x2C0000, 0xA00000),
    ("kernel", 0xCC0000, 0x800000),
    ("program", 0x14C0000, 0x55E0000),
    ("ActiveX", 0x6AC0000, 0x800000),
    ("backenv", 0x72C0000, 0x80000),
    ("custom", 0x7340000, 0x100000),
    ("uboot_slave", 0x7440000, 0x80000),
    ("kernel_slave", 0x74C0000, 0x300000),
    ("program_slave", 0x77C0000, 0x840000),
]
ERASE = 0x20000


def sysfs(mtd, item):
    with open(f"/sys/class/mtd/mtd{mtd}/{item}") as f:
        return f.read().strip()


def test_flash_map_is_layout_7(board):
    board.prepare()
    assert int(sysfs(0, "size")) == 0x8000000
    assert int(sysfs(0, "erasesize")) == ERASE
    assert sysfs(0, "type") == "nand"
    for n, (name, offset, size) in enumerate(FLASH_MAP, start=1):
        assert sysfs(n, "name") == name
        assert int(sysfs(n, "size")) == size
        assert int(sysfs(n, "offset")) == offset
    assert not os.path.exists("/dev/mtd12")


def test_partition_writes_land_at_their_chip_offset(board):
    board.prepare()
    data = os.urandom(4096)
    board.write_file("/tmp/img", data)
    r = board.shell("/usr/sbin/nandwrite -p /dev/mtd4 -g 0 -l 4096 -m /tmp/img")
    assert r.status == 0, r
    assert board.read_flash(4, 0, 4096) == data
    assert board.read_flash(0, 0xCC0000, 4096) == data


@pytest.mark.parametrize(
    "form, skip, length",
    [("-p", 0, 4096), ("-p", 1000, 5000), ("-p", 0, 3 * ERASE + 10)],
    ids=["whole", "stretch padded", "several blocks"],
)
def test_nandwrite_writes_the_stretch_and_skips_bad_blocks(board, form, skip, length):
    # chip block 0x6a (first block of /dev/mtd4 "kernel") is bad
    board.prepare(bad_blocks=(0xCC0000 // ERASE,))
    data = os.urandom(skip + length + 100)
    board.write_file("/tmp/img", data)
    r = board.shell(f"/usr/sbin/nandwrite {form} /dev/mtd4 -g {skip} -l {length} -m /tmp/img")
    assert r.status == 0, r
    assert board.read_flash(4, ERASE, length) == data[skip:skip + length]
    padded = board.read_flash(4, ERASE + length, 16)
    assert set(padded) <= {0xFF}


def test_nandwrite_mboot_writes_the_boot_area(board):
    board.prepare()
    data = os.urandom(8192)
    board.write_file("/tmp/uboot.bin", data)
    r = board.shell("/usr/sbin/nandwrite_mboot -g 4096 -l 2048 -m /tmp/uboot.bin")
    assert r.status == 0, r
    assert board.read_flash(1, 0, 2048) == data[4096:6144]


def test_tool_stand_ins_store_and_fail_on_request(board):
    board.prepare()
    board.write_file("/tmp/bootlogo_non.gz", b"logo")
    board.write_file("/tmp/oem/manuinfoTmp.txt", b"MAC_ADDRESS:1\n")
    assert board.shell("flash_tool w /tmp/bootlogo_non.gz").status == 0
    assert board.shell("loadtools /tmp/oem/manuinfoTmp.txt ManuInfo").status == 0
    assert board.stored("flash_tool", "bootlogo_non.gz") == b"logo"
    assert board.stored("loadtools", "ManuInfo") == b"MAC_ADDRESS:1\n"
    assert board.calls("flash_tool") == ["flash_tool w /tmp/bootlogo_non.gz"]
    board.fail_tool("flash_tool", 3)
    assert board.shell("flash_tool w /tmp/bootlogo_non.gz").status == 3


def test_board_files_hold_what_the_case_chose(board):
    board.prepare(board_type=b"ABC", uboot_rev=b"U1\n", nvram=b"MAC_ADDRESS=aa\n", rootfs="jffs2")
    assert open("/proc/board_type", "rb").read() == b"ABC"
    assert open("/proc/uboot_rev", "rb").read() == b"U1\n"
    assert "rootfstype=jffs2" in open("/proc/cmdline").read()
    assert board.shell("cat /proc/nvram | grep MAC_ADDRESS").out == "MAC_ADDRESS=aa\n"
    board.prepare(board_type=None, uboot_rev=None, version=None, var_log=False, rmc=False)
    for path in ("/proc/board_type", "/proc/uboot_rev", "/.version", "/var/log", "/proc/rmc/test"):
        assert not os.path.exists(path), path


def test_hal_nvram_sets_a_variable(board):
    import ctypes
    import fcntl

    board.prepare(nvram=b"A=1\nsync_mmap=0\nB=2\n")
    item = ctypes.create_string_buffer(1088)
    item[0:9] = b"sync_mmap"
    item[64:65] = b"1"
    fd = os.open("/dev/hal_nvram", os.O_RDWR)
    try:
        assert fcntl.ioctl(fd, 0x40615, item) == 0
        item2 = ctypes.create_string_buffer(1088)
        item2[0:3] = b"NEW"
        item2[64:67] = b"v 2"
        fcntl.ioctl(fd, 0x40615, item2)
    finally:
        os.close(fd)
    assert board.nvram() == "A=1\nsync_mmap=1\nB=2\nNEW=v 2\n"
    board.prepare(nvram_fail=5)
    fd = os.open("/dev/hal_nvram", os.O_RDWR)
    try:
        with pytest.raises(OSError):
            fcntl.ioctl(fd, 0x40615, item)
    finally:
        os.close(fd)


def test_process_1_records_reboot_requests_and_rmc_records_resets(board):
    board.prepare()
    r = board.shell("reboot; echo r > /proc/rmc/test")
    assert r.status == 0, r
    assert board.reboot_requests() == ["SIGTERM"]
    assert board.reset_requests() == b"r\n"
    board.prepare()
    assert board.reboot_requests() == []
    assert board.reset_requests() == b""


def test_recorder_application_runs_and_can_be_stopped(board):
    board.prepare()
    assert board.pids("daemon") and board.pids("core")
    board.shell("killall daemon core")
    subprocess.run(["sleep", "0.2"])
    assert not board.pids("daemon") and not board.pids("core")


def test_ubi_variant_takes_ubiupdatevol(board):
    board.prepare(ubi_mtd=11, rootfs="none")
    data = os.urandom(3000)
    board.write_file("/tmp/tv.img", b"x" * 100 + data)
    r = board.shell("/usr/sbin/ubiupdatevol /dev/ubi0_0 --skip 100 -s 3000 /tmp/tv.img")
    assert r.status == 0, r
    with open("/dev/ubi0_0", "rb") as f:
        assert f.read(3000) == data


def test_nor_chip(board):
    board.prepare(chip="nor", nor_size_kib=1024, nor_erase_kib=64)
    assert sysfs(0, "type") == "nor"
    assert int(sysfs(0, "size")) == 1024 * 1024
    assert not os.path.exists("/dev/mtd1")


def test_a_new_case_sees_an_erased_chip_with_only_its_bad_blocks(board):
    data = os.urandom(ERASE)
    for config in (dict(), dict(), dict(bad_blocks=(7,)), dict(bad_blocks=(7,)), dict(fresh_chip=True)):
        board.prepare(**config)
        board.write_file("/tmp/img", data)
        assert set(board.read_flash(0, 0, 2 * ERASE)) == {0xFF}
        assert set(board.read_flash(4, 0, ERASE)) == {0xFF}
        assert int(sysfs(0, "bad_blocks")) == len(config.get("bad_blocks", ()))
        r = board.shell("/usr/sbin/nandwrite -p /dev/mtd1 -g 0 -l 131072 -m /tmp/img && "
                        "/usr/sbin/nandwrite -p /dev/mtd4 -g 0 -l 131072 -m /tmp/img")
        assert r.status == 0, r
        assert board.read_flash(4, 0, ERASE) == data
