"""The flash writer on the board's real flash, driven one write at a time by
flash-writer-drive (the writer of the updater, with the layout in force and the device's
root file-system probes): tool choice per partition and kernel command line, the NOR path
on mtdram, and the retries of a failing tool."""
import os

import pytest

DRIVE = os.path.join(os.environ.get("BOARD_BUILD", "/nonexistent"), "tools/flash-writer-drive/flash-writer-drive")
PACKAGE = "/tmp/Program.bin"
NAND, NOR = 2, 1
HEAD = 4096  # the image's offset in the package


def sysfs(mtd, item):
    with open(f"/sys/class/mtd/mtd{mtd}/{item}") as f:
        return int(f.read().strip())


RUN_DIR = "/tmp/update-run.drive"  # the run directory of the writes driven here
BOX = f"{RUN_DIR}/busybox"


def drive(board, writer, dev, file, flash_type, file_offset, length, flash_offset=0, timeout=120):
    r = board.shell(f"UPDATE_RUN_DIR={RUN_DIR} "
                    f"{DRIVE} {writer} {dev} {file} 0 {flash_type} {file_offset} {length} {flash_offset}",
                    timeout=timeout)
    return r


def stage_updater(board):
    # The package writer's NOR and erase tools are the applets of the staged updater, in the run's directory.
    assert board.shell(f"mkdir -m 700 {RUN_DIR} && cp /usr/bin/update {BOX} && chmod 755 {BOX}").status == 0


def package_with(board, image):
    data = os.urandom(HEAD) + image + os.urandom(1000)
    board.write_file(PACKAGE, data)


def fill(board, mtd, length):
    # Old content, written with mtd-utils' own nandwrite so that no call of the device tool is recorded.
    board.write_file("/tmp/old", b"\x5a" * length)
    assert board.shell(f"/board/lib/mtd-utils/nandwrite -q --pad /dev/mtd{mtd} /tmp/old").status == 0


@pytest.mark.parametrize("mtd, rootfs, form, marker", [
    (4, "yaffs2", "-p", None),
    (5, "jffs2", "-p", None),
    (6, "squashfs", "-p", None),
    (4, "none", "-p", None),
    (5, "none", "-p", None),
], ids=["kernel yaffs2", "program jffs2", "web plug-in squashfs", "kernel UBI", "program UBI"])
def test_package_write_erases_then_writes_the_p_form(board, mtd, rootfs, form, marker):
    board.prepare(rootfs=rootfs)
    stage_updater(board)
    fill(board, mtd, 3 * 0x20000)
    image = os.urandom(300000)
    package_with(board, image)
    r = drive(board, "package", f"/dev/mtd{mtd}", PACKAGE, NAND, HEAD, len(image))
    assert r.status == 0, r
    cmd = f"/usr/sbin/nandwrite {form} /dev/mtd{mtd} -g {HEAD} -l {len(image)} -m {PACKAGE}"
    assert r.out.startswith(f"Begin write flash, mtd:/dev/mtd{mtd}\n{BOX} flash_eraseall /dev/mtd{mtd}\n"), r
    assert f"\n{cmd}\n" in r.out, r
    assert r.out.endswith("Write flash over.\nresult 0\n"), r
    assert "MTD_PROGRAM" not in r.out and "MTD_BOOTLOAD" not in r.out
    assert board.calls("nandwrite") == [f"nandwrite {form} /dev/mtd{mtd} -g {HEAD} -l {len(image)} -m {PACKAGE}"]
    assert board.read_flash(mtd, 0, len(image)) == image
    # The old content after the image is erased, not left behind.
    assert set(board.read_flash(mtd, 0x60000 - 4096, 4096)) == {0xFF}


# A kernel command line longer than a probe's old line buffer: its type comes after 300 characters.
LONG_YAFFS2 = "console=ttyS0,115200 mtdparts=" + "x" * 300 + " root=/dev/mtdblock5 rootfstype=yaffs2 rw"


@pytest.mark.parametrize("mtd, rootfs", [(5, "yaffs2"), (6, "yaffs2"), (5, LONG_YAFFS2)],
                         ids=["program", "web plug-in", "program, long command line"])
