"""update-pkg's verdict against what the device does with the package: a program image that
"update-pkg verify" accepts for the board's root file system installs on it, and one it refuses
fails in the device's writer. Runs only on the simulated board."""
import dataclasses
import json
import subprocess

import pytest

import e2e

PAGE, OOB = 2048, 64
PROGRAM_MTD = 5


@dataclasses.dataclass
class Case:
    name: str
    rootfs: str
    length: int  # bytes of the program image
    accepted: bool  # update-pkg verify --rootfs ROOTFS says OK, and the update succeeds

    def __str__(self):
        return self.name


CASES = [
    Case("pages with their out-of-band bytes on yaffs2", "yaffs2", (PAGE + OOB) * 24, True),
    Case("raw image on yaffs2", "yaffs2", PAGE * 24 + 100, False),
    Case("raw image on jffs2", "jffs2", PAGE * 24 + 100, True),
]


def image(length):
    return bytes((i * 7 + i // 251) & 0xFF for i in range(length))


def written(data, rootfs):
    """What the program partition holds after the image: data pages without their spare bytes on
    yaffs2, the raw bytes elsewhere."""
    if rootfs == "yaffs2":
        return b"".join(data[i:i + PAGE] for i in range(0, len(data), PAGE + OOB))
    return data


@e2e.needs_pkg_tool
@pytest.mark.parametrize("case", CASES, ids=str)
def test_verify_agrees_with_the_device(board, case):
    board.prepare(rootfs=case.rootfs)
    data = image(case.length)
    # Built for the board's system; the one the device refuses is written unchecked.
    e2e.make_package("/tmp/pkg/Program.bin", images={"program": data}, public="R1002P03L09", inner="I2",
                     updater=False, rootfs=case.rootfs, unchecked=not case.accepted)
    v = subprocess.run([e2e.PKG_TOOL, "verify", "--rootfs", case.rootfs, "/tmp/pkg/Program.bin"], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE)
    assert v.returncode == (0 if case.accepted else 1), v
    if not case.accepted:
        assert b'(program) is %d bytes, not a whole number of 2112-byte pages' % case.length in v.stderr, v
    if case.accepted:
        r = board.run("-local", "/tmp/pkg", "program", "-wait", timeout=300)
        assert r.status == 0, r
        want = written(data, case.rootfs)
        assert board.read_flash(PROGRAM_MTD, 0, len(want)) == want
        return
    # The write the updater would make after erasing the partition (a whole update would then spend
    # its ten write attempts and the reboot delays on the same failure).
    i = subprocess.run([e2e.PKG_TOOL, "info", "--json", "--rootfs", case.rootfs, "/tmp/pkg/Program.bin"],
                       stdout=subprocess.PIPE)
    assert i.returncode == 1, i  # refused, as by verify; the table is shown all the same
    info = json.loads(i.stdout)
    entry = next(e for e in info["entries"] if e["component"] == "program")
    assert board.run("flash_eraseall", f"/dev/mtd{PROGRAM_MTD}").status == 0
    w = board.shell(f"/usr/sbin/nandwrite -o /dev/mtd{PROGRAM_MTD} -g {entry['offset']} -l {entry['length']} "
                    "-m /tmp/pkg/Program.bin")
    assert w.status != 0, w
    assert "Unexpected EOF" in w.err, w
