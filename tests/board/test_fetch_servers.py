"""The field's own servers, taken from their Debian packages and run on the board's loopback: TFTP
servers that acknowledge the transfer size but not the block size (tftpd-hpa, atftpd, dnsmasq),
and nginx restarted in the middle of a download or compressing the package unasked. The updater's
fetch is driven by fetch-drive (test_fetch.py), as the update worker calls it."""
import hashlib
import os
import threading
import time

import pytest

from test_fetch import CLOUD, STAGING, STAT_FILE, RATE_FILE, TFTP, TFTP_ADDR, fetch, package
from boardlib import read_text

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
