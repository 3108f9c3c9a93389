"""Hostile input against the whole updater: command-line words, server addresses, remote names,
user names, passwords, paths and URLs that carry shell syntax, over-long values, and packages
made to mislead the reader (a forged count, a head and list without terminators, an OEM archive
whose members climb out of their directory). No injected command runs (the canary file is never
created), nothing is written outside its place, and the password reaches neither the log nor
the console."""
import io
import os
import shutil
import zipfile

import pytest

import e2e
import loopback
from test_e2e_matrix import needs_full_update

CANARY = "e2e_canary"
# where an injected "touch e2e_canary" could land: the updater's working directory and the
# directories its command lines change into
CANARY_PLACES = ["/", "/tmp", "/tmp/oem", "/var", loopback.SERVE]
TOUCH = f"touch {CANARY}"
INJECTIONS = [f";{TOUCH};", f"$({TOUCH})", f"`{TOUCH}`", f"';{TOUCH};'", f'";{TOUCH};"', f"\n{TOUCH}\n",
              f"a b|{TOUCH}&"]
ESCAPES = ["/e2e_escape", "/var/e2e_escape", "/e2e_abs"]


def canaries():
    return [os.path.join(p, CANARY) for p in CANARY_PLACES if os.path.lexists(os.path.join(p, CANARY))]


def clean():
    for path in [os.path.join(p, CANARY) for p in CANARY_PLACES] + ESCAPES:
        if os.path.lexists(path):
            os.unlink(path)


@pytest.fixture(autouse=True)
def no_canaries():
    clean()
    yield
    clean()


def check_clean(r, log, secret=None):
    assert "Sanitizer" not in r.err and "runtime error" not in r.err, r
    assert canaries() == [], f"an injected command ran: {canaries()}\n{r}\n{log}"
    assert [p for p in ESCAPES if os.path.lexists(p)] == [], f"a write escaped\n{r}\n{log}"
    if secret:
        assert secret not in r.out and secret not in r.err, f"password on the console\n{r}"
        assert secret not in (log or ""), f"password in the log\n{log}"


def erased_everywhere():
    return all(e2e.erased(mtd) for mtd, _ in e2e.PARTS.values())


@needs_full_update
@pytest.mark.parametrize("bad", INJECTIONS, ids=repr)
def test_server_address_with_shell_syntax_is_refused(board, servers, bad):
    board.prepare()
    servers.publish(e2e.make_package("/tmp/pkg/Program.bin").path)
    servers.tftp()
    r = board.run("-tftp", f"127.0.0.1{bad}", "all", "-wait", timeout=120)
    log = board.log()
    assert r.status != 0, r
    assert "loading cmd" not in (log or ""), log  # nothing was fetched with such an address
    check_clean(r, log)
    assert erased_everywhere()


@needs_full_update
@pytest.mark.parametrize("bad", INJECTIONS[:4], ids=repr)
def test_remote_directory_with_shell_syntax_stays_one_name(board, servers, bad):
    board.prepare()
    servers.publish(e2e.make_package("/tmp/pkg/Program.bin").path)
    servers.tftp()
    r = board.run("-tftp", "127.0.0.1", "all", "-wait", "-path", f"fw{bad}", timeout=180)
    log = board.log()
    assert r.status != 0, r
    assert "load bin file failed! please try again!" in log, log  # no such file on the server
    check_clean(r, log)
    assert erased_everywhere()


@needs_full_update
def test_ftp_credentials_with_shell_syntax_reach_the_server_unchanged(board, servers):
    """The server takes exactly these user name and password: the update goes through, and
    the password shows nowhere."""
    user, password = f"u$({TOUCH})`x`", f"p';{TOUCH};\"$HOME a"
    board.prepare()
    pkg = e2e.make_package("/tmp/pkg/Program.bin")
    servers.publish(pkg.path)
    servers.ftp(user, password)
    r = board.run("-ftp", "127.0.0.1", "uImage", "-wait", "-username", user, "-password", password, timeout=300)
    log = board.log()
    assert r.status == 0, f"{r}\n{log}"
    check_clean(r, log, secret=password)
    image = e2e.flash_image(pkg.images["kernel"], False)
    assert board.read_flash(4, 0, len(image)) == image


@needs_full_update
@pytest.mark.parametrize("name", [f"pkg dir $({TOUCH})", f"pkg;{TOUCH}", f"pkg`{TOUCH}`'\"", f"pkg\n{TOUCH}"],
                         ids=repr)
def test_local_directory_with_shell_syntax_is_installed_from(board, servers, name):
    board.prepare()
    pkg = e2e.make_package(f"/tmp/{name}/Program.bin")
    r = board.run("-local", pkg.directory, "uImage", "-wait", timeout=300)
    log = board.log()
    assert r.status == 0, f"{r}\n{log}"
    check_clean(r, log)
    image = e2e.flash_image(pkg.images["kernel"], False)
    assert board.read_flash(4, 0, len(image)) == image
    assert e2e.read(pkg.path) is not None


