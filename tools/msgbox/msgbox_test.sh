#!/usr/bin/env bash
# Without ZORWEX_MSGBOX_LOG the MsgBox.exe stand-in shows its message on
# standard output and succeeds; with it, it records the message.
#   msgbox_test.sh PROGRAM linux|win32 SOURCE_DIR
set -u
PROG=$1 MODE=$2 SRC=$3
WORK=$(mktemp -d /tmp/zorwex-msgbox-test.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

if [ "$MODE" = win32 ]; then
    # Wine takes the arguments of a program it starts from Linux as ASCII
    # here, and quotes one with blanks: a plain word then.
    run() { "$SRC/cmake/wine-exec.sh" "$PROG" "$@" 2>/dev/null | tr -d '\r'; }
    arg='check-the-database!'
    shown=$arg
else
    run() { "$PROG" "$@"; }
    # The driver hands over GBK; a terminal is shown UTF-8.
    arg=$(printf '\xca\xfd\xbe\xdd\xbf\xe2\xc5\xe4\xd6\xc3\xd3\xd0\xce\xf3! "quoted"  text')
    shown='数据库配置有误! "quoted"  text'
fi

out=$(unset ZORWEX_MSGBOX_LOG; run "$arg") || fail "exit status $? without the log variable"
[ "$out" = "$shown" ] || fail "shown: $(printf '%s' "$out" | od -An -tx1 | head -3)"

export ZORWEX_MSGBOX_LOG="$WORK/log"
[ "$MODE" = win32 ] && ZORWEX_MSGBOX_LOG="Z:${WORK//\//\\}\\log"
out=$(run "$arg") || fail "exit status $? with the log variable"
[ -z "$out" ] || fail "printed with the log variable: $out"
grep -q 'check-the-database!\|"quoted"' "$WORK/log" || fail "nothing recorded"

# Programs started at the same moment each leave their whole line.
rm -f "$WORK/log"
for i in $(seq 1 24); do run "line-$i-$(printf 'x%.0s' $(seq 1 400))" & done
wait
for i in $(seq 1 24); do
    [ "$(grep -c "line-$i-x\{400\}\$" "$WORK/log")" = 1 ] ||
        fail "line $i of 24 concurrent starts lost or torn ($(wc -l <"$WORK/log") lines)"
done
echo "msgbox: shows the message without a log, records it with one, also from concurrent starts"
