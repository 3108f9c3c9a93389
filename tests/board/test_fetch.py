"""Getting the package by TFTP, FTP, a local path and HTTP(S) with resume, against real servers
on the board's loopback: the updater's fetch and version-block read, driven by fetch-drive (as
the update worker calls them, with the device's staging, log and progress files)."""
import contextlib
import os
import re
import shlex
import socket
import subprocess
import threading
import time

import pytest

import loopback
from boardlib import hidden_library, read_text

DRIVE = os.path.join(os.environ.get("BOARD_BUILD", "/nonexistent"), "tools/fetch-drive/fetch-drive")
TFTP, FTP, LOCAL, CLOUD = 0, 1, 3, 5
TFTP_ADDR = "127.0.0.2"  # tftpd-hpa wants an address of its own on a loopback-only board
STAGING = "/tmp/Program.bin"
STAT_FILE = "/tmp/download_stat.log"
RATE_FILE = "/tmp/update_rate.log"
TFTP_CMD = ("loading cmd: mkdir -p /tmp;tftp -g -r {} -l /tmp/Program.bin 127.0.0.2 -b 8192 "
            "2>>/var/log/update.log")


def package(size=65536):
    """Printable bytes (so that the log shows them) that start like a package head."""
    head = b"FETCHTEST$note$R9999P99L99$1234"
    body = bytes(0x30 + (i * 7 + i // 251) % 64 for i in range(size))
    return (head + body)[:size]


def fetch(board, kind, addr="", user="", password="", name="", url="", stages=(), timeout=300):
    """fetch-drive: the worker's fetch and version-block read; returns (result code, console
    text, update log)."""
    words = [DRIVE, str(kind), addr, user, password, name, url, *map(str, stages)]
    r = board.shell(" ".join(shlex.quote(w) for w in words), timeout=timeout)
    m = re.search(r"\nresult (-?\d+)\n$", r.out)
    assert m, r
    return int(m.group(1)), r.out, board.log() or ""


@pytest.fixture
def servers(board, servers):
    """The case's servers, on a freshly prepared board."""
    board.prepare()
    return servers


def test_tftp_answers_on_the_second_attempt(board, servers):
    pkg = package()
    servers.tftp(TFTP_ADDR)
    t = servers.serve_after(board, "File not found", {"Program.bin": pkg})
    result, out, log = fetch(board, TFTP, TFTP_ADDR, name="Program.bin")
    t.join()
    assert result == 0, log
    assert log.count("File not found") == 1, log
    assert log.index("]loading Program.bin....") < log.index(TFTP_CMD.format("Program.bin")) < \
        log.index("File not found") < log.index("]done!")
    assert "loading cmd" not in out  # the command line is for the log only
    assert "read head:FETCHTEST$" in log
    with open(STAGING, "rb") as f:
        assert f.read() == pkg


def test_tftp_file_missing_three_attempts(board, servers):
    servers.tftp(TFTP_ADDR)
    t0 = time.time()
    result, out, log = fetch(board, TFTP, TFTP_ADDR, name="Program.bin")
    took = time.time() - t0
    assert result == -1, log
    assert log.count("tftp: server error: (1) File not found") == 3, log
    assert "load bin file failed! please try again!" in out
    assert log.count("Get remote bin file failed.") == 1  # from the version read; the fetch said why
    assert "done!" not in log
    assert took >= 3  # a pause of a second after each failed attempt


def test_tftp_server_that_never_answers(board, servers):
    loopback.add_address(TFTP_ADDR)
    silent = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    silent.bind((TFTP_ADDR, 69))
    try:
        result, out, log = fetch(board, TFTP, TFTP_ADDR, name="Program.bin", timeout=200)
    finally:
        silent.close()
    assert result == -1, log
    assert log.count("]loading Program.bin....") == 1
    assert "load bin file failed! please try again!" in log
    assert "done!" not in log


@pytest.mark.parametrize("given, expected", [("pa ss'1$x", 0), ("wrong", -1)], ids=["right", "wrong"])
def test_ftp_password_masked_in_the_log_and_given_to_the_server(board, servers, given, expected):
    servers.serve({"Program.bin": package()})
    servers.ftp("admin", "pa ss'1$x")
    result, out, log = fetch(board, FTP, "127.0.0.1", "admin", given, "Program.bin", timeout=200)
    assert result == expected, log
    assert ("]loading cmd: mkdir -p /tmp;ftpget -u admin -p ****** 127.0.0.1 /tmp/Program.bin Program.bin "
            "2>>/var/log/update.log") in log
    assert given not in log and given not in out
    if expected == 0:
        assert "]done!" in log  # the server took the password that the shell received
        assert "read head:FETCHTEST$" in log
    else:
        assert log.count("530 Authentication failed") == 3, log


def test_local_directory_without_package(board, servers):
    os.makedirs("/tmp/empty", exist_ok=True)
    result, out, log = fetch(board, LOCAL, name="/tmp/empty/Program.bin")
    assert result == -1
    assert "]Get version failed (error No such file or directory)\n" in log
    assert "Get version failed (error No such file or directory)\n" in out
    assert "loading" not in log


def test_local_package_of_100_bytes(board, servers):
    pkg = package(100)
    board.write_file("/tmp/pkg100/Program.bin", pkg)
    result, out, log = fetch(board, LOCAL, name="/tmp/pkg100/Program.bin")
    assert result == 0, log
    assert "]open file:/tmp/pkg100/Program.bin" in log
    # the head takes the 100 bytes, the compatibility list nothing
    assert re.search(re.escape(f"read head:{pkg.decode()}, compatlist: ") + r"(\d{4}-|$)", log), log


def test_overlong_fetch_command_is_not_run(board, servers):
    servers.tftp(TFTP_ADDR)
    remote = "d" * 480 + "/Program.bin"
    result, out, log = fetch(board, TFTP, TFTP_ADDR, name=remote)
    assert result == -1
    assert "load cmd too long (more than 511 characters)" in log, log
    assert "]Get remote bin file failed." in log
    assert "loading Program.bin" not in log and "File not found" not in log


@contextlib.contextmanager
def progress_seen():
    """The (download, overall) texts of the two progress files, sampled while the block runs."""
    stop, seen = threading.Event(), []

    def sample():
        while not stop.is_set():
            seen.append((read_text(STAT_FILE), read_text(RATE_FILE)))
            time.sleep(0.005)

    t = threading.Thread(target=sample)
    t.start()
    try:
        yield seen
    finally:
        stop.set()
        t.join()


@pytest.mark.parametrize("stage, shown", [(60, "80"), (99, "99"), (100, "100")])
def test_http_download_moves_both_progress_files(board, servers, stage, shown):
    pkg = package(4 << 20)
    servers.serve({"Program.bin": pkg})
    servers.httpd(8080)
    with progress_seen() as seen:
        result, out, log = fetch(board, CLOUD, name=STAGING, url="http://127.0.0.1:8080/Program.bin",
                                 stages=(stage,))
    assert result == 0, log
    assert "breakpoint" not in log, log
    assert "read head:FETCHTEST$" in log
    with open(STAGING, "rb") as f:
        assert f.read() == pkg
    stats = [s for s, _ in seen if s]
    assert all(re.fullmatch(r"Stat:[01],DownladRate:\d{1,3}", s) for s in stats), set(stats)
    percentages = [int(s.split(":")[2]) for s in stats if s.startswith("Stat:0")]
    assert percentages == sorted(percentages) and percentages[-1] == 100, percentages
    # while the download runs the overall percentage is half the download's
    during = [int(r) for s, r in seen
              if s and s.startswith("Stat:0") and not s.endswith(":100") and r and r.isdigit()]
    assert during and max(during) <= 50, during
    # a later stage counts the download as the first half
    assert read_text(RATE_FILE) == shown
    assert read_text(STAT_FILE) == "Stat:0,DownladRate:100"


def test_http_stall_then_resume(board, servers):
    pkg = package(3 << 20)
    servers.http(8081, pkg, "--stall", str(1 << 20))
    result, out, log = fetch(board, CLOUD, name=STAGING, url="http://127.0.0.1:8081/Program.bin")
    assert result == 0, log
    assert log.index("]Http breakpoint transmission fails. err is 28/200\n") < \
        log.index("]Http breakpoint transmission fails. err is 0/206\n")
    assert servers.requests() == [(-1, 1 << 20), (1 << 20, len(pkg) - (1 << 20))]
    with open(STAGING, "rb") as f:
        assert f.read() == pkg
    assert read_text(STAT_FILE) == "Stat:0,DownladRate:100"


def test_http_stall_before_any_byte(board, servers):
    servers.http(8082, package(), "--stall", "0")
    result, out, log = fetch(board, CLOUD, name=STAGING, url="http://127.0.0.1:8082/Program.bin")
    assert result == 4, log
    assert "]Http breakpoint transmission fails. err is 28/200\n" in log
    assert "]Download failed err is[4]\n" in log
    assert "]Fail to call curl_easy_perform, err:28" in log
    assert log.count("Get remote bin file failed.") == 2
    assert not os.path.exists(STAGING) and not os.path.exists(STAT_FILE)
    assert read_text(RATE_FILE) == "101"
    assert len(servers.requests()) == 1


@pytest.mark.parametrize("size", [300, 20000], ids=["short body", "long body"])
def test_http_not_found(board, servers, size):
    """An error page is never the package, however long: the attempt fails with the answer's code."""
    servers.http(8083, package(size), "--status", "404")
    result, out, log = fetch(board, CLOUD, name=STAGING, url="http://127.0.0.1:8083/Program.bin")
    assert result == 4, log
    assert "]Http breakpoint transmission fails. err is 23/404\n" in log, log
    assert "]Http answer 404 is not the package (expected 200)\n" in log, log
    assert "]Download failed err is[4]\n" in log
    assert "File too small" not in log and "read head:" not in log
    assert not os.path.exists(STAGING) and not os.path.exists(STAT_FILE)
    assert read_text(RATE_FILE) == "101"


@pytest.mark.parametrize("framing", ["--no-length", "--chunked"])
def test_http_package_without_a_length(board, servers, framing):
    """A server that announces no length (close-delimited or chunked): the bytes that arrived count."""
    pkg = package(200000)
    servers.http(8086, pkg, framing)
    result, out, log = fetch(board, CLOUD, name=STAGING, url="http://127.0.0.1:8086/Program.bin")
    assert result == 0, log
    assert "File too small" not in log and "breakpoint" not in log, log
    assert "read head:FETCHTEST$" in log
    with open(STAGING, "rb") as f:
        assert f.read() == pkg


def test_https_redirected_only_to_https(board, servers):
    cert, key = servers.tls_cert(trusted=True)
    pkg = package(200000)
    servers.http(8444, pkg, "--tls", cert, key, "--redirect", "/secure", "https://127.0.0.1:8444/Program.bin",
                 "--redirect", "/plain", "http://127.0.0.1:8087/Program.bin")
    result, out, log = fetch(board, CLOUD, name=STAGING, url="https://127.0.0.1:8444/secure")
    assert result == 0, log
    with open(STAGING, "rb") as f:
        assert f.read() == pkg
    os.unlink(STAGING)
    plain = socket.socket()
    plain.bind(("127.0.0.1", 8087))
    plain.listen(4)
    plain.setblocking(False)
    try:
        board.shell(": > /var/log/update.log")
        result, out, log = fetch(board, CLOUD, name=STAGING, url="https://127.0.0.1:8444/plain")
        with pytest.raises(BlockingIOError):
            plain.accept()  # nothing ever asked the plain server
    finally:
        plain.close()
    assert result == 4, log
    assert re.search(r"\]Fail to call curl_easy_perform, err:1 \(.+\)", log), log
    assert not os.path.exists(STAGING)
    assert servers.requests()[-1] == (-1, 0)  # the redirect; no byte of the package


def test_http_existing_package_is_read_without_a_request(board, servers):
    board.write_file(STAGING, package())
    servers.http(8084, package(20000))
    result, out, log = fetch(board, CLOUD, name=STAGING, url="http://127.0.0.1:8084/Program.bin")
    assert result == 0
    assert "read head:FETCHTEST$" in log
    assert servers.requests() == []
    assert not os.path.exists(STAT_FILE) and not os.path.exists(RATE_FILE)
    assert os.path.getsize(STAGING) == 65536


@pytest.mark.parametrize("trusted", [True, False], ids=["trusted CA", "untrusted CA"])
def test_https_download(board, servers, trusted):
    cert, key = servers.tls_cert(trusted)
    pkg = package(200000)
    servers.http(8443, pkg, "--tls", cert, key)
    result, out, log = fetch(board, CLOUD, name=STAGING, url="https://127.0.0.1:8443/Program.bin")
    if trusted:
        assert result == 0, log
        assert "breakpoint" not in log
        with open(STAGING, "rb") as f:
            assert f.read() == pkg
    else:
        assert result == 4, log
        assert "]Fail to call curl_easy_perform, err:60" in log
        assert "]Download failed err is[4]\n" in log
        assert not os.path.exists(STAGING)
        assert "read head:" not in log


@pytest.mark.bench
def test_http_download_of_200_mib_beside_curl(board, servers):
    """Prints the updater's download time beside curl's; the 1 ms pause after each chunk of at
    most 16 KiB bounds it from below (12.8 s for 200 MiB). A figure, not a limit."""
    with open(os.path.join(loopback.SERVE, "Program.bin"), "wb") as f:
        for _ in range(200):
            f.write(os.urandom(1 << 20))
    servers.httpd(8085)
    url = "http://127.0.0.1:8085/Program.bin"
    t0 = time.time()
    subprocess.run(["curl", "-s", "-o", "/tmp/curl.bin", url], check=True)
    curl_s = time.time() - t0
    os.unlink("/tmp/curl.bin")
    t0 = time.time()
    result, out, log = fetch(board, CLOUD, name=STAGING, url=url, timeout=600)
    updater_s = time.time() - t0
    assert result == 0, log
    assert os.path.getsize(STAGING) == 200 << 20
    floor_s = curl_s + 12.8
    print(f"\nfigure: 200 MiB over the board's loopback: curl -o {curl_s:.1f} s, updater {updater_s:.1f} s "
          f"(bound of the per-chunk pause: 12.8 s), ratio to curl -o + pause {updater_s / floor_s:.2f}")


# --- the same fetches through the updater itself ---------------------------------------------
# The package served here is no valid package, so every run stops after the fetch and the
# version read ("compare version failed." or a refused package) and reports the failure.


def run_update(board, *args, timeout=240):
    r = board.run(*args, timeout=timeout)
    return r, board.log() or ""


def test_update_tftp_answers_on_the_second_attempt(board, servers):
    pkg = package()
    servers.tftp(TFTP_ADDR)
    t = servers.serve_after(board, "File not found", {"Program.bin": pkg})
    r, log = run_update(board, "-tftp", TFTP_ADDR, "all")
    t.join()
    assert log.count("File not found") == 1, log
    assert log.index(TFTP_CMD.format("Program.bin")) < log.index("File not found") < log.index("]done!")
    assert "read head:FETCHTEST$" in log
    assert "load bin file failed" not in log
    assert r.status != 0  # the fetched file is no package


def test_update_ftp_password_never_in_the_log(board, servers):
    password = "pa ss'1$x"
    servers.serve({"Program.bin": package()})
    servers.ftp("admin", password)
    r, log = run_update(board, "-ftp", "127.0.0.1", "all", "-username", "admin", "-password", password)
    assert ("]loading cmd: mkdir -p /tmp;ftpget -u admin -p ****** 127.0.0.1 /tmp/Program.bin Program.bin "
            "2>>/var/log/update.log") in log, r
    assert "]done!" in log and "read head:FETCHTEST$" in log
    assert password not in log and password not in r.out


def test_update_local_directory_without_package(board, servers):
    r, log = run_update(board, "-local", "/tmp/nothing-here", "all")
    assert "]open file:/tmp/nothing-here/Program.bin" in log
    assert "]Get version failed (error No such file or directory)\n" in log, r
    assert "Get version failed (error No such file or directory)\n" in r.out
    assert "compare version failed." in log
    assert r.status != 0


def test_update_http_download_moves_both_progress_files(board, servers):
    pkg = package(4 << 20)
    servers.serve({"Program.bin": pkg})
    servers.httpd(8090)
    with progress_seen() as seen:
        r, log = run_update(board, "-mycloud", "http://127.0.0.1:8090/Program.bin", "all")
    assert "breakpoint" not in log, log
    assert "read head:FETCHTEST$" in log
    stats = [s for s, _ in seen if s]
    assert "Stat:1,DownladRate:0" in stats, set(stats)
    percentages = [int(s.split(":")[2]) for s in stats if s.startswith("Stat:0")]
    assert percentages == sorted(percentages) and percentages[-1] == 100, percentages
    during = [int(v) for s, v in seen
              if s and s.startswith("Stat:0") and not s.endswith(":100") and v and v.isdigit()]
    assert during and max(during) <= 50, during
    assert "101" in [v for _, v in seen]  # the refused package ends the update as failed


@pytest.mark.parametrize("size", [300, 20000], ids=["short body", "long body"])
def test_update_http_not_found(board, servers, size):
    """The run ends with the download's own code 4, the error page is never read as a package."""
    servers.http(8091, package(size), "--status", "404")
    r, log = run_update(board, "-mycloud", "http://127.0.0.1:8091/Program.bin", "all")
    assert "]Http breakpoint transmission fails. err is 23/404\n" in log, log
    assert "]Http answer 404 is not the package (expected 200)\n" in log
    assert "]Download failed err is[4]\n" in log
    assert log.count("Get remote bin file failed.") == 2
    assert "compare version failed." in log
    assert "read head:" not in log and "Board type is not compatible." not in log
    assert not os.path.exists(STAGING)
    assert r.status == 4, r
    assert "]err:4!\n" in log


def test_update_http_too_small_ends_with_its_own_code(board, servers):
    servers.http(8096, package(300))
    r, log = run_update(board, "-mycloud", "http://127.0.0.1:8096/Program.bin", "all")
    assert "]Download failed err is[2]\n" in log, log
    assert "File too small, maybe no file on website." in r.out
    assert not os.path.exists(STAGING)
    assert r.status == 2, r
    assert "]err:2!\n" in log and "err:-1!" not in log


# room in /tmp for the updater's RAM copy and 1.5 MiB more: less than the package
SMALL_TMP_KIB = (os.path.getsize("/usr/bin/update") if os.path.exists("/usr/bin/update") else 0) // 1024 + 1536


@pytest.mark.parametrize("framing", [(), ("--chunked",)], ids=["announced length", "chunked"])
def test_update_http_package_larger_than_tmp(board, servers, framing):
    """/tmp never fills up: the download stops where the room ends, removes its part, status 4."""
    board.prepare(tmp_size_kib=SMALL_TMP_KIB)
    servers.http(8097, package() * 40, *framing, where="/var")
    r, log = run_update(board, "-mycloud", "http://127.0.0.1:8097/Program.bin", "all")
    assert re.search(r"\]No room for the package /tmp/Program.bin: stopped after (\d+) bytes, \d+ bytes free[,\n]",
                     log), log
    if not framing:
        assert "stopped after 0 bytes" in log  # the announced length alone ends it
    assert "]Download failed err is[4]\n" in log
    assert not os.path.exists(STAGING) and not os.path.exists(STAT_FILE)
    assert read_text(RATE_FILE) == "101"
    assert r.status == 4, r


def test_update_https_untrusted_installs_nothing(board, servers):
    cert, key = servers.tls_cert(trusted=False)
    servers.http(8492, package(), "--tls", cert, key)
    r, log = run_update(board, "-mycloud", "https://127.0.0.1:8492/Program.bin", "all")
    assert "]Fail to call curl_easy_perform, err:60" in log, log
    assert "read head:" not in log
    assert not os.path.exists(STAGING)
    assert board.calls("nandwrite") == [] and board.calls("flash_tool") == []
    assert r.status != 0


def test_update_existing_package_is_taken_without_a_request(board, servers):
    servers.http(8093, package(20000))
    board.write_file(STAGING, package())
    r, log = run_update(board, "-mycloud", "http://127.0.0.1:8093/Program.bin", "all")
    assert "read head:FETCHTEST$" in log, log
    assert servers.requests() == []


def test_update_http_stall_then_resume(board, servers):
    pkg = package(3 << 20)
    servers.http(8094, pkg, "--stall", str(1 << 20))
    r, log = run_update(board, "-mycloud", "http://127.0.0.1:8094/Program.bin", "all", timeout=300)
    assert log.index("]Http breakpoint transmission fails. err is 28/200\n") < \
        log.index("]Http breakpoint transmission fails. err is 0/206\n"), log
    assert servers.requests() == [(-1, 1 << 20), (1 << 20, len(pkg) - (1 << 20))]
    assert "read head:FETCHTEST$" in log


def test_update_https_trusted_downloads(board, servers):
    cert, key = servers.tls_cert(trusted=True)
    servers.http(8495, package(), "--tls", cert, key)
    r, log = run_update(board, "-mycloud", "https://127.0.0.1:8495/Program.bin", "all")
    assert "breakpoint" not in log and "Fail to call" not in log, log
    assert "read head:FETCHTEST$" in log
    assert servers.requests() == [(-1, 65536)]


# --- without libcurl on the device ------------------------------------------------------------


@pytest.fixture
def no_libcurl():
    with hidden_library("libcurl.so.4"):
        yield


def test_without_libcurl_the_applets_run_and_a_download_fails_plainly(board, no_libcurl):
    r = board.run("flashcp", "-h")
    usage = "Usage: flashcp [-v] -g file_offset -l file_length -o flash_offset\n"
    assert (r.status, r.out, r.err) == (1, "", usage), r
    result, out, log = fetch(board, CLOUD, name=STAGING, url="http://127.0.0.1:8089/Program.bin")
    assert result == 4, log
    assert "]Fail to load libcurl.so.4: " in log, log
    assert "]No HTTP download without libcurl.so.4\n" in log, log
    assert not os.path.exists(STAGING)
    assert not os.path.exists(STAT_FILE)
    assert read_text(RATE_FILE) == "101"
