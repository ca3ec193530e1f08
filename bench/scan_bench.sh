#!/usr/bin/env bash
# The line scanner's time bounds at 9600 baud against the simulator on a
# paced line (every byte one byte time, answers 50 ms after a request): a
# silent sweep of all 256 device addresses within 80 s, and a cabinet with
# 16 modules and 8 PDUs mapped within 15 s of its address answering, with
# the default reply time-out and pacing. The cabinet is also mapped with
# shorter reply time-outs, to show the margin the default keeps over the
# answers' timing. Exit status 1 when a bound is missed.
#   scan_bench.sh BUILD_DIR [OUT_FILE]
set -u
build=$1
out=${2:-/dev/stdout}
scan=$build/zorwex-scan
sim=$build/tools/upssim/zorwex-upssim
work=$(mktemp -d /tmp/zorwex-scan-bench.XXXXXX)
SIM_PID=
stop_sim() { [ -n "$SIM_PID" ] && kill "$SIM_PID" 2>/dev/null && wait "$SIM_PID" 2>/dev/null; SIM_PID=; }
trap 'stop_sim; rm -rf "$work"' EXIT
start_sim() {
    stop_sim
    "$sim" --link "$work/tty" --profile "$1" --baud 9600 --reply-delay 50 >"$work/ready" 2>/dev/null </dev/null &
    SIM_PID=$!
    for _ in $(seq 500); do grep -q '^READY' "$work/ready" 2>/dev/null && break; sleep 0.02; done
}
field() { python3 -c "import json,sys; d=json.load(open(sys.argv[1])); print($1)" "$work/out.json"; }
rc=0
{
    echo "# zorwex-scan at 9600 baud, answers 50 ms after the request"
    printf '%-44s %10s %8s %s\n' case seconds bound result

    echo "# nothing here" >"$work/silent.profile"
    start_sim "$work/silent.profile"
    "$scan" --port "$work/tty" --json >"$work/out.json" 2>/dev/null
    s=$(field 'd["elapsed_ms"] / 1000')
    ok=$(python3 -c "print('ok' if $s <= 80 else 'MISSED')")
    [ "$ok" = ok ] || rc=1
    printf '%-44s %10.1f %8s %s\n' "silent sweep, 256 addresses" "$s" 80 "$ok"

    {
        echo "01 01 * 34"
        echo "01 04 * 25"
        for m in 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F; do echo "01 02 $m 20"; done
        for p in B0 B1 B2 B3 B4 B5 B6 B7; do echo "01 05 $p 16"; done
    } >"$work/cabinet.profile"
    start_sim "$work/cabinet.profile"
    for timeout in default 100 60; do
        args=()
        [ "$timeout" = default ] || args=(--timeout "$timeout")
        "$scan" --port "$work/tty" --devices 01 "${args[@]}" --json >"$work/out.json" 2>/dev/null
        s=$(field 'd["elapsed_ms"] / 1000')
        found=$(field '"%d modules, %d PDUs, slowest answer %d ms" % (d["devices"][0]["modules"]["count"], d["devices"][0]["pdus"]["count"], d["devices"][0]["slowest_ms"]) if d["devices"] else "nothing found"')
        bound=-
        ok=""
        if [ "$timeout" = default ]; then
            bound=15
            ok=$(python3 -c "print('ok' if $s <= 15 else 'MISSED')")
            case "$found" in "16 modules, 8 PDUs,"*) ;; *) ok=MISSED ;; esac
            [ "$ok" = ok ] || rc=1
        fi
        printf '%-44s %10.1f %8s %s\n' "cabinet 16+8, --timeout $timeout" "$s" "$bound" "$ok $found"
    done
} | tee "$out"
exit $rc
