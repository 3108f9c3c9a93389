"""What the updater never does to a board: erase a partition whose write cannot follow, write in a
check, or change the boot loader and its environment without the operator's yes in the process that
writes them. Every partition starts with a known pattern; afterwards each one that the row does not
name still holds it, byte for byte."""
import dataclasses
import os

import pytest

import e2e

# The installed software of a model whose boot environment needs a re-seal for OLD_PACKAGE.
ENV_MODEL_VERSION = b"PUB:R1002P03L01\nINN:KTQZV300R003B03SP01\nBUILD:2026-11-20 10:20:30\n"
OLD_PACKAGE = "R1022P14L01"
INNER = "KTQZV300R003B03SP02"
PATTERN_LEN = 2 * e2e.ERASE  # the first two erase blocks of every partition
# The partitions the updater may touch: boot loader, environment, configuration, kernel, program, web
# plug-in, environment backup, slave boot loader, slave kernel, slave program.
MTDS = (1, 2, 3, 4, 5, 6, 7, 9, 10, 11)
LONG_DIR = "/tmp/" + "d" * 66  # a package directory of 71 characters
YES, NO = b"y\r", b"n\r"
SLAVE_UBOOT_BLOCK0 = 0x7440000 // e2e.ERASE  # first erase block of /dev/mtd9 on the chip


def fill_pattern(board):
    """Each partition's first blocks get bytes of their own, written with mtd-utils' nandwrite (no call
    of the device's tools is recorded)."""
    patterns = {}
    for mtd in MTDS:
        data = e2e.pattern(f"old mtd{mtd}", PATTERN_LEN)
        board.write_file("/tmp/fill", data)
        r = board.shell(f"/board/lib/mtd-utils/nandwrite -q --pad /dev/mtd{mtd} /tmp/fill")
        assert r.status == 0, r
        patterns[mtd] = data
    os.unlink("/tmp/fill")
    return patterns


def kernel_only():
    return {"kernel": e2e.pattern("kernel", 300000 + 17)}


@dataclasses.dataclass
class Row:
    name: str
    words: tuple  # component words and options after "-local DIR"
    images: dict
    updater: bool = False  # the package carries an updater: a first run relaunches it
    directory: str = "/tmp/pkg"
    rootfs: str = "jffs2"
    bad_blocks: tuple = ()  # erase blocks of the whole chip that are bad
    stdin: bytes = b""
    ok: bool = True
    changed: tuple = ()  # partitions that may differ from their pattern afterwards
    written: dict = dataclasses.field(default_factory=dict)  # mtd -> component whose image it holds
    out: tuple = ()  # texts the console shows
    out_not: tuple = ()

    def __str__(self):
        return self.name