@needs_full_update
def test_url_with_shell_syntax_is_handed_to_the_download_only(board, servers):
    board.prepare()
    pkg = e2e.make_package("/tmp/pkg/Program.bin")
    servers.publish(pkg.path)
    servers.httpd(8080)
    r = board.run("-mycloud", f"http://127.0.0.1:8080/Program.bin?x=$({TOUCH})`{TOUCH}`;{TOUCH}", "uImage",
                  "-wait", timeout=300)
    log = board.log()
    check_clean(r, log)
    # the blanks make it no URL: the download refuses it at once, and nothing is written
    assert r.status != 0 and "Fail to call curl_easy_perform, err:3" in log, f"{r}\n{log}"
    assert erased_everywhere()
    board.prepare()
    servers.httpd(8080)
    r = board.run("-mycloud", "http://127.0.0.1:8080/Program.bin?x=$(touch${IFS}e2e_canary);touch${IFS}e2e_canary",
                  "uImage", "-wait", timeout=300)
    log = board.log()
    check_clean(r, log)
    assert r.status == 0, f"{r}\n{log}"  # the server ignores the query
    image = e2e.flash_image(pkg.images["kernel"], False)
    assert board.read_flash(4, 0, len(image)) == image


LONG = "x" * 700
OVERLONG = [
    ("address", ("-tftp", "1" * 700, "all", "-wait")),
    ("user name", ("-ftp", "127.0.0.1", "all", "-wait", "-username", LONG, "-password", "pw")),
    ("password", ("-ftp", "127.0.0.1", "all", "-wait", "-password", "P" * 700)),
    ("remote path", ("-tftp", "127.0.0.1", "all", "-wait", "-path", LONG)),
    ("local path", ("-local", "/" + LONG, "all", "-wait")),
    ("url", ("-mycloud", "http://127.0.0.1:8080/" + LONG, "all", "-wait")),
]


@needs_full_update
@pytest.mark.parametrize("field, args", OVERLONG, ids=[o[0] for o in OVERLONG])
def test_overlong_values_end_with_an_error(board, servers, field, args):
    board.prepare()
    servers.tftp()
    r = board.run(*args, timeout=180)
    log = board.log()
    assert r.status != 0, r
    check_clean(r, log, secret="P" * 700 if field == "password" else None)
    assert erased_everywhere()


@needs_full_update
def test_forged_huge_count_reads_no_more_than_the_file(board, servers):
    """A count of 2^32-1 entries: the reader takes the table the file can hold, the real
    entries stay where they are, and the package installs (its data region is unchanged)."""
    board.prepare()
    pkg = e2e.make_package("/tmp/pkg/Program.bin")
    with open(pkg.path, "r+b") as f:
        f.seek(2048)
        f.write(b"\xff\xff\xff\xff")
    r = board.run("-local", pkg.directory, "uImage", "-wait", timeout=300)
    log = board.log()
    check_clean(r, log)
    assert "sub image count 4294967295" in log, log
    assert r.status == 0, f"{r}\n{log}"
    image = e2e.flash_image(pkg.images["kernel"], False)
    assert board.read_flash(4, 0, len(image)) == image


@needs_full_update
def test_head_and_list_without_terminators_are_refused(board, servers):
    board.prepare()
    pkg = e2e.make_package("/tmp/pkg/Program.bin")
    with open(pkg.path, "r+b") as f:
        f.write(b"R" * 256 + b"X7X16" * (1792 // 5) + b"X7")  # no NUL, no '$', no matching board
    r = board.run("-local", pkg.directory, "all", "-wait", timeout=180)
    log = board.log()
    check_clean(r, log)
    assert r.status != 0, f"{r}\n{log}"
    assert "Board type is not compatible." in log, log
    assert "Begin write flash" not in log, log
    assert erased_everywhere()


def climbing_archive():
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        z.writestr("oem/cfginfo.txt", e2e.CFGINFO)
        z.writestr("../e2e_escape", b"escaped\n")
        z.writestr("oem/../../var/e2e_escape", b"escaped\n")
        info = zipfile.ZipInfo("/e2e_abs")
        z.writestr(info, b"escaped\n")
    return out.getvalue()


@needs_full_update
def test_oem_archive_members_stay_under_tmp(board, servers):
    board.prepare()
    images = e2e.default_images()
    images["custom"] = climbing_archive()
    pkg = e2e.make_package("/tmp/pkg/Program.bin", images=images)
    r = board.run("-local", pkg.directory, "uImage", "-wait", timeout=300)
    log = board.log()
    check_clean(r, log)
    image = e2e.flash_image(pkg.images["kernel"], False)
    assert board.read_flash(4, 0, len(image)) == image  # the customisation does not stop the update
    assert r.status == 0, f"{r}\n{log}"
    shutil.rmtree("/tmp/oem", ignore_errors=True)


@needs_full_update
@pytest.mark.parametrize("bad", INJECTIONS[:3], ids=repr)
def test_unknown_word_with_shell_syntax_is_not_passed_on(board, servers, bad):
    """A word this updater does not know would go to the package's updater; one that would not
    stay one word on that command line is refused before anything is relaunched."""
    board.prepare()
    pkg = e2e.make_package("/tmp/pkg/Program.bin")
    r = board.run("-local", pkg.directory, "uImage", "-wait", f"-x{bad}", timeout=300)
    check_clean(r, r.out)
    assert r.status != 0, r
    assert f'Unknown option "-x{bad}" cannot be passed on as one word' in r.out, r
    assert "Launch update cmd" not in r.out, r
    assert erased_everywhere()
