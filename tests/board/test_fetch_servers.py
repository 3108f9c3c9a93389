"""The field's own servers, taken from their Debian packages and run on the board's loopback: TFTP
servers that acknowledge the transfer size but not the block size (tftpd-hpa, atftpd, dnsmasq),
and nginx restarted in the middle of a download or compressing the package unasked. The updater's
fetch is driven by fetch-drive (test_fetch.py), as the update worker calls it."""
import gzip
import hashlib
import os
import re
import threading
import time

import pytest

import e2e
from boardlib import read_text
from test_e2e_matrix import needs_full_update
from test_fetch import CLOUD, RATE_FILE, STAGING, STAT_FILE, TFTP, TFTP_ADDR, fetch, package, progress_seen

BIG = 33 << 20  # beyond 65536 blocks of 512 bytes: the block number rolls over


def big_package(size):
    return (package(1 << 20) * (size // (1 << 20) + 1))[:size]


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


@pytest.fixture
def servers(board, servers):
    board.prepare()
    return servers


# Each server started so that its option acknowledgement names tsize and not blksize.
NO_BLKSIZE = {
    "tftpd-hpa": lambda s: s.tftp(TFTP_ADDR, refuse=("blksize",)),
    "atftpd": lambda s: s.atftpd(TFTP_ADDR, "--no-blksize"),
    "dnsmasq": lambda s: s.dnsmasq_tftp(TFTP_ADDR, "--tftp-no-blocksize"),
}
PLAIN_CMD = ("]loading cmd: mkdir -p /tmp;tftp -g -r Program.bin -l /tmp/Program.bin 127.0.0.2 "
             "2>>/var/log/update.log")


# One server shows the roll-over in the short run; the other two repeat it in the slow one.
@pytest.mark.parametrize("server, size", [
    *((name, 65536) for name in NO_BLKSIZE),
    ("tftpd-hpa", BIG),
    pytest.param("atftpd", BIG, marks=pytest.mark.slow),
    pytest.param("dnsmasq", BIG, marks=pytest.mark.slow),
], ids=lambda v: f"{v >> 20} MiB" if v == BIG else (f"{v >> 10} KiB" if isinstance(v, int) else v))
@pytest.mark.timeout(600)
def test_tftp_server_without_block_size_is_asked_again_in_512_byte_blocks(board, servers, server, size):
    pkg = package(size) if size < BIG else big_package(size)
    servers.serve({"Program.bin": pkg})
    NO_BLKSIZE[server](servers)
    result, out, log = fetch(board, TFTP, TFTP_ADDR, name="Program.bin", timeout=600)
    assert result == 0, log
    first = log.index("]received 512 bytes\n")
    again = log.index("]512 bytes are less than a package head and table (4096): fetching again without the "
                      "block size option\n")
    assert first < again < log.index(PLAIN_CMD) < log.index(f"]received {size} bytes\n"), log
    assert "read head:FETCHTEST$" in log
    assert os.path.getsize(STAGING) == size
    assert digest(STAGING) == hashlib.sha256(pkg).hexdigest()


def test_tftp_server_with_block_size_is_asked_once(board, servers):
    pkg = package()
    servers.serve({"Program.bin": pkg})
    servers.tftp(TFTP_ADDR)
    result, out, log = fetch(board, TFTP, TFTP_ADDR, name="Program.bin")
    assert result == 0, log
    assert f"]received {len(pkg)} bytes\n" in log
    assert "fetching again" not in log and PLAIN_CMD not in log


def restart_when(servers, p, size, start, down_seconds=1.5):
    """Kills the server p once the staging file holds size bytes, and starts it again (start())
    down_seconds later; returns the thread and the event set at the kill."""
    killed = threading.Event()

    def watch():
        end = time.time() + 120
        while time.time() < end:
            try:
                if os.path.getsize(STAGING) >= size:
                    break
            except OSError:
                pass
            time.sleep(0.005)
        servers.kill(p)
        killed.set()
        time.sleep(down_seconds)
        start()

    t = threading.Thread(target=watch)
    t.start()
    return t, killed


def test_nginx_killed_and_started_again_mid_body_is_resumed(board, servers):
    """The connection dies with the server (18 or 56), nothing listens for a while (7), the server
    that is back serves the rest (206)."""
    pkg = big_package(8 << 20)
    servers.serve({"Program.bin": pkg})
    directives = "limit_rate 2m;"
    p = servers.nginx(8180, directives)
    t, killed = restart_when(servers, p, 2 << 20, lambda: servers.nginx(8180, directives))
    with progress_seen() as seen:
        result, out, log = fetch(board, CLOUD, name=STAGING, url="http://127.0.0.1:8180/Program.bin")
    t.join()
    assert killed.is_set()
    assert result == 0, log
    cut = re.search(r"\]Http breakpoint transmission fails\. err is (18|56)/200\n", log)
    assert cut, log
    down = log.index("]Http breakpoint transmission fails. err is 7/0\n")
    assert cut.start() < down < log.index("]Http breakpoint transmission fails. err is 0/206\n"), log
    assert "Download failed" not in log and "read head:FETCHTEST$" in log
    assert digest(STAGING) == hashlib.sha256(pkg).hexdigest()
    assert read_text(STAT_FILE) == "Stat:0,DownladRate:100"
    percentages = [int(st.split(":")[2]) for st, _ in seen if st and st.startswith("Stat:0")]
    assert percentages == sorted(percentages), percentages


def test_nginx_compressing_the_package_unasked_is_refused(board, servers):
    pkg = package(200000)
    servers.serve({"Program.bin": pkg, "Program.bin.gz": gzip.compress(pkg)})
    servers.nginx(8181, "gzip_static always;")
    result, out, log = fetch(board, CLOUD, name=STAGING, url="http://127.0.0.1:8181/Program.bin")
    assert result == 4, log
    assert "]Http answer is encoded (Content-Encoding: gzip), not the package itself\n" in log, log
    assert "]Download failed err is[4]\n" in log
    assert "read head:" not in log
    assert not os.path.exists(STAGING) and not os.path.exists(STAT_FILE)
    assert read_text(RATE_FILE) == "101"


def test_nginx_redirect_and_error_page_count_for_nothing(board, servers):
    """The 302's own body and a 404 page never show as download progress; the package's bytes
    move the figures up only."""
    servers.serve({"Program.bin": big_package(4 << 20)})
    servers.nginx(8182, "limit_rate 4m; location = /old { return 302 /Program.bin; } "
                        "location = /gone { return 302 /missing; }")
    with progress_seen() as seen:
        result, out, log = fetch(board, CLOUD, name=STAGING, url="http://127.0.0.1:8182/old")
    assert result == 0, log
    percentages = [int(st.split(":")[2]) for st, _ in seen if st and st.startswith("Stat:0")]
    assert percentages and percentages == sorted(percentages) and percentages[0] < 100, percentages
    overall = [int(v) for _, v in seen if v and v.isdigit()]
    assert overall == sorted(overall), overall
    os.unlink(STAGING)
    board.shell("rm -f /tmp/update_rate.log /tmp/download_stat.log")
    with progress_seen() as seen:
        result, out, log = fetch(board, CLOUD, name=STAGING, url="http://127.0.0.1:8182/gone")
    assert result == 4, log
    assert "]Http answer 404 is not the package (expected 200)\n" in log, log
    assert not [st for st, _ in seen if st and st.startswith("Stat:0")], set(seen)
    assert [v for _, v in seen if v and v not in ("0", "101")] == [], set(seen)


@needs_full_update
def test_update_from_an_answer_without_a_length_ends_at_100(board, servers):
    """The kernel is installed from a server that announces no length: the download ends at 100 and
    the run at 100, not in a stall."""
    pkg = e2e.make_package("/var/pkg/Program.bin")
    servers.http(8183, pkg.path, "--no-length")
    r = board.run("-mycloud", "http://127.0.0.1:8183/Program.bin", "uImage", "-wait", timeout=300)
    log = board.log() or ""
    assert r.status == 0, f"{r}\n{log}"
    image = e2e.flash_image(pkg.images["kernel"], False)
    assert board.read_flash(4, 0, len(image)) == image
    assert read_text(RATE_FILE) == "100"
    assert read_text(STAT_FILE) == "Stat:0,DownladRate:100"


@needs_full_update
@pytest.mark.parametrize("change", ["removed", "failed"])
def test_status_file_changed_after_the_download_never_undoes_the_install(board, servers, change):
    """Another process removes the download status file, or writes a failure into it, once the
    package is written to the first partition: every partition still gets its whole image."""
    pkg = e2e.make_package("/var/pkg/Program.bin", updater=False)
    servers.http(8184, pkg.path)

    def meddle():
        end = time.time() + 120
        while time.time() < end and "Begin write flash" not in (board.log() or ""):
            time.sleep(0.01)
        if change == "removed":
            os.unlink(STAT_FILE)
        else:
            with open(STAT_FILE, "w") as f:
                f.write("Stat:4,DownladRate:0")

    t = threading.Thread(target=meddle)
    t.start()
    r = board.run("-mycloud", "http://127.0.0.1:8184/Program.bin", "all", "-wait", timeout=300)
    t.join()
    log = board.log() or ""
    assert r.status == 0, f"{r}\n{log}"
    assert "Download failed" not in log, log
    for who in e2e.WORDS["all"]:
        mtd, _ = e2e.PARTS[who]
        image = e2e.flash_image(pkg.images[who], e2e.oob_form(who, "yaffs2"))
        assert board.read_flash(mtd, 0, len(image)) == image, who
    assert read_text(RATE_FILE) == "100"
