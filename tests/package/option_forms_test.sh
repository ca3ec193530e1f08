#!/usr/bin/env bash
# The simulator's and the trace reader's command lines as every tool takes
# them: each option's value after a blank or after '=', the command lines
# that scripts and units already use, and bad values worded as in the other
# tools ("--opt needs ..., not "value"").
#   option_forms_test.sh UPSSIM TRACE
set -u
UPSSIM=$1 TRACE=$2
WORK=$(mktemp -d /tmp/zorwex-option-forms.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
failures=0

# One valid exchange of device 01, code 01, as the driver traces it.
printf '%s\r\n' \
    '[2024-05-01 08:30:00]HEX Format  Send Command : EA 02 02 EA 01 81 82 16' \
    '[2024-05-01 08:30:00]HEX Format  Receive Data : EA 0E 0E EA 01 01 12 15 18 1B 1E 21 24 27 2A 2D 30 33 A0 16' \
    >"$WORK/trace.log"
printf '[ZORWEX EXCHANGE]\r\nAttempts=2\r\n' >"$WORK/Module.ini"
printf '01 01 * 14\n' >"$WORK/cabinet.profile"
group=$(id -gn)

# status|what stderr holds (a fixed text; empty: nothing to check)|arguments
# For the simulator, a usable command line serves until "quit" on its
# standard input; {W} is the work folder.
UPSSIM_CASES=$(
    cat <<'CASES'
0||--link {W}/link
0||--link={W}/link --profile={W}/cabinet.profile --reply-delay=0 --baud=9600
0||--link {W}/link --profile {W}/cabinet.profile --control {W}/ctl --log {W}/log --reply-delay 20 --baud 19200
0||--link={W}/link --control={W}/ctl --log={W}/log
0||--link {W}/link --group {G} --mode 0660
0||--link={W}/link --group={G} --mode=600
2|--link PATH is required|--profile {W}/cabinet.profile
2|missing value after --link|--link
2|missing value after --reply-delay|--link {W}/link --reply-delay
2|--reply-delay needs milliseconds from 0 to 600000, not "5ms"|--link {W}/link --reply-delay 5ms
2|--reply-delay needs milliseconds from 0 to 600000, not "600001"|--link={W}/link --reply-delay=600001
2|--baud needs a rate from 50 to 4000000, not "49"|--link {W}/link --baud=49
2|--baud needs a rate from 50 to 4000000, not ""|--link {W}/link --baud=
2|--group needs a group of this system, not "no-such-group"|--link {W}/link --group no-such-group
2|--mode needs an octal mode from 0 to 0777, e.g. 0660, not "0868"|--link {W}/link --mode 0868
2|--mode needs an octal mode from 0 to 0777, e.g. 0660, not "1777"|--link {W}/link --mode=1777
2|unknown option --replydelay|--link {W}/link --replydelay 5
2|--version takes no other argument|--version --link {W}/link
CASES
)
TRACE_CASES=$(
    cat <<'CASES'
0||decode {W}/trace.log
0||decode {W}/trace.log --json --frames
0||decode {W}/trace.log --module-ini {W}/Module.ini
0||decode {W}/trace.log --module-ini={W}/Module.ini --json
0||profile {W}/trace.log --keep-faults
0||profile {W}/trace.log --module-ini={W}/Module.ini
1|cannot read the points of equipment 3|decode {W}/trace.log --points=NO_SUCH_DSN --equip=3
1|cannot read the points of equipment 3|decode {W}/trace.log --points NO_SUCH_DSN --equip 3
2|a command and a trace file are needed|decode
2|unknown command "show" (decode or profile)|show {W}/trace.log
2|unknown option --json|--json decode {W}/trace.log
2|--json takes no value|decode {W}/trace.log --json=1
2|--json is an option of decode, not of profile|profile {W}/trace.log --json
2|--keep-faults is an option of profile, not of decode|decode {W}/trace.log --keep-faults
2|--equip needs an equipment number, not "x"|decode {W}/trace.log --points DSN --equip=x
2|--equip needs an equipment number, not "-1"|decode {W}/trace.log --points DSN --equip -1
2|--points needs an ODBC data source name, not "A;B=C"|decode {W}/trace.log --points=A;B=C --equip 1
2|--module-ini needs a file, not ""|decode {W}/trace.log --module-ini=
2|missing value after --module-ini|decode {W}/trace.log --module-ini
2|--points DSN and --equip N go together|decode {W}/trace.log --equip 1
2|unknown option --frame|decode {W}/trace.log --frame
2|--version takes no other argument|decode {W}/trace.log --version
CASES
)

run_table() { # program, cases
    local exe=$1 name line status want args rc
    name=$(basename "$exe")
    while IFS='|' read -r status want args; do
        [ -n "$status" ] || continue
        args=${args//\{W\}/$WORK}
        args=${args//\{G\}/$group}
        rm -f "$WORK/link" "$WORK/ctl"
        # shellcheck disable=SC2086 # the table's arguments are words
        if [ "$name" = zorwex-upssim ]; then
            echo quit | timeout 30 "$exe" $args >"$WORK/out" 2>"$WORK/err"
        else
            timeout 30 "$exe" $args >"$WORK/out" 2>"$WORK/err"
        fi
        rc=$?
        line="$name $args"
        if [ "$rc" -ne "$status" ]; then
            echo "FAIL: $line: status $rc, not $status: $(head -c 300 "$WORK/err")"
            failures=$((failures + 1))
        elif [ -n "$want" ] && ! grep -qF -- "$name: $want" "$WORK/err"; then
            echo "FAIL: $line: stderr lacks \"$name: $want\": $(head -c 300 "$WORK/err")"
            failures=$((failures + 1))
        elif [ "$status" -eq 2 ] && [ "$(tail -1 "$WORK/err")" != "Try '$name --help' for more information." ]; then
            echo "FAIL: $line: the usage error lacks the pointer to --help"
            failures=$((failures + 1))
        else
            echo "ok: $line: status $rc"
        fi
    done <<<"$2"
}
run_table "$UPSSIM" "$UPSSIM_CASES"
run_table "$TRACE" "$TRACE_CASES"

# The terminal itself gets the group and the mode, not only its link.
(sleep 1 && echo quit) | "$UPSSIM" --link "$WORK/link" --group "$group" --mode 0640 >"$WORK/out" 2>&1 &
sim=$!
for _ in $(seq 1 100); do grep -q '^READY' "$WORK/out" && break; sleep 0.05; done
got=$(stat -L -c '%G %a' "$WORK/link" 2>&1)
wait "$sim"
if [ "$got" = "$group 640" ]; then
    echo "ok: the simulator's terminal has the group and mode asked for"
else
    echo "FAIL: the simulator's terminal is \"$got\", not \"$group 640\""
    failures=$((failures + 1))
fi
[ "$failures" -eq 0 ] || exit 1
echo "every command line was taken as the table says"
