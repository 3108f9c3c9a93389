"""The servers of the board cases on the board's loopback: TFTP (tftpd-hpa, atftpd, dnsmasq), FTP
(pyftpdlib), HTTP (busybox httpd, nginx) for plain downloads, and http_server.py for HTTP(S) with
byte ranges, error answers, stalls and redirects; the test certificate authority that HTTPS needs. One case's servers
are one Servers object (the `servers` fixture of conftest.py); stop() ends them and gives the board
its own certificate bundle back. Runs only on the simulated board."""
import os
import shutil
import socket
import subprocess
import threading
import time

import pytest

PYTHON = "/usr/bin/python3"
HTTP_SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "http_server.py")
SERVE = "/srv/board"  # what the TFTP, FTP and busybox HTTP servers hand out
HTTP_LOG = "/tmp/http_requests.log"  # one line a finished request of http_server.py
TLS_DIR = "/tmp/board_tls"
BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
BUNDLE_KEPT = BUNDLE + ".board"  # the board's own bundle while a test CA is trusted
# The servers that set-up unpacked for the board (scripts/packages/board-unpack.list), never installed.
BOARD_CACHE = "/board/top/build-cache/board"
NGINX_DIR = "/tmp/nginx"


def unpacked(package, program):
    """The path of a program of a Debian package that set-up unpacked for the board. The case skips
    where the program cannot run: the unpacked packages are this machine's, the ARM board runs ARM
    programs only."""
    path = os.path.join(BOARD_CACHE, package, program)
    if os.uname().machine != "x86_64":
        pytest.skip(f"{package} is unpacked for the x86-64 board only")
    if not os.access(path, os.X_OK):
        pytest.skip(f"{package} is not unpacked in {BOARD_CACHE} (scripts/setup)")
    return path


def unpacked_libraries(*packages):
    """The environment of a program that needs libraries only unpacked for the board."""
    dirs = [os.path.join(BOARD_CACHE, p, "usr/lib/x86_64-linux-gnu") for p in packages]
    return dict(os.environ, LD_LIBRARY_PATH=":".join(dirs))


def add_address(addr):
    """Gives the loopback one more address (a second one on a board that has no other interface)."""
    subprocess.run(["ip", "addr", "add", f"{addr}/8", "dev", "lo"], stderr=subprocess.DEVNULL)


def wait_udp(port, seconds=120):
    """Waits until a UDP socket is bound to the port (a busy board may take seconds to start a server)."""
    end = time.time() + seconds
    while time.time() < end:
        for table in ("/proc/net/udp", "/proc/net/udp6"):
            try:
                with open(table) as f:
                    if any(line.split()[1].endswith(f":{port:04X}") for line in list(f)[1:]):
                        return
            except OSError:
                pass
        time.sleep(0.05)
    raise AssertionError(f"nothing bound to UDP port {port}")


def wait_port(port, seconds=120):
    end = time.time() + seconds
    while time.time() < end:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return
        except OSError:
            time.sleep(0.05)
    raise AssertionError(f"nothing listens on 127.0.0.1:{port}")


