# Shared by the board's tool stand-ins: every call is recorded in /board/store/calls/<tool>,
# one line per call, and a file /board/store/fail/<tool> makes the tool fail with the
# status it holds (1 when empty).
tool_name=$(basename "$0")
mkdir -p /board/store/calls
printf '%s\n' "$tool_name $*" >>"/board/store/calls/$tool_name"
# how readily the out-of-memory killer would end the call (inherited from the updater)
cat /proc/self/oom_score_adj >>"/board/store/calls/$tool_name.oom" 2>/dev/null || true
if [ -e "/board/store/fail/$tool_name" ]; then
    status=$(cat "/board/store/fail/$tool_name")
    echo "$tool_name: failing as the test asked" >&2
    exit "${status:-1}"
fi
# A file /board/store/fail/<tool>.times holding N makes the next N calls fail (status 1),
# the later ones run as usual.
if [ -e "/board/store/fail/$tool_name.times" ]; then
    left=$(cat "/board/store/fail/$tool_name.times")
    if [ "${left:-0}" -gt 0 ]; then
        echo "$((left - 1))" >"/board/store/fail/$tool_name.times"
        echo "$tool_name: failing as the test asked ($left more)" >&2
        exit 1
    fi
fi
