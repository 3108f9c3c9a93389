#!/bin/bash
# Session of the simulated board: runs the job the host asked for (a command, the board
# suites, or an interactive shell) and leaves its exit status in the result share.
# Runs as the only child of process 1; the first stage has installed the device's tools.
set -u
. /board/out/board.env
out=/board/out
export PATH=/board/bin:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
export HOME=/root TERM=${TERM:-linux} PYTHONDONTWRITEBYTECODE=1 PYTHONUNBUFFERED=1 LANG=C.UTF-8
export BOARD_TOP BOARD_BUILD BOARD_KMOD BOARD_QUEUE BOARD_DURATIONS BOARD_CASE_TIMEOUT

finish() {
    echo "$1" >"$out/status"
    sync
    exit "$1"
}
ctl() { /usr/bin/python3 "$BOARD_TOP/board/boardctl.py" "$@"; }

cd /
case "$BOARD_MODE" in
run)
    ctl reset || finish 125
    bash "$out/job" </dev/null
    finish $?
    ;;
test)
    cd "$BOARD_TOP"
    eval "set -- $BOARD_PYTEST_ARGS"
    # one line per case; a case still running after BOARD_CASE_TIMEOUT seconds fails
    /usr/bin/python3 -m pytest -p no:cacheprovider -v -rfE --color=no --durations=10 \
        --timeout="${BOARD_CASE_TIMEOUT:-300}" \
        --junitxml="$out/junit.xml" "$BOARD_TOP/tests/board" "$@" </dev/null 2>&1 | BOARD_KEEP=1 cat
    finish "${PIPESTATUS[0]}"
    ;;
shell)
    ctl reset || echo "board: reset failed"
    cat <<'TEXT'

This is the simulated board. The updater is /usr/bin/update; "board-ctl reset --help"
prepares the flash chip and the board files again, "board-ctl status" shows them.
"exit" powers the board off.
TEXT
    PS1='board:\w# ' setsid -c bash --norc -i <"/dev/$BOARD_CONSOLE" >"/dev/$BOARD_CONSOLE" 2>&1
    finish 0
    ;;
*)
    echo "board: unknown mode $BOARD_MODE" >&2
    finish 125
    ;;
esac
