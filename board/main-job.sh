#!/bin/bash
# The main job, on the board: the device as the updater reports it, then one update request
# from a package in a local directory. Prints what an operator at the console would see.
set -u
cd /
pkg=${1:-}
section() { printf '\n==== %s\n' "$*"; }

section "The board"
printf 'board type:    %s\n' "$(head -1 /proc/board_type)"
printf 'boot loader:   %s\n' "$(head -1 /proc/uboot_rev)"
printf 'flash:         %s partitions on a %s chip\n' "$(($(wc -l </proc/mtd) - 2))" \
    "$(cat /sys/class/mtd/mtd0/type)"

section "update -v"
update -v
info=$?
section "update -i"
update -i
info=$((info | $?))

section "update -local /tmp/upgrade all -wait"
mkdir -p /tmp/upgrade
if [ -n "$pkg" ] && [ -f "$pkg" ]; then
    cp "$pkg" /tmp/upgrade/Program.bin
    echo "(package: $pkg)"
else
    echo "(no package given: the request shows how the updater reports a failure)"
fi
update -local /tmp/upgrade all -wait
status=$?
section "Result"
echo "update exit status: $status"
echo "reboot requests seen by process 1: $(grep -c SIGTERM /board/store/init-signals 2>/dev/null || echo 0)"
if [ -s /var/log/update.log ]; then
    section "/var/log/update.log"
    cat /var/log/update.log
fi
[ $info -eq 0 ] || { echo "main job: the information output failed"; exit 1; }
exit 0
