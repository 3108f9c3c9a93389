"""The built-in flash tools flashcp and flash_eraseall on the board's real MTD devices:
the NAND chip of the layout in force (nandsim) and a NOR chip (mtdram)."""
import os

import pytest

ERASE = 0x20000  # NAND erase block
KERNEL_BLOCK = 0xCC0000 // ERASE  # first chip block of /dev/mtd4
NOR = dict(chip="nor", nor_size_kib=1024, nor_erase_kib=64)
NOR_ERASE = 0x10000
USAGE = "Usage: flashcp [-v] -g file_offset -l file_length -o flash_offset\n"


def progress(label, done, total):
    return f"\r{label}: {done}/{total} ({done * 100 // total if total else done * 100}%) "


def flashcp(board, *args):
    return board.run("flashcp", *args)


def test_flashcp_nor_copies_8193_bytes_into_one_block_and_verifies(board):
    board.prepare(**NOR)
    data = os.urandom(8193)
    board.write_file("/tmp/img", data)
    r = flashcp(board, "-g", 0, "-l", 8193, "-o", hex(NOR_ERASE), "/tmp/img", "/dev/mtd0")
    assert r.status == 0, r
    assert r.err == ""
    assert r.out == (progress("Erasing block", 1, 1) + "\n"
                     + progress("Writing kb", 0, 8) + progress("Writing kb", 8, 8) + "\n"
                     + progress("Verifying kb", 0, 8) + progress("Verifying kb", 8, 8) + "\n"), r
    assert board.read_flash(0, NOR_ERASE, 8193) == data
    assert set(board.read_flash(0, NOR_ERASE + 8193, NOR_ERASE - 8193)) == {0xFF}


def test_flashcp_nand_refuses_the_odd_last_chunk(board):
    # NAND takes whole pages only: the 1-byte chunk after the first 8192 bytes is refused.
    board.prepare()
    data = os.urandom(8193)
    board.write_file("/tmp/img", data)
    r = flashcp(board, "-g", 0, "-l", 8193, "-o", hex(ERASE), "/tmp/img", "/dev/mtd4")
    assert r.status == 1, r
    assert r.err == "update: write error at 0x2000 on /dev/mtd4, write returned -1 (error Invalid argument)\n"
    assert board.read_flash(4, ERASE, 8192) == data[:8192]


@pytest.mark.parametrize("chip", ["nand", "nor"])
def test_flashcp_length_0_is_the_file_size_over_two_blocks(board, chip):
    board.prepare(**(NOR if chip == "nor" else {}))
    dev, mtd, block = ("/dev/mtd0", 0, NOR_ERASE) if chip == "nor" else ("/dev/mtd4", 4, ERASE)
    data = os.urandom(block + 4096)
    board.write_file("/tmp/img", data)
    r = flashcp(board, "-l", 0, "-o", 0, "/tmp/img", dev)
    assert r.status == 0, r
    assert r.out.startswith(progress("Erasing block", 1, 2) + progress("Erasing block", 2, 2) + "\n"), r
    assert board.read_flash(mtd, 0, len(data)) == data
    assert set(board.read_flash(mtd, len(data), block - 4096)) == {0xFF}


@pytest.mark.parametrize("args, err", [
    # The length is the file's size counted from the file offset: the range runs past the file.
    (("-g", 100), "update: '/tmp/img' has no 10000 bytes at offset 100\n"),
    (("-o", hex(1024 * 1024 - 4096)), f"update: 10000 bytes at 0x{1024 * 1024 - 4096:x} do not fit /dev/mtd0\n"),
    (("-l", 20000), "update: '/tmp/img' has no 20000 bytes at offset 0\n"),
], ids=["file offset without length", "range past the chip's end", "length past the file's end"])
def test_flashcp_range_that_cannot_be_written_whole_erases_nothing(board, args, err):
    board.prepare(**NOR)
    board.write_file("/tmp/old", b"\x5a" * 0x100000)
    assert flashcp(board, "/tmp/old", "/dev/mtd0").status == 0
    board.write_file("/tmp/img", os.urandom(10000))
    r = flashcp(board, *args, "/tmp/img", "/dev/mtd0")
    assert (r.status, r.out, r.err) == (1, "", err), r
    assert board.read_flash(0) == b"\x5a" * 0x100000


def test_flashcp_empty_range_does_nothing(board):
    board.prepare(**NOR)
    before = board.read_flash(0, 0, NOR_ERASE)
    board.write_file("/tmp/img", b"")
    r = flashcp(board, "/tmp/img", "/dev/mtd0")
    assert (r.status, r.out, r.err) == (0, "\n\n\n", ""), r
    assert board.read_flash(0, 0, NOR_ERASE) == before


