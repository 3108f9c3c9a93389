"""An update request on the board from the start of the run to its end: the instance guard,
the update log, the check of the server address, the reboot after a failure."""
import re
import time

from boardlib import LOG_PREFIX, Scenario, check
from test_entry import USAGE

START = LOG_PREFIX + r"Start update process: "


def start_line(args):
    return "^" + START + re.escape("update " + "".join(a + " " for a in args)) + "\n"


SCENARIOS = [
    Scenario("a word alone is no request: no address, usage", ("all",), status=255, out=(USAGE,),
             reboots=0, apps_running=True),
    Scenario("three groups only", ("-tftp", "1.2.3", "all"), status=255,
             out=("ip address  error(i)", "invalid remote address: 1.2.3\n"),
             log_re=(start_line(("-tftp", "1.2.3", "all")),
                     LOG_PREFIX + r"ip address  error\(i\)" + LOG_PREFIX + "invalid remote address: 1\\.2\\.3\n"),
             reboots=0, apps_running=True),
    Scenario("empty group", ("-ftp", "1..2.3", "all"), status=255,
             out=("ip address  error(j)", "invalid remote address: 1..2.3\n"), reboots=0),
    Scenario("group of four digits", ("-tftp", "1.2222.3.4", "all"), status=255,
             out=("ip address  error(j)", "invalid remote address: 1.2222.3.4\n"), reboots=0),
    Scenario("a letter in the address", ("-tftp", "1.2.3.x", "all"), status=255,
             out=("invalid remote address: 1.2.3.x\n",), out_not=("ip address",), reboots=0),
    Scenario("no /var/log: the run goes on without a log", ("-tftp", "1.2.3", "all"),
             board=dict(var_log=False), status=255,
             out=("Open log file /var/log/update.log failed\n", "invalid remote address: 1.2.3\n"),
             no_log=True, reboots=0),
    Scenario("FTP password masked, long option", ("-ftp", "1.2.3", "all", "-password", "s3cret-pw"),
             status=255, out_not=("s3cret-pw",), log=("-password *",), log_not=("s3cret-pw",),
             log_re=(r"password:\*+\n",)),
    Scenario("FTP password masked, short option", ("-ftp", "1.2.3", "-p", "s3cret-pw", "all"),
             status=255, out_not=("s3cret-pw",), log=("-p *",), log_not=("s3cret-pw",)),
    Scenario("a failed update reboots: three rounds, then the reset file",
             ("-local", "/tmp/nothing-here", "all"), status=255,
             out=("Update failed. System reboot soon...",), out_not=("Update success",),
             log=("Update failed. System reboot soon...",), reboots=3, reset_request=b"r"),
    Scenario("a failed check does not reboot", ("-local", "/tmp/nothing-here", "all", "-check"),
             status=255, out=("load or update failed!err:",), out_not=("Update success", "reboot soon"),
             reboots=0, reset_request=b""),
]


def test_request(board, sc):
    check(board, sc)


def pytest_generate_tests(metafunc):
    if "sc" in metafunc.fixturenames:
        metafunc.parametrize("sc", SCENARIOS, ids=str)


def test_two_runs_append_to_the_log(board):
    board.prepare()
    first = ("-tftp", "1.2.3", "all")
    second = ("-ftp", "4.5.6", "program", "-wait")
    today = {time.strftime("%Y-%m-%d")}
    board.run(*first)
    after_first = board.log()
    board.run(*second)
    log = board.log()
    today.add(time.strftime("%Y-%m-%d"))
    assert log.startswith(after_first), log
    assert re.search(start_line(first), log, re.M) and re.search(start_line(second), log, re.M), log
    assert log.index("-tftp 1.2.3") < log.index("-ftp 4.5.6")
    for line in log.splitlines():
        assert re.match(LOG_PREFIX, line), line
        assert line[:10] in today, line


def test_a_second_instance_is_refused(board):
    board.prepare()
    # the first instance fails at once and then waits in the reboot routine
    first = board.start_holding_the_lock()
    r = board.run("-local", "/tmp/nothing-here", "all")
    assert first.poll() is None, "first instance ended too early for the check"
    assert r.status == 255, r
    assert r.out == "Update is running, please wait.", r
    assert board.log().count("Start update process") == 1