def test_package_write_on_yaffs2_uses_the_o_form(board, mtd, rootfs):
    board.prepare(rootfs=rootfs)
    stage_updater(board)
    page, oob = sysfs(mtd, "writesize"), sysfs(mtd, "oobsize")
    pages = [os.urandom(page) for _ in range(4)]
    image = b"".join(p + b"\xff" * oob for p in pages)
    package_with(board, image)
    r = drive(board, "package", f"/dev/mtd{mtd}", PACKAGE, NAND, HEAD, len(image))
    assert r.status == 0, r
    assert "MTD_PROGRAM" in r.out, r
    assert board.calls("nandwrite") == [f"nandwrite -o /dev/mtd{mtd} -g {HEAD} -l {len(image)} -m {PACKAGE}"]
    assert board.read_flash(mtd, 0, 4 * page) == b"".join(pages)


def test_a_command_line_that_names_no_root_file_system_writes_nothing(board):
    # neither "rootfstype=" nor a UBI root: the writer cannot tell the form, so it erases nothing
    board.prepare(rootfs="console=ttyS0 root=/dev/mtdblock5 rw")
    stage_updater(board)
    fill(board, 5, 0x20000)
    package_with(board, os.urandom(5000))
    r = drive(board, "package", "/dev/mtd5", PACKAGE, NAND, HEAD, 5000)
    assert r.status != 0, r
    assert "cannot tell the root file system (kernel command line not read), mtd:/dev/mtd5\n" in r.out, r
    assert board.calls("nandwrite") == [] and board.calls("busybox") == [], r
    assert board.read_flash(5, 0, 0x20000) == b"\x5a" * 0x20000


def test_package_write_of_the_boot_loader_on_ubi(board):
    board.prepare(rootfs="none")
    stage_updater(board)
    image = os.urandom(100000)
    package_with(board, image)
    r = drive(board, "package", "/dev/mtd1", PACKAGE, NAND, HEAD, len(image))
    assert r.status == 0, r
    assert "MTD_BOOTLOAD" in r.out, r
    assert f"/usr/sbin/nandwrite_mboot -g {HEAD} -l {len(image)} -m {PACKAGE}\n" in r.out
    assert board.calls("nandwrite_mboot") == [f"nandwrite_mboot -g {HEAD} -l {len(image)} -m {PACKAGE}"]
    assert board.calls("nandwrite") == []
    assert board.read_flash(1, 0, len(image)) == image


def test_configuration_partition_is_erased_only(board):
    board.prepare(rootfs="yaffs2")
    stage_updater(board)
    fill(board, 3, 0x40000)
    package_with(board, os.urandom(5000))
    r = drive(board, "package", "/dev/mtd3", PACKAGE, NAND, HEAD, 5000)
    assert r.status == 0, r
    assert board.calls("nandwrite") == []
    assert set(board.read_flash(3, 0, 0x40000)) == {0xFF}


def test_configuration_on_ubi_clears_the_runtime_files_only(board):
    board.prepare(rootfs="none")
    stage_updater(board)
    fill(board, 3, 0x20000)
    board.write_file("/var/runtime/cfg/settings.ini", b"x=1\n")
    package_with(board, os.urandom(5000))
    r = drive(board, "package", "/dev/mtd3", PACKAGE, NAND, HEAD, 5000)
    assert r.status == 0, r
    assert "rm -rf /var/runtime/*." in r.out, r
    assert os.listdir("/var/runtime") == []
    assert board.read_flash(3, 0, 0x20000) == b"\x5a" * 0x20000


KERNEL_AT, KERNEL_SIZE = 0xCC0000, 0x800000  # the kernel partition (/dev/mtd4) of the layout in force


def test_package_write_on_nor_goes_to_the_whole_chip_at_the_absolute_offset(board):
    board.prepare(chip="nor", nor_size_kib=16384, nor_erase_kib=64)
    stage_updater(board)
    image = os.urandom(70000)
    package_with(board, image)
    r = drive(board, "package", "/dev/mtd4", PACKAGE, NOR, HEAD, len(image), KERNEL_AT)
    assert r.status == 0, r
    assert f"{BOX} flashcp -g {HEAD} -l {len(image)} -o {KERNEL_AT} {PACKAGE} /dev/mtd0\n" in r.out, r
    assert board.read_flash(0, KERNEL_AT, len(image)) == image
    assert set(board.read_flash(0, KERNEL_AT + len(image), 0x20000 - len(image))) == {0xFF}