def test_flashcp_refused_erase_offset(board):
    board.prepare()
    board.write_file("/tmp/img", os.urandom(4096))
    r = flashcp(board, "-o", "0x1000", "/tmp/img", "/dev/mtd4")
    assert r.status == 1, r
    assert r.err == "update: erase error at 0x1000 on /dev/mtd4 (error Invalid argument)\n"


@pytest.mark.parametrize("option", ["-h", "-x"])
def test_flashcp_usage(board, option):
    board.prepare(**NOR)
    board.write_file("/tmp/img", b"x" * 10)
    r = flashcp(board, option, "/tmp/img", "/dev/mtd0")
    assert (r.status, r.out, r.err) == (1, "", USAGE), r


def test_flashcp_regular_file_is_no_flash_device(board):
    board.prepare(**NOR)
    board.write_file("/tmp/img", b"x" * 10)
    board.write_file("/tmp/plain", b"keep")
    r = flashcp(board, "/tmp/img", "/tmp/plain")
    assert (r.status, r.err) == (1, "update: /tmp/plain is not a MTD flash device\n"), r
    with open("/tmp/plain", "rb") as f:
        assert f.read() == b"keep"


def test_flash_eraseall_skips_a_bad_block(board):
    board.prepare(bad_blocks=(KERNEL_BLOCK + 1,))
    data = os.urandom(4 * ERASE)
    board.write_file("/tmp/img", data)
    # Fill the good blocks 0, 2 and 3 of /dev/mtd4 (nandwrite skips the bad one).
    assert board.shell(f"/usr/sbin/nandwrite -p /dev/mtd4 -g 0 -l {3 * ERASE} -m /tmp/img").status == 0
    r = board.run("flash_eraseall", "/dev/mtd4")
    assert r.status == 0, r
    assert r.err == ""
    assert r.out.startswith("\rErasing 128 Kibyte @ 0 -  0% complete.update: \nSkipping bad block at 0x00020000\n"
                            "\rErasing 128 Kibyte @ 40000 -  3% complete."), r
    assert "@ 20000 -" not in r.out
    assert r.out.endswith("\rErasing 128 Kibyte @ 800000 - 100% complete.\n"), r
    for block in (0, 2, 3):
        assert set(board.read_flash(4, block * ERASE, ERASE)) == {0xFF}, block


def test_flash_eraseall_nor_chip_silently(board):
    board.prepare(**NOR)
    board.write_file("/tmp/img", os.urandom(3 * NOR_ERASE))
    assert flashcp(board, "/tmp/img", "/dev/mtd0").status == 0
    r = board.run("flash_eraseall", "/dev/mtd0")
    assert r.status == 0, r
    assert r.err == ""
    expected = "".join(f"\rErasing 64 Kibyte @ {start:x} - {start * 100 // 0x100000:2d}% complete."
                       for start in range(0, 0x100000 + 1, NOR_ERASE)) + "\n"
    assert r.out == expected
    assert set(board.read_flash(0)) == {0xFF}


def test_flash_eraseall_whole_nand_chip_progress(board):
    board.prepare()
    r = board.run("flash_eraseall", "/dev/mtd0", timeout=600)
    assert r.status == 0, r
    assert r.out.startswith("\rErasing 128 Kibyte @ 0 -  0% complete.\rErasing 128 Kibyte @ 20000 -  0% complete.")
    assert r.out.endswith("\rErasing 128 Kibyte @ 7fe0000 - 99% complete."
                          "\rErasing 128 Kibyte @ 8000000 - 100% complete.\n")
    assert r.out.count("\rErasing") == 0x8000000 // ERASE + 1


def test_flash_eraseall_refuses_what_is_no_flash(board):
    board.prepare()
    board.write_file("/tmp/plain", b"keep")
    r = board.run("flash_eraseall", "/tmp/plain")
    assert (r.status, r.out, r.err) == (1, "", "update: /tmp/plain: not a char device\n"), r
    r = board.run("flash_eraseall", "/dev/null")
    assert (r.status, r.err) == (1, "update: ioctl 0x80204d01 failed (error Inappropriate ioctl for device)\n"), r
    r = board.run("flash_eraseall", "/dev/mtd99")
    assert (r.status, r.err) == (1, "update: can't open '/dev/mtd99' (error No such file or directory)\n"), r
