"""Loading one raw image without a package ("-debug") on the board: fetched by TFTP from
127.0.0.1 into the run's private directory, or read from a local directory, and written into its
partition of the layout in force with the device's own tools."""
import os
import re

import pytest

KERNEL = 4
RUN_DIR = r"/tmp/update-run\.[A-Za-z0-9]{6}"  # the run's private directory, made anew by every run


def nandwrites(board, dev, length, image):
    """Whether the one page write of the run wrote that image of the run's directory."""
    calls = board.calls("nandwrite")
    return len(calls) == 1 and re.fullmatch(f"nandwrite -p {dev} -g 0 -l {length} -m {RUN_DIR}/{re.escape(image)}",
                                            calls[0]) is not None


def run_debug(board, *words, timeout=180, stdin=b""):
    return board.run(*words, "-debug", "-w", timeout=timeout, stdin=stdin)


def test_tftp_kernel_is_erased_and_written_with_the_p_form(board, servers):
    board.prepare()
    image = os.urandom(300000)
    servers.serve({"uImage": image})
    servers.tftp()
    r = run_debug(board, "-tftp", "127.0.0.1", "uImage")
    assert r.status == 0, r
    assert board.calls("busybox") == ["busybox flash_eraseall /dev/mtd4"]
    assert nandwrites(board, "/dev/mtd4", len(image), "uImage"), board.calls("nandwrite")
    assert board.read_flash(KERNEL, 0, len(image)) == image
    log = board.log()
    assert re.search(f"loading cmd: tftp -g -r uImage -l {RUN_DIR}/uImage 127.0.0.1 -b 8192", log), log
    assert "loading done!" in log


def test_program_and_kernel_together_load_only_the_kernel(board, servers):
    board.prepare()
    image = os.urandom(5000)
    servers.serve({"uImage": image, "program.img": os.urandom(5000)})
    servers.tftp()
    r = run_debug(board, "-tftp", "127.0.0.1", "program", "uImage")
    assert r.status == 0, r
    assert nandwrites(board, "/dev/mtd4", len(image), "uImage"), board.calls("nandwrite")


def test_configuration_alone_is_refused(board):
    board.prepare()
    r = run_debug(board, "-tftp", "127.0.0.1", "config")
    assert "not support this type, please check you param!" in r.out, r
    assert board.calls("busybox") == [] and board.calls("nandwrite") == []


def test_failed_fetch_touches_no_flash(board, servers):
    board.prepare()
    before = board.read_flash(KERNEL, 0, 0x20000)
    servers.tftp()
    r = run_debug(board, "-tftp", "127.0.0.1", "uImage")
    assert r.status != 0, r
    assert "load image file failed! please try again!" in r.out, r
    assert "load or update failed!" in r.out, r
    assert board.calls("busybox") == [] and board.calls("nandwrite") == []
    assert board.read_flash(KERNEL, 0, 0x20000) == before


def test_local_image_is_read_where_it_lies(board):
    board.prepare()
    image = os.urandom(70000)
    board.write_file("/tmp/images/program_slave.img", image)
    r = run_debug(board, "-local", "/tmp/images", "slaveprogram")
    assert r.status == 0, r
    assert board.calls("nandwrite") == [
        f"nandwrite -p /dev/mtd11 -g 0 -l {len(image)} -m /tmp/images/program_slave.img"]
    assert board.read_flash(11, 0, len(image)) == image


def test_missing_local_image_leaves_the_partition_alone(board):
    board.prepare()
    before = board.read_flash(KERNEL, 0, 0x20000)
    os.makedirs("/tmp/images", exist_ok=True)
    r = run_debug(board, "-local", "/tmp/images", "uImage")
    assert r.status != 0, r
    assert "image file /tmp/images/uImage is missing or empty!" in r.out, r
    assert board.calls("busybox") == [] and board.calls("nandwrite") == []
    assert board.read_flash(KERNEL, 0, 0x20000) == before


