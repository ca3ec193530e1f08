#!/usr/bin/env bash
# The line scanner's targets at 9600 baud, against the simulator sending
# every byte one byte time apart (the line-rate relay of the benches):
#  - a silent sweep of all 256 device addresses within 1.05 x its floor,
#    256 x (request bytes x byte time + pacing), at the default pacing;
#  - a 16-module/8-PDU cabinet answering in 50 ms, mapped with its settings
#    (--devices 3A) within 10 s;
#  - the same cabinet answering in 5 ms, set up exactly from the scan's
#    --settings and --write, polled by zorwex-host: the median of 6 cycles
#    within 1.1 x the line's physical limit (every byte of the 26 groups at
#    the byte time, plus the device's answer time per group).
# Exit status 1 when a target is missed.
#   scan_bench.sh BUILD_DIR [OUT_FILE]
# SCAN=path runs another build of the scanner against the same targets.
set -u
build=$1
out=${2:-/dev/null}
scan=${SCAN:-$build/zorwex-scan}
host=$build/zorwex-host
sim=$build/tools/upssim/zorwex-upssim
src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=tests/support/children.sh
. "$src/tests/support/children.sh"
work=$(mktemp -d /tmp/zorwex-scan-bench.XXXXXX)
SIM_PID=
stop_sim() { [ -n "$SIM_PID" ] && signal_children TERM "$SIM_PID"; SIM_PID=; }
trap 'stop_sim; rm -rf "$work"' EXIT
start_sim() { # profile, reply delay
    stop_sim
    "$sim" --link "$work/tty" --profile "$1" --baud 9600 --reply-delay "$2" --log "$work/sim.log" \
        >"$work/ready" 2>/dev/null </dev/null &
    SIM_PID=$!
    for _ in $(seq 500); do grep -q '^READY' "$work/ready" 2>/dev/null && break; sleep 0.02; done
}
field() { python3 -c "import json,sys; d=json.load(open(sys.argv[1])); print($1)" "$work/out.json"; }
verdict() { python3 -c "import sys; print('ok' if $1 else 'MISSED')"; }
rc=0
row() { # case, measured, target, result, note
    printf '%-46s %10s %10s %-7s %s\n' "$1" "$2" "$3" "$4" "$5"
    [ "$4" = ok ] || rc=1
}
{
    echo "# zorwex-scan at 9600 baud (1.0417 ms a byte)"
    printf '%-46s %10s %10s %-7s %s\n' case measured target result note

    # 256 requests of 8 bytes, each after the 200 ms pacing.
    echo "# nothing here" >"$work/silent.profile"
    start_sim "$work/silent.profile" 5
    "$scan" --port "$work/tty" --json >"$work/out.json" 2>/dev/null
    s=$(field 'd["elapsed_ms"] / 1000')
    floor=$(python3 -c "print(round(256 * (8 * 10 / 9.6 + 200) / 1000, 2))")
    row "silent sweep, 256 addresses (s)" "$s" "$(python3 -c "print(round($floor * 1.05, 2))")" \
        "$(verdict "$s <= $floor * 1.05")" "floor $floor s"

    cabinet() { # PDU answer length
        echo "3A 01 * 34"
        echo "3A 04 * 25"
        for m in 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F; do echo "3A 02 $m 20"; done
        for p in B0 B1 B2 B3 B4 B5 B6 B7; do echo "3A 05 $p $1"; done
    }
    cabinet 16 >"$work/cabinet.profile"
    start_sim "$work/cabinet.profile" 50
    "$scan" --port "$work/tty" --devices 3A --json >"$work/out.json" 2>/dev/null
    s=$(field 'd["elapsed_ms"] / 1000')
    found=$(field '"%d+%d, settings %s" % (d["devices"][0]["modules"]["count"], d["devices"][0]["pdus"]["count"], ",".join(a["key"] for a in d["settings"].get("advice", []) if a["value"] is not None)) if d["devices"] else "nothing found"')
    ok=$(verdict "$s <= 10")
    case "$found" in "16+8, settings "*FrameEnd*Pacing*) ;; *) ok=MISSED ;; esac
    row "cabinet 16+8 mapped with settings (s)" "$s" 10 "$ok" "$found"

    # The 26 groups: requests of 8 (01, 04) and 9 bytes, answers of 34, 25
    # and 20 bytes: 771 bytes a cycle, and 5 ms of answer time a group.
    cabinet 20 >"$work/cabinet.profile"
    start_sim "$work/cabinet.profile" 5
    "$scan" --port "$work/tty" --devices 3A --settings >"$work/section.ini" 2>/dev/null
    cat "$src/tests/fixtures/equip_schema.sql" "$build/fixtures/points_schema.gbk.sql" \
        "$build/fixtures/templates.gbk.sql" | sqlite3 "$work/module.db"
    printf '[SQLite3]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so\n' >"$work/odbcinst.ini"
    printf '[MODULE MDB]\nDriver=SQLite3\nDatabase=%s/module.db\n' "$work" >"$work/odbc.ini"
    { printf '[LOGFILE]\nHadLog=0\nHexLog=0\n'; cat "$work/section.ini"; } >"$work/Module.ini"
    export ODBCSYSINI=$work ODBCINI=$work/odbc.ini MODULE_INI=$work/Module.ini
    "$scan" --port "$work/tty" --devices 3A --write --equip 1 >/dev/null 2>&1
    start=$(wc -l <"$work/sim.log")
    "$host" --equip 1 --cycles 7 >"$work/host.out" 2>&1
    limit=$(python3 -c "print(round(771 * 10 / 9.6 + 26 * 5, 1))")
    cycle=$(tail -n +"$((start + 1))" "$work/sim.log" | python3 -c '
import statistics, sys
req = [int(l.split()[0]) for l in sys.stdin if " REQ " in l]
starts = req[::26]
cycles = [b - a for a, b in zip(starts, starts[1:])][1:]  # the first warms up
ok = len(req) == 26 * 7 and len(cycles) >= 5
print(statistics.median(cycles) if ok else -1)')
    settings=$(grep -v '^;' "$work/section.ini" | grep '=' | tr '\n' ' ')
    if [ "$cycle" = -1 ]; then
        row "cycle of 26 groups from --settings (ms)" "-" "-" MISSED "the host did not poll 26 groups a cycle: $(tail -n 3 "$work/host.out")"
    else
        ratio=$(python3 -c "print(round($cycle / $limit, 3))")
        row "cycle of 26 groups from --settings (ms)" "$cycle" "$(python3 -c "print(round($limit * 1.1))")" \
            "$(verdict "$ratio <= 1.1")" "${ratio}x the limit $limit ms; $settings"
    fi
    exit "$rc"
} | tee "$out"
exit "${PIPESTATUS[0]}"
