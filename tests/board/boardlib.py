"""Helpers of the board suites: the board of one case, the updater's runs, and the
scenario table row with its check. Runs only on the simulated board."""
import contextlib
import dataclasses
import glob
import os
import re
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.environ.get("BOARD_TOP", "/nonexistent"), "board"))
import boardctl  # noqa: E402

UPDATE = "/usr/bin/update"
LOG = "/var/log/update.log"
# What the device's shell gives a program started on it.
DEVICE_ENV = {
    "PATH": "/board/bin:/usr/sbin:/usr/bin:/sbin:/bin",
    "HOME": "/root",
    "LANG": "C",
    "TERM": "linux",
}
# The prefix of every line of the update log: date, time, [module line].
LOG_PREFIX = r"\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\[(update|update_comm|ver_cmp) \d+\]"


@dataclasses.dataclass(repr=False)
class Result:
    status: int  # exit status as the shell sees it (0..255)
    out: str  # standard output: the console
    err: str  # standard error

    def __str__(self):
        return f"exit status {self.status}\n--- stdout\n{self.out}\n--- stderr\n{self.err}"

    __repr__ = __str__


def read_bytes(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


@contextlib.contextmanager
def hidden_library(soname):
    """The board without the shared library soname (its root is a RAM overlay): renamed for the
    block, then back."""
    found = sorted({os.path.realpath(os.path.dirname(p)) + "/" + soname
                    for p in glob.glob(f"/usr/lib/*/{soname}") + glob.glob(f"/lib/*/{soname}")})
    assert found, f"{soname} not found on the board"
    for path in found:
        os.rename(path, path + ".hidden")
    try:
        yield
    finally:
        for path in found:
            os.rename(path + ".hidden", path)


def read_text(path):
    data = read_bytes(path)
    return None if data is None else data.decode(errors="replace")


class Board:
    """The board of one case. prepare() sets it up (once, or again with another
    configuration); run() and start() without a prior prepare() use the default board."""

    def __init__(self):
        self.prepared = False
        self.background = []

    def prepare(self, **config):
        self.stop_background()
        boardctl.reset(boardctl.Config(**config))
        self.prepared = True
        return self

    def _command(self, args, argv0):
        if not self.prepared:
            self.prepare()
        return [argv0 or "update", *[str(a) for a in args]]

    def run(self, *args, stdin=b"", timeout=120, argv0=None, env=None):
        """Runs the updater with these arguments and waits for it."""
        cmd = self._command(args, argv0)
        with subprocess.Popen(cmd, executable=UPDATE, cwd="/", env={**DEVICE_ENV, **(env or {})},
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              start_new_session=True) as p:
            try:
                out, err = p.communicate(stdin, timeout=timeout)
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
                out, err = p.communicate()
                raise AssertionError(f"update {' '.join(cmd[1:])} still ran after {timeout} s:\n"
                                     f"{out.decode(errors='replace')}{err.decode(errors='replace')}")
        return Result(p.returncode & 0xFF, out.decode(errors="replace"), err.decode(errors="replace"))

    def start(self, *args, argv0=None, env=None):
        """Starts the updater in the background; the case's end stops it."""
        cmd = self._command(args, argv0)
        p = subprocess.Popen(cmd, executable=UPDATE, cwd="/", env={**DEVICE_ENV, **(env or {})},
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             start_new_session=True)
        self.background.append(p)
        return p

    def start_holding_the_lock(self):
        """Starts a run that fails at once and then holds the run lock through its reboot delay;
        returns it once its start is in the log."""
        first = self.start("-local", "/tmp/nothing-here", "all")
        deadline = time.monotonic() + 60
        while "Start update process" not in (self.log() or ""):
            assert first.poll() is None and time.monotonic() < deadline, "first instance did not start"
            time.sleep(0.1)
        return first

    def shell(self, command, timeout=60):
        """Runs a shell command line on the board, as the device's shell would."""
        r = subprocess.run(["/bin/sh", "-c", command], cwd="/", env=DEVICE_ENV, timeout=timeout,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        return Result(r.returncode & 0xFF, r.stdout.decode(errors="replace"), r.stderr.decode(errors="replace"))

    def stop_background(self):
        for p in self.background:
            if p.poll() is None:
                os.killpg(p.pid, signal.SIGKILL)
            p.communicate()
        self.background = []

    # --- what a user of the device looks at ---------------------------------------------
    def log(self):
        """The update log, or None when there is none."""
        return read_text(LOG)

    def reboot_requests(self):
        """Signals that process 1 received in this case, in order ("SIGTERM", ...)."""
        text = read_text(f"{boardctl.STORE}/init-signals") or ""
        return [line.split()[0] for line in text.splitlines() if line]

    def reset_requests(self):
        """What was written into /proc/rmc/test (the board's last-resort reset)."""
        return read_bytes("/proc/rmc/test")

    def calls(self, tool):
        """Command lines the tool stand-ins and wrappers were called with, in order."""
        text = read_text(f"{boardctl.STORE}/calls/{tool}") or ""
        return text.splitlines()

    def fail_tool(self, tool, status=1):
        """Makes a device tool (nandwrite, nandwrite_mboot, flash_tool, loadtools,
        busybox flashcp/flash_eraseall) fail with this status from now on."""
        with open(f"{boardctl.STORE}/fail/{tool}", "w") as f:
            f.write(f"{status}\n")

    def stored(self, tool, name):
        """A file that flash_tool or loadtools stored (name: file name, or ManuInfo/CfgInfo)."""
        return read_bytes(f"{boardctl.STORE}/{tool}/{name}")

    def nvram(self):
        return read_text("/proc/nvram")

    def pids(self, name):
        """Running (not zombie) processes of that name."""
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as f:
                    stat = f.read()
            except OSError:
                continue
            comm = stat[stat.index("(") + 1:stat.rindex(")")]
            state = stat[stat.rindex(")") + 2]
            if comm == name and state != "Z":
                found.append(int(entry))
        return found

    def read_flash(self, mtd, offset=0, length=None):
        """Bytes of /dev/mtdN (bad blocks read as the driver returns them)."""
        with open(f"/dev/mtd{mtd}", "rb") as f:
            f.seek(offset)
            return f.read() if length is None else f.read(length)

    def write_file(self, path, data, mode=0o644):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode())
        os.chmod(path, mode)


@dataclasses.dataclass
class Scenario:
    """One row of a scenario table: a board, a command line, and what the user sees.

    Texts in out/log are looked for as substrings; out_re/log_re are regular expressions
    searched line by line (re.M). A field left at None is not checked."""

    name: str
    args: tuple
    board: dict = dataclasses.field(default_factory=dict)  # boardctl.Config fields
    stdin: bytes = b""
    argv0: str = None
    status: int = None  # exit status, 0..255
    out: tuple = ()  # texts the console shows
    out_not: tuple = ()  # texts the console never shows
    out_exact: str = None  # the whole console output
    out_re: tuple = ()
    log: tuple = ()  # texts the update log holds (implies that it exists)
    log_not: tuple = ()  # texts the update log never holds
    log_re: tuple = ()
    no_log: bool = False  # the update log must not exist afterwards
    reboots: int = None  # SIGTERMs that process 1 received
    reset_request: bytes = None  # what /proc/rmc/test received
    apps_running: bool = None  # daemon and core still run afterwards

    def __str__(self):
        return self.name


def check(board, sc):
    """Runs one scenario on the board and checks everything its row names."""
    board.prepare(**sc.board)
    r = board.run(*sc.args, stdin=sc.stdin, argv0=sc.argv0)
    what = f"scenario '{sc.name}': update {' '.join(map(str, sc.args))}\n{r}"
    log = board.log()
    if sc.status is not None:
        assert r.status == sc.status, what
    for text in sc.out:
        assert text in r.out, f"console lacks {text!r}\n{what}"
    for text in sc.out_not:
        assert text not in r.out, f"console shows {text!r}\n{what}"
    if sc.out_exact is not None:
        assert r.out == sc.out_exact, what
    for pattern in sc.out_re:
        assert re.search(pattern, r.out, re.M), f"console lacks /{pattern}/\n{what}"
    if sc.no_log:
        assert log is None, f"update log exists:\n{log}\n{what}"
    if sc.log or sc.log_re:
        assert log is not None, f"no update log\n{what}"
    for text in sc.log:
        assert text in log, f"log lacks {text!r}:\n{log}\n{what}"
    for text in sc.log_not:
        assert log is None or text not in log, f"log holds {text!r}:\n{log}\n{what}"
    for pattern in sc.log_re:
        assert re.search(pattern, log, re.M), f"log lacks /{pattern}/:\n{log}\n{what}"
    if sc.reboots is not None:
        got = board.reboot_requests().count("SIGTERM")
        assert got == sc.reboots, f"process 1 got {got} SIGTERM, expected {sc.reboots}\n{what}"
    if sc.reset_request is not None:
        assert board.reset_requests() == sc.reset_request, f"/proc/rmc/test: {board.reset_requests()!r}\n{what}"
    if sc.apps_running is not None:
        running = bool(board.pids("daemon")) and bool(board.pids("core"))
        assert running == sc.apps_running, f"daemon/core running: {running}\n{what}"
    return r