@pytest.mark.parametrize("flash_offset, length", [
    (0x20000, 70000),  # in front of the kernel partition
    (KERNEL_AT + KERNEL_SIZE - 0x10000, 0x10001),  # runs past its end
], ids=["outside", "past the end"])
def test_package_write_on_nor_outside_its_partition_erases_nothing(board, flash_offset, length):
    board.prepare(chip="nor", nor_size_kib=16384, nor_erase_kib=64)
    stage_updater(board)
    before = board.read_flash(0)
    package_with(board, os.urandom(length))
    r = drive(board, "package", "/dev/mtd4", PACKAGE, NOR, HEAD, length, flash_offset)
    assert r.status == 1, r
    assert (f"image at 0x{flash_offset:x} of {length} bytes lies outside /dev/mtd4 (0x{KERNEL_AT:x}, "
            f"{KERNEL_SIZE} bytes), nothing erased.\n") in r.out, r
    assert board.calls("busybox") == []
    assert board.read_flash(0) == before


def test_direct_write_on_nor_uses_the_device_tool_box(board):
    board.prepare(chip="nor", nor_size_kib=1024, nor_erase_kib=64)
    image = os.urandom(50000)
    board.write_file("/tmp/uImage", image)
    r = drive(board, "direct", "/dev/mtd0", "/tmp/uImage", NOR, 0, len(image))
    assert r.status == 0, r
    assert board.calls("busybox") == [f"busybox flashcp -g 0 -l {len(image)} -o 0 /tmp/uImage /dev/mtd0"]
    assert board.read_flash(0, 0, len(image)) == image


def test_direct_write_of_a_raw_kernel_on_nand(board):
    board.prepare()
    fill(board, 4, 0x40000)
    image = os.urandom(200000)
    board.write_file("/tmp/uImage", image)
    r = drive(board, "direct", "/dev/mtd4", "/tmp/uImage", NAND, 0, len(image))
    assert r.status == 0, r
    assert board.calls("busybox") == ["busybox flash_eraseall /dev/mtd4"]
    assert board.calls("nandwrite") == [f"nandwrite -p /dev/mtd4 -g 0 -l {len(image)} -m /tmp/uImage"]
    assert board.read_flash(4, 0, len(image)) == image
    assert set(board.read_flash(4, 0x40000 - 4096, 4096)) == {0xFF}


def test_a_tool_that_always_fails_is_tried_ten_times(board):
    board.prepare()
    stage_updater(board)
    package_with(board, os.urandom(5000))
    board.fail_tool("nandwrite", 3)
    r = drive(board, "package", "/dev/mtd4", PACKAGE, NAND, HEAD, 5000, timeout=60)
    assert r.status == 1, r
    # Each attempt after the first erases again first: erase, write, failure line, erase, write ...
    at = 0
    for i in range(10):
        erase = r.out.find(f"{BOX} flash_eraseall /dev/mtd4\n", at)
        write = r.out.find("/usr/sbin/nandwrite -p /dev/mtd4", erase)
        at = r.out.find(f"NAND flash write failed[{i}].\n", write)
        assert 0 <= erase < write < at, f"attempt {i}\n{r}"
    assert r.out.endswith("NAND flash write final failed./dev/mtd4 is left without a whole image: no further "
                          "erase, no reboot.\n\nresult -1\n"), r
    assert len(board.calls("nandwrite")) == 10


def test_a_failing_erase_is_not_retried(board):
    board.prepare()
    package_with(board, os.urandom(5000))
    board.fail_tool("busybox", 1)
    r = drive(board, "direct", "/dev/mtd4", PACKAGE, NAND, HEAD, 5000)
    assert r.status == 1, r
    assert "Erase flash failed, err=1\nErase flash failed." in r.out, r
    assert r.out.endswith("result 1\n"), r
    assert board.calls("busybox") == ["busybox flash_eraseall /dev/mtd4"]
    assert board.calls("nandwrite") == []
