#!/usr/bin/env bash
# Runs one Windows test program under Wine in the private prefix of this test
# (its slot's, see wine-slot.sh). GBK texts survive CreateProcessA and window
# texts only under code page 936.
#
# The program writes into files that are copied out when it ends, never
# straight into the caller's pipe: Wine helper programs that its wine starts
# (services.exe, plugplay, winedevice, when the prefix's server had to start
# afresh) inherit the program's output and outlive it, and a pipe they hold
# keeps ctest, or a script reading the output, waiting for an end that never
# comes.
set -u
export WINEARCH=win32 WINEDEBUG=${WINEDEBUG:--all} LC_ALL=zh_CN.UTF-8
slot="$(dirname "${BASH_SOURCE[0]}")/wine-slot.sh"
out=$(mktemp "${TMPDIR:-/tmp}/wine-exec.XXXXXX") || exec bash "$slot" wine "$@"
err=$out.err
# One file when the caller merged the two streams, so that their order stays.
same=0
[ "$(readlink /proc/$$/fd/1)" = "$(readlink /proc/$$/fd/2)" ] && same=1
pid=
flush() {
    cat "$out" 2>/dev/null
    [ "$same" = 1 ] || cat "$err" >&2 2>/dev/null
    rm -f "$out" "$err"
}
# A time-out's signal stops the program and still hands over what it wrote.
stop() {
    [ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null
    flush
    exit 143
}
trap stop TERM INT HUP
# A background job reads /dev/null unless told otherwise: keep the caller's
# input, which some tests feed the program.
exec 3<&0
if [ "$same" = 1 ]; then
    bash "$slot" wine "$@" <&3 >"$out" 2>&1 &
else
    bash "$slot" wine "$@" <&3 >"$out" 2>"$err" &
fi
pid=$!
exec 3<&-
# wait returns early when a trapped signal arrives; the handler exits.
wait "$pid"
rc=$?
pid=
flush
exit "$rc"