ROWS = [
    # A requested component whose sub-image is absent is skipped; the others are written.
    Row("all on a package with only a kernel", ("all",), kernel_only(), changed=(4,), written={4: "kernel"},
        out=("no image in the package, /dev/mtd5 left as it is\n", "no image in the package, /dev/mtd6 left as it is\n",
             "no image in the package, /dev/mtd10 left as it is\n",
             "no image in the package, /dev/mtd11 left as it is\n")),
    Row("all on a package with only a kernel, relaunched", ("all",), kernel_only(), updater=True, changed=(4,),
        written={4: "kernel"}, out=("no image in the package, /dev/mtd5 left as it is\n",)),
    # One component whose image is absent: refused, nothing touched.
    Row("program, absent", ("program",), kernel_only(), ok=False,
        out=("package has no image for Program.bin, nothing written.\n",), out_not=("Begin write flash",)),
    Row("program, absent, first run of a relaunch", ("program",), kernel_only(), updater=True, ok=False,
        out=("package has no image for Program.bin, nothing written.\n",), out_not=("Launch update cmd",)),
    Row("u-boot, absent", ("u-boot",), kernel_only(), stdin=YES, ok=False,
        out=("package has no image for Uboot.bin, nothing written.\n",),
        out_not=("please confirm", "update envcrc")),
    # An image that its writer cannot write whole is refused before the erase.
    Row("raw program image on a yaffs2 board", ("program",), {"program": e2e.pattern("raw", e2e.PAGE * 100)},
        rootfs="yaffs2", ok=False,
        out=("image of 204800 bytes is not whole pages of 2112 bytes with spare bytes, mtd:/dev/mtd5, "
             "nothing erased.\n",), out_not=("flash_eraseall /dev/mtd5",)),
    # The writes of a step are checked before its first one: the kernel stays as it was too.
    Row("all with a raw program image on a yaffs2 board", ("all",),
        {**kernel_only(), "program": e2e.pattern("raw", e2e.PAGE * 100)}, rootfs="yaffs2", ok=False,
        out=("image of 204800 bytes is not whole pages of 2112 bytes with spare bytes, mtd:/dev/mtd5, "
             "nothing erased.\n",), out_not=("Begin write flash",)),
    Row("slave boot loader larger than its partition", ("slaveuboot",),
        {"slave-uboot": e2e.pattern("big", 0x80001)}, ok=False,
        out=("image of 524289 bytes does not fit mtd:/dev/mtd9 (524288 bytes), nothing erased.\n",)),
    # The room is the good blocks: an image that fits the raw size of the partition but not its good blocks.
    Row("slave boot loader larger than the good blocks of its partition", ("slaveuboot",),
        {"slave-uboot": e2e.pattern("big", 0x80000 - 1000)}, bad_blocks=(SLAVE_UBOOT_BLOCK0 + 3,), ok=False,
        out=("image of 523288 bytes does not fit the good blocks of mtd:/dev/mtd9 (393216 bytes, 1 bad blocks), "
             "nothing erased.\n",), out_not=("flash_eraseall /dev/mtd9",)),
    # A package path longer than a word slot is one argument of the write.
    Row("long package directory, relaunched", ("all",), kernel_only(), updater=True, directory=LONG_DIR,
        changed=(4,), written={4: "kernel"}, out_not=("Invalid argument",)),
    # A check writes nothing, although the environment would need a re-seal.
    Row("u-boot check", ("u-boot", "-check"), {"uboot": e2e.pattern("uboot", 150000)}, stdin=YES,
        out_not=("update envcrc bakenvcrc",)),
    Row("u-boot check, first run", ("u-boot", "-check"), {"uboot": e2e.pattern("uboot", 150000)},
        updater=True, out_not=("update envcrc bakenvcrc",)),
    # No updater in the package: this process writes the boot loader, so it asks first.
    Row("u-boot without an updater, declined", ("u-boot",), {"uboot": e2e.pattern("uboot", 150000)}, stdin=NO,
        ok=False, out=("please confirm (y/n):", "user quit updating u-boot.bin!"), out_not=("update envcrc",)),
    Row("u-boot without an updater, confirmed", ("u-boot",), {"uboot": e2e.pattern("uboot", 150000)}, stdin=YES,
        changed=(1, 2, 7), written={1: "uboot"},
        out=("please confirm (y/n):", "\nsuccess to update envcrc bakenvcrc. ")),
    # A boot loader that cannot be written is refused before anything: both environment copies stay
    # sealed for the boot loader in place.
    Row("u-boot larger than its partition, confirmed", ("u-boot",), {"uboot": e2e.pattern("uboot", 0xC0000 + 1)},
        stdin=YES, ok=False, out=("image of 786433 bytes does not fit mtd:/dev/mtd1",),
        out_not=("update envcrc", "Begin write flash")),
    # With an updater the relaunched one asks; the first run re-seals nothing before it.
    Row("u-boot relaunched, declined", ("u-boot",), {"uboot": e2e.pattern("uboot", 150000)}, updater=True,
        stdin=NO, ok=False, out=("please confirm (y/n):", "user quit updating u-boot.bin!"),
        out_not=("update envcrc",)),
]


@e2e.needs_pkg_tool
@pytest.mark.parametrize("row", ROWS, ids=str)
def test_partitions_keep_their_pattern(board, row):
    board.prepare(rootfs=row.rootfs, version=ENV_MODEL_VERSION, bad_blocks=row.bad_blocks)
    # the packages carry what the updater itself has to refuse: the tool writes them unchecked
    pkg = e2e.make_package(os.path.join(row.directory, "Program.bin"), images=row.images, public=OLD_PACKAGE,
                           inner=INNER, updater=row.updater, unchecked=True)
    patterns = fill_pattern(board)
    r = board.run("-local", row.directory, *row.words, "-w", stdin=row.stdin, timeout=300)
    what = f"{row.name}\n{r}\n{board.log()}"
    assert (r.status == 0) == row.ok, what
    for text in row.out:
        assert text in r.out, f"console lacks {text!r}\n{what}"
    for text in row.out_not:
        assert text not in r.out, f"console shows {text!r}\n{what}"
    for mtd in MTDS:
        now = board.read_flash(mtd, 0, PATTERN_LEN)
        if mtd not in row.changed:
            assert now == patterns[mtd], f"/dev/mtd{mtd} changed\n{what}"
    for mtd, who in row.written.items():
        image = pkg.images[who]
        assert board.read_flash(mtd, 0, len(image)) == image, f"/dev/mtd{mtd} lacks the {who} image\n{what}"