def test_ftp_with_path_lands_in_the_runs_directory_and_masks_the_password(board, servers):
    board.prepare()
    image = os.urandom(120000)
    servers.serve({"raw/u-boot.bin": image})
    servers.ftp("tester", "Pa55word")
    # a raw boot loader after the operator's yes
    r = run_debug(board, "-ftp", "127.0.0.1", "-u", "tester", "-p", "Pa55word", "-path", "raw", "u-boot",
                  stdin=b"y\r")
    assert r.status == 0, r
    assert nandwrites(board, "/dev/mtd1", len(image), "u-boot.bin"), board.calls("nandwrite")
    assert board.read_flash(1, 0, len(image)) == image
    log = board.log()
    assert re.search(f"loading cmd: ftpget -u tester -p \\*{{6}} 127.0.0.1 {RUN_DIR}/u-boot.bin raw/u-boot.bin",
                     log), log
    assert "Pa55word" not in log and "Pa55word" not in r.out


def test_a_raw_boot_loader_is_written_only_after_the_operators_yes(board, servers):
    """The question comes before anything is fetched or stopped; a no leaves the boot loader as it
    was and asks for no reboot."""
    board.prepare()
    before = board.read_flash(1, 0, 0x20000)
    r = board.run("-tftp", "127.0.0.1", "u-boot", "-debug", "-w", stdin=b"n\r", timeout=180)
    assert r.status != 0, r
    assert "warning: it will be a risk to update u-boot!" in r.out and "user quit updating u-boot.bin!" in r.out, r
    assert board.calls("busybox") == [] and board.calls("nandwrite") == [], r
    assert board.read_flash(1, 0, 0x20000) == before
    assert board.reboot_requests().count("SIGTERM") == 0
    assert board.pids("daemon"), "the recorder was stopped"

    image = os.urandom(100000)
    servers.serve({"u-boot.bin": image})
    servers.tftp()
    r = board.run("-tftp", "127.0.0.1", "u-boot", "-debug", "-w", stdin=b"y\r", timeout=180)
    assert r.status == 0, r
    assert "please confirm (y/n):" in r.out, r
    assert board.read_flash(1, 0, len(image)) == image


# Where an injected "touch direct_load_canary" from the planted link's target would land: the
# updater's working directory and /tmp.
CANARY = "direct_load_canary"
CANARIES = ["/" + CANARY, "/tmp/" + CANARY]


@pytest.mark.parametrize("planted", ["file", "link"])
def test_an_image_another_user_planted_in_tmp_is_never_written_or_read(board, servers, planted):
    """Another user's file, or a link, at the fixed name "/tmp/uImage": an image that no tool fetches
    is refused there before anything is stopped, and a fetched one lands in the run's own directory,
    leaving what stands at the fixed name as it was."""
    board.prepare()
    for path in CANARIES:
        if os.path.lexists(path):
            os.unlink(path)
    before = board.read_flash(KERNEL, 0, 0x20000)
    planted_image = b"planted by nobody\n" * 100
    if planted == "file":
        board.write_file("/tmp/uImage", planted_image, 0o644)
        os.chown("/tmp/uImage", 65534, 65534)
        victim = "/tmp/uImage"
    else:
        victim = f"/tmp/victim$(touch${{IFS}}{CANARY})`touch${{IFS}}{CANARY}`"
        board.write_file(victim, planted_image, 0o644)
        os.symlink(victim, "/tmp/uImage")

    r = board.run("-mycloud", "http://127.0.0.1:8080/uImage", "uImage", "-debug", "-w", timeout=120)
    assert r.status != 0, r
    refusal = ("image file /tmp/uImage may be changed by another user, nothing loaded.\n" if planted == "file"
               else "image file /tmp/uImage cannot be opened as a file of its own name (")
    assert refusal in r.out, r
    assert board.calls("busybox") == [] and board.calls("nandwrite") == [], r
    assert board.pids("daemon"), "the recorder was stopped"
    assert board.read_flash(KERNEL, 0, 0x20000) == before

    image = os.urandom(40000)
    servers.serve({"uImage": image})
    servers.tftp()
    r = run_debug(board, "-tftp", "127.0.0.1", "uImage")
    assert r.status == 0, r
    assert nandwrites(board, "/dev/mtd4", len(image), "uImage"), board.calls("nandwrite")
    assert board.read_flash(KERNEL, 0, len(image)) == image
    with open(victim, "rb") as f:
        assert f.read() == planted_image
    assert os.path.islink("/tmp/uImage") == (planted == "link")
    if planted == "file":
        assert os.stat("/tmp/uImage").st_uid == 65534
    assert [p for p in CANARIES if os.path.lexists(p)] == []