class Servers:
    """The servers of one case; what they hand out lies in SERVE."""

    def __init__(self):
        self.procs = []

    def _start(self, *cmd, ready_line=False, env=None):
        p = subprocess.Popen(cmd, stdout=subprocess.PIPE if ready_line else subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, start_new_session=True, env=env)
        self.procs.append(p)
        if ready_line:
            assert p.stdout.readline().strip() == b"ready", f"{cmd[0]} did not start"
        return p

    def reset(self):
        """No server runs, SERVE is empty."""
        self.stop()
        shutil.rmtree(SERVE, ignore_errors=True)
        os.makedirs(SERVE)

    def serve(self, files):
        """Puts {name: bytes} into SERVE (a name may hold folders)."""
        for name, data in files.items():
            path = os.path.join(SERVE, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)

    def serve_after(self, board, text, files):
        """Serves files (as serve()) once the update log holds text, watched in the background for
        a minute; returns the started thread, for the case to join."""

        def watch():
            end = time.time() + 60
            while time.time() < end:
                if text in (board.log() or ""):
                    self.serve(files)
                    return
                time.sleep(0.02)

        t = threading.Thread(target=watch)
        t.start()
        return t

    def publish(self, pkg_path, name="Program.bin", directory=""):
        """Copies a package into SERVE."""
        where = os.path.join(SERVE, directory)
        os.makedirs(where, exist_ok=True)
        shutil.copyfile(pkg_path, os.path.join(where, name))

    def tftp(self, addr=None, refuse=()):
        """tftpd-hpa on port 69. tftpd-hpa bound to 127.0.0.1 itself ends at once: without addr it
        listens on the wildcard address, which the loopback reaches; with addr it listens on that
        address, added to the loopback. refuse: the options it does not acknowledge ("blksize")."""
        if addr:
            add_address(addr)
        refused = [w for option in refuse for w in ("-r", option)]
        self._start("/usr/sbin/in.tftpd", "-L", "-s", "-a", f"{addr or ''}:69", "-B", "8192", *refused, SERVE)
        wait_udp(69)

    def atftpd(self, addr, *options):
        """atftpd (its Debian package unpacked) on addr:69, added to the loopback, with its options
        ("--no-blksize")."""
        add_address(addr)
        self._start(unpacked("atftpd", "usr/sbin/atftpd"), "--daemon", "--no-fork", "--user", "root.root",
                    "--bind-address", addr, "--port", "69", "--logfile", "/dev/null", *options, SERVE)
        wait_udp(69)

    def dnsmasq_tftp(self, addr, *options):
        """dnsmasq's TFTP server alone (no DNS) on addr:69, added to the loopback, with its options
        ("--tftp-no-blocksize")."""
        add_address(addr)
        env = unpacked_libraries("libnetfilter-conntrack3", "libnfnetlink0", "libnftables1", "libnftnl11")
        self._start(unpacked("dnsmasq-base", "usr/sbin/dnsmasq"), "--keep-in-foreground", "--conf-file=/dev/null",
                    "--port=0", "--enable-tftp", f"--tftp-root={SERVE}", f"--listen-address={addr}",
                    "--bind-interfaces", "--user=root", "--group=root", "--pid-file=/tmp/dnsmasq.pid",
                    *options, env=env)
        wait_udp(69)

    def nginx(self, port, directives=""):
        """nginx (its Debian package unpacked) on 127.0.0.1:port serving SERVE, with more directives
        for its server block ("limit_rate 1m;", "gzip_static always;"). Returns the process, which
        kill() ends at once (every worker with it) and a second nginx() call starts again."""
        os.makedirs(NGINX_DIR, exist_ok=True)
        with open(f"{NGINX_DIR}/nginx.conf", "w") as f:
            f.write(f"""daemon off;
master_process on;
worker_processes 1;
user root root;
error_log stderr;
pid {NGINX_DIR}/nginx.pid;
events {{ worker_connections 64; }}
http {{
    access_log off;
    client_body_temp_path {NGINX_DIR}/body;
    proxy_temp_path {NGINX_DIR}/proxy;
    fastcgi_temp_path {NGINX_DIR}/fastcgi;
    uwsgi_temp_path {NGINX_DIR}/uwsgi;
    scgi_temp_path {NGINX_DIR}/scgi;
    default_type application/octet-stream;
    sendfile off;
    server {{
        listen 127.0.0.1:{port};
        root {SERVE};
        {directives}
    }}
}}
""")
        p = self._start(unpacked("nginx", "usr/sbin/nginx"), "-p", NGINX_DIR, "-e", "stderr", "-c",
                        f"{NGINX_DIR}/nginx.conf")
        wait_port(port)
        return p

    @staticmethod
    def kill(p):
        """Ends a server and every process of its session at once (a crash, no goodbye to clients)."""
        os.killpg(p.pid, 9)
        p.wait()

    def ftp(self, user, password):
        self._start(PYTHON, "-m", "pyftpdlib", "-i", "127.0.0.1", "-p", "21", "-d", SERVE, "-u", user, "-P",
                    password)
        wait_port(21)

    def httpd(self, port):
        self._start("busybox", "httpd", "-f", "-p", f"127.0.0.1:{port}", "-h", SERVE)
        wait_port(port)

    def http(self, port, data, *options, where="/tmp"):
        """http_server.py on the port with its options; it serves data (bytes, kept in a file of
        where, or the path of a file) for every path."""
        path = data
        if isinstance(data, bytes):
            path = f"{where}/http_body_{port}"
            with open(path, "wb") as f:
                f.write(data)
        if os.path.exists(HTTP_LOG):
            os.unlink(HTTP_LOG)
        self._start(PYTHON, HTTP_SERVER, str(port), path, "--log", HTTP_LOG, *options, ready_line=True)

    def requests(self):
        """(range start or -1, bytes sent) of each finished request of http_server.py."""
        try:
            with open(HTTP_LOG) as f:
                text = f.read()
        except FileNotFoundError:
            return []
        return [tuple(int(x) for x in line.split()[2:4]) for line in text.splitlines()]

    def tls_cert(self, trusted=True):
        """A server certificate for 127.0.0.1 from a fresh test CA, which the board trusts when asked
        to (the board's root is a RAM overlay; stop() restores the bundle). Returns (cert, key)."""
        os.makedirs(TLS_DIR, exist_ok=True)
        quiet = dict(check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                        "/CN=board test CA", "-keyout", f"{TLS_DIR}/ca.key", "-out", f"{TLS_DIR}/ca.pem"], **quiet)
        subprocess.run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout",
                        f"{TLS_DIR}/server.key", "-out", f"{TLS_DIR}/server.csr"], **quiet)
        with open(f"{TLS_DIR}/ext", "w") as f:
            f.write("subjectAltName=IP:127.0.0.1\n")
        subprocess.run(["openssl", "x509", "-req", "-in", f"{TLS_DIR}/server.csr", "-CA", f"{TLS_DIR}/ca.pem",
                        "-CAkey", f"{TLS_DIR}/ca.key", "-CAcreateserial", "-days", "2", "-extfile",
                        f"{TLS_DIR}/ext", "-out", f"{TLS_DIR}/server.pem"], **quiet)
        if trusted:
            if not os.path.exists(BUNDLE_KEPT):
                shutil.copyfile(BUNDLE, BUNDLE_KEPT)
            with open(f"{TLS_DIR}/ca.pem", "rb") as f, open(BUNDLE, "ab") as out:
                out.write(f.read())
        return f"{TLS_DIR}/server.pem", f"{TLS_DIR}/server.key"

    def stop(self):
        for p in self.procs:
            if p.poll() is None:
                os.killpg(p.pid, 9)
            p.communicate()
        self.procs = []
        if os.path.exists(BUNDLE_KEPT):
            shutil.copyfile(BUNDLE_KEPT, BUNDLE)
            os.unlink(BUNDLE_KEPT)
