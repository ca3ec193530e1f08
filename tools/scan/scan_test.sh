#!/usr/bin/env bash
# zorwex-scan end to end against the UPS simulator: cabinets at unusual
# addresses with a module gap and a corrupted module answer, a device that
# answers code 01 only, two answers to one request, a clean cabinet and its
# Module.ini section, a silent line, a busy port, Ctrl-C, the line's settings
# left as found, and usage errors. Under Wine for the Windows build, with
# the port mapped as COM7.
# --write into SQLite gives the tables of zorwex-points with the discovered
# values, refuses to overwrite without --replace, and writes nothing when a
# row is refused inside the transaction. An echoing line, devices that send
# random bytes or trickle them give no device and write nothing; a cabinet
# that answers later than the scan's time-out is found at its own address.
# Arguments: work dir, simulator, emulator (may be empty), the command, the
# SQLite ODBC driver, the GBK fixture dir, the UTF-8 fixture dir,
# zorwex-points.
set -u
work=$1 sim=$2 emulator=$3 cmd=$4 driver=$5 fixtures=$6 sources=$7 points=$8
rm -rf "$work" && mkdir -p "$work" || exit 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
die() { echo "FAIL: $*"; exit 1; }
# shellcheck source=tests/support/children.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../tests/support/children.sh"
SIM_PID=
stop_sim() { [ -n "$SIM_PID" ] && signal_children TERM "$SIM_PID"; SIM_PID=; }
trap stop_sim EXIT

link=$work/tty
port=$link
if [ -n "$emulator" ]; then
    port=COM7
    WINEDEBUG=-all wine reg add 'HKLM\Software\Wine\Ports' /v COM7 /t REG_SZ /d "$link" /f >/dev/null 2>&1
    wineserver -k >/dev/null 2>&1 # the port mapping is read when the Wine server starts
    wineserver -w >/dev/null 2>&1
    # A prefix of ./run test's pool gets its lasting server back: one that a
    # run starts ends a few seconds after its last program, and a program
    # that connects just then fails with a reset connection.
    [ -z "${ZORWEX_WINE_POOL:-}" ] || bash "$(dirname "${BASH_SOURCE[0]}")/../../cmake/wine-slot.sh" --lasting-server
fi
run() { if [ -n "$emulator" ]; then "$emulator" "$cmd" "$@"; else "$cmd" "$@"; fi; }
run_points() { if [ -n "$emulator" ]; then "$emulator" "$points" "$@"; else "$points" "$@"; fi; }

start_sim() { # profile file, then simulator options
    local profile=$1
    shift
    stop_sim
    "$sim" --link "$link" --profile "$profile" --log "$work/sim.log" "$@" >"$work/ready" 2>/dev/null </dev/null &
    SIM_PID=$!
    for _ in $(seq 3000); do grep -q '^READY' "$work/ready" 2>/dev/null && break; sleep 0.02; done
    grep -q '^READY' "$work/ready" || die "the simulator did not start with $profile"
}
# Fast sweeps: the simulator answers at once, so short waits do; under Wine
# a read's first wait takes longer on a loaded machine.
FAST=(--timeout 100 --pacing 5)
[ -n "$emulator" ] && FAST=(--timeout 600 --pacing 5)
json() { # python expression over d (the JSON), must be true
    python3 -c "import json,sys; d=json.load(open(sys.argv[1])); sys.exit(0 if ($1) else 1)" "$work/out.json" ||
        fail "$2: $(cat "$work/out.json")"
}

# Two cabinets at 03 and 7F on one line: modules 00-05 without 03 (a gap),
# module 02's first answer with a bad checksum, PDUs from B0; 7F answers
# code 01 only.
cat >"$work/two.profile" <<'P'
03 01 * 34 6=3412
03 04 * 25 6=E803
03 02 00 20
03 02 01 20
03 02 02 20
03 02 04 20
03 02 05 20
03 05 B0 16
03 05 B1 16
7F 01 * 14 6=1111
fault 03 02 02 1 checksum
P
start_sim "$work/two.profile"
# A rate other than the scan's, so that a scan that left its own settings
# behind shows.
[ -z "$emulator" ] && stty -F "$link" 4800
before=$(stty -F "$link" -g 2>&1)
run --port "$port" --devices 00-90 "${FAST[@]}" --json >"$work/out.json" 2>"$work/err"
rc=$?
[ "$rc" = 3 ] || fail "two cabinets with warnings: exit $rc, not 3: $(cat "$work/err")"
json '[x["address"] for x in d["devices"]] == ["03", "7F"]' "the devices found"
json 'd["devices"][0]["modules"]["first"] == "00" and d["devices"][0]["modules"]["count"] == 5 and d["devices"][0]["modules"]["span"] == 6 and d["devices"][0]["modules"]["gaps"] == ["03"]' "modules of 03"
json 'd["devices"][0]["pdus"]["first"] == "B0" and d["devices"][0]["pdus"]["count"] == 2 and d["devices"][0]["pdus"]["gaps"] == []' "PDUs of 03"
json 'd["devices"][0]["lengths"] == {"01": [34], "04": [25], "02": [20], "05": [16]}' "answer lengths of 03"
json 'any("gap: 03" in w for w in d["devices"][0]["warnings"])' "the gap warning"
json 'any("module 02 answer (code 02) fails validation: checksum" in w for w in d["devices"][0]["warnings"])' "the checksum warning"
json 'any("answers for some codes only: no answer to code 04, no module" in w for w in d["devices"][1]["warnings"])' "the 01-only warning"
json 'd["settings"]["sub_address_at"] == 6 and d["settings"]["strict_length"] is True' "the settings advice"
# (Under Wine the port's state is a DCB, which holds less than a termios:
# Wine maps it back with flags of its own, so only the Linux build can
# compare the terminal's settings exactly.)
if [ -z "$emulator" ]; then
    after=$(stty -F "$link" -g 2>&1)
    [ "$before" = "$after" ] || fail "the line's settings changed: $before -> $after"
fi

# The text report: the table and what to configure.
run --port "$port" --devices 03 "${FAST[@]}" --equip 5 >"$work/out.txt" 2>"$work/err"
grep -q '^03      00 x5 (gap 03)      B0 x2 ' "$work/out.txt" || fail "table row: $(cat "$work/out.txt")"
grep -q "zorwex-points --equip 5 --modules 6 --module-addr 00 --pdus 2 --pdu-addr B0" "$work/out.txt" ||
    fail "the points command: $(cat "$work/out.txt")"
grep -q "equip_no=5 .*equip_id=03 drv=ZORWEX.DLL com_adr=$port baud=9600 parity=F" "$work/out.txt" ||
    fail "the equip row: $(cat "$work/out.txt")"

# A clean cabinet: exit 0 and its Module.ini section; then a second answer
# to one request, which makes StrictLength unsafe.
cat >"$work/one.profile" <<'P'
21 01 * 30
21 04 * 20
21 02 * 20
21 05 * 16
P
start_sim "$work/one.profile"
run --port "$port" --devices 20-22 --modules 00-02 --pdus B0-B1 "${FAST[@]}" --settings >"$work/out.ini" 2>"$work/err"
rc=$?
[ "$rc" = 0 ] || fail "a clean cabinet: exit $rc: $(cat "$work/err")"
tr -d '\r' <"$work/out.ini" | grep -qx "\[ZORWEX EXCHANGE $port\]" || fail "section: $(cat "$work/out.ini")"
tr -d '\r' <"$work/out.ini" | grep -qx "StrictLength=1" || fail "StrictLength: $(cat "$work/out.ini")"
tr -d '\r' <"$work/out.ini" | grep -qx "SubAddressAt=6" || fail "SubAddressAt: $(cat "$work/out.ini")"
tr -d '\r' <"$work/out.ini" | grep -qx "ReplyTimeout=[0-9]*0" || fail "ReplyTimeout: $(cat "$work/out.ini")"
{ cat "$work/one.profile"; echo "fault 21 01 * 2 late 60"; } >"$work/late.profile"
start_sim "$work/late.profile"
run --port "$port" --devices 21 --modules 00-02 --pdus B0-B1 "${FAST[@]}" --json >"$work/out.json" 2>"$work/err"
rc=$?
[ "$rc" = 3 ] || fail "two answers: exit $rc"
json 'any("two answers to one code 01 request" in w for w in d["devices"][0]["warnings"])' "the two-answers warning"
json 'd["settings"]["strict_length"] is False' "StrictLength unsafe after two answers"

# A silent line: exit 1 and what to check.
start_sim "$work/one.profile"
run --port "$port" --devices 00-1F "${FAST[@]}" >"$work/out.txt" 2>"$work/err"
rc=$?
[ "$rc" = 1 ] || fail "a silent line: exit $rc"
grep -q "nothing answered at any device address 00-1F on port $port.*check the line settings, the wiring and the port" "$work/err" ||
    fail "silent line message: $(cat "$work/err")"
grep -q "32 of 32 probed" "$work/out.txt" || fail "silent line report: $(cat "$work/out.txt")"

# Ctrl-C during the sweep: what was found so far, interrupted. (Wine
# delivers no signal to the program from here.)
if [ -z "$emulator" ]; then
    "$cmd" --port "$port" --devices 00-FF --timeout 40 --pacing 40 >"$work/out.txt" 2>"$work/err" &
    scan_pid=$!
    for _ in $(seq 3000); do grep -q "device 21 answers" "$work/err" 2>/dev/null && break; sleep 0.02; done
    kill -INT "$scan_pid" 2>/dev/null
    wait "$scan_pid"
    rc=$?
    [ "$rc" = 3 ] || fail "interrupted: exit $rc: $(cat "$work/err")"
    grep -q "1 device(s) found (interrupted)" "$work/out.txt" || fail "interrupted report: $(cat "$work/out.txt")"
    grep -q "^21 " "$work/out.txt" || fail "interrupted report lacks the device: $(cat "$work/out.txt")"
    # A closed terminal (SIGHUP) puts the line's settings back as Ctrl-C does.
    stty -F "$link" 4800
    before=$(stty -F "$link" -g 2>&1)
    "$cmd" --port "$port" --devices 00-FF --timeout 40 --pacing 40 >"$work/out.txt" 2>"$work/err" &
    scan_pid=$!
    for _ in $(seq 3000); do grep -q "device 21 answers" "$work/err" 2>/dev/null && break; sleep 0.02; done
    kill -HUP "$scan_pid" 2>/dev/null
    wait "$scan_pid"
    rc=$?
    [ "$rc" = 3 ] || fail "hung up: exit $rc: $(cat "$work/err")"
    grep -q "(interrupted)" "$work/out.txt" || fail "hung-up report: $(cat "$work/out.txt")"
    [ "$before" = "$(stty -F "$link" -g 2>&1)" ] || fail "the line's settings changed after SIGHUP"
fi

# A port that another program holds is reported as busy, and left alone.
if [ -z "$emulator" ] && command -v flock >/dev/null; then
    flock "$link" sleep 10 &
    holder=$!
    sleep 0.3
    requests=$(grep -c REQ "$work/sim.log")
    run --port "$port" --devices 21 "${FAST[@]}" >"$work/out.txt" 2>"$work/err"
    rc=$?
    signal_children TERM "$holder"
    [ "$rc" = 1 ] || fail "busy port: exit $rc"
    grep -q "is in use by another program" "$work/err" || fail "busy message: $(cat "$work/err")"
    [ "$requests" = "$(grep -c REQ "$work/sim.log")" ] || fail "requests reached a busy line"
fi

# A port that does not exist, and usage errors.
run --port "$work/none" --devices 21 >"$work/out.txt" 2>"$work/err"
rc=$?
[ "$rc" = 1 ] || fail "missing port: exit $rc"
grep -q "cannot be opened" "$work/err" || fail "missing port message: $(cat "$work/err")"
while IFS='|' read -r text args; do
    # shellcheck disable=SC2086
    run $args >"$work/out.txt" 2>"$work/err"
    rc=$?
    [ "$rc" = 2 ] || fail "usage '$args': exit $rc"
    grep -qF -- "$text" "$work/err" || fail "usage '$args': $(cat "$work/err")"
done <<'CASES'
--port is required|--devices 00-10
--devices needs XX-YY or XX|--port COM1 --devices 10-01
--modules needs XX-YY or XX|--port COM1 --modules 0G
--parity needs N, O, E, M or S|--port COM1 --parity X
--write needs --equip N|--port COM1 --write
--json and --settings exclude each other|--port COM1 --json --settings
--timeout needs milliseconds from 1 to 60000|--port COM1 --timeout 0
--replace and --device go with --write|--port COM1 --replace
CASES

# --write: the equip row and the point tables of device 03, as zorwex-points
# writes them with the values the scan found.
start_sim "$work/two.profile"
cat "$sources/equip_schema.sql" "$fixtures/points_schema.gbk.sql" "$fixtures/templates.gbk.sql" |
    sqlite3 "$work/scan.db" || die "cannot build scan.db"
cp "$work/scan.db" "$work/ref.db"
printf '[SQLite3]\nDriver=%s\n' "$driver" >"$work/odbcinst.ini"
printf '[SCAN DB]\nDriver=SQLite3\nDatabase=%s\n[REF DB]\nDriver=SQLite3\nDatabase=%s\n' \
    "$work/scan.db" "$work/ref.db" >"$work/odbc.ini"
export ODBCSYSINI=$work ODBCINI=$work/odbc.ini
tables() { sqlite3 "$work/$1.db" "SELECT * FROM UPS_ZORWEX_UPS_ANALOG_OPT ORDER BY AssistNo, YcNo; SELECT * FROM UPS_ZORWEX_UPS_DIGIT_OPT ORDER BY AssistNo, YxNo" 2>&1; }
equip() { sqlite3 "$work/$1.db" "SELECT equip_no, equip_id, drv, com_adr, baud, parity, data_bit, stop_bit, time_out FROM equip ORDER BY equip_no"; }
run --port "$port" --devices 03 "${FAST[@]}" --write --dsn "SCAN DB" --equip 7 >"$work/out.txt" 2>"$work/err"
rc=$?
[ "$rc" = 3 ] || fail "--write (with the scan's warnings): exit $rc: $(cat "$work/err")"
grep -q "equipment 7 (device 03): equip row and [1-9][0-9]* analog" "$work/out.txt" || fail "--write report: $(cat "$work/out.txt")"
[ "$(equip scan)" = "7|03|ZORWEX.DLL|$port|9600|F|8|1|100" ] || fail "the equip row: $(equip scan)"
sqlite3 "$work/ref.db" "INSERT INTO equip VALUES ('','7','UPS 03','03','ZORWEX.DLL',1000,'','','','','','$port',9600,'F',8,1,100,'','','')"
run_points --dsn "REF DB" --equip 7 --modules 6 --module-addr 00 --pdus 2 --pdu-addr B0 >"$work/points.out" 2>&1 ||
    fail "zorwex-points: $(cat "$work/points.out")"
[ -n "$(tables scan)" ] && [ "$(tables scan)" = "$(tables ref)" ] || fail "the point tables differ from zorwex-points'"
# Again: refused without --replace, nothing changed; with it, the same tables.
before=$(tables scan)
run --port "$port" --devices 03 "${FAST[@]}" --write --dsn "SCAN DB" --equip 7 >"$work/out.txt" 2>"$work/err"
rc=$?
[ "$rc" = 1 ] || fail "an existing row overwritten without --replace: exit $rc"
grep -q "equipment 7 already has an equip row (equip_no \"7\") and [0-9]* point rows in data source \"SCAN DB\"; give --replace" "$work/err" ||
    fail "existing row message: $(cat "$work/err")"
[ "$before" = "$(tables scan)" ] && [ "$(equip scan)" = "7|03|ZORWEX.DLL|$port|9600|F|8|1|100" ] || fail "tables changed by a refused --write"
run --port "$port" --devices 03 "${FAST[@]}" --write --dsn "SCAN DB" --equip 7 --replace >"$work/out.txt" 2>"$work/err"
rc=$?
[ "$rc" = 3 ] || fail "--replace: exit $rc: $(cat "$work/err")"
[ "$(tables scan)" = "$(tables ref)" ] && [ "$(equip scan)" = "7|03|ZORWEX.DLL|$port|9600|F|8|1|100" ] || fail "tables after --replace"
# --device picks one of the devices found; one that did not answer is refused.
run --port "$port" --devices 03-7F "${FAST[@]}" --write --dsn "SCAN DB" --equip 9 --device 7f >"$work/out.txt" 2>"$work/err"
rc=$?
[ "$rc" = 3 ] || fail "--device 7f: exit $rc: $(cat "$work/err")"
[ "$(sqlite3 "$work/scan.db" "SELECT equip_no, equip_id FROM equip WHERE equip_no <> '7'")" = "9|7F" ] ||
    fail "--device 7f wrote: $(equip scan)"
sqlite3 "$work/scan.db" "DELETE FROM equip WHERE equip_no = '9'; DELETE FROM UPS_ZORWEX_UPS_ANALOG_OPT WHERE AssistNo = 9; DELETE FROM UPS_ZORWEX_UPS_DIGIT_OPT WHERE AssistNo = 9"
run --port "$port" --devices 03-04 "${FAST[@]}" --write --dsn "SCAN DB" --equip 9 --device 04 >"$work/out.txt" 2>"$work/err"
rc=$?
[ "$rc" = 1 ] || fail "--device 04 (silent): exit $rc"
grep -q "device 04 did not answer on the line (found: 03); nothing was written" "$work/err" || fail "--device 04: $(cat "$work/err")"
[ "$(equip scan)" = "7|03|ZORWEX.DLL|$port|9600|F|8|1|100" ] || fail "--device 04 wrote: $(equip scan)"

# A row refused inside the transaction: no equip row, no points.
sqlite3 "$work/scan.db" "CREATE TRIGGER refuse BEFORE INSERT ON UPS_ZORWEX_UPS_DIGIT_OPT WHEN NEW.YxNo = 3 BEGIN SELECT RAISE(ABORT, 'refused by test'); END" || exit 1
run --port "$port" --devices 03 "${FAST[@]}" --write --dsn "SCAN DB" --equip 8 >"$work/out.txt" 2>"$work/err"
rc=$?
[ "$rc" = 1 ] || fail "a refused row: exit $rc"
grep -q "refused by test" "$work/err" || fail "refused row message: $(cat "$work/err")"
[ "$(tables scan)" = "$(tables ref)" ] && [ "$(equip scan)" = "7|03|ZORWEX.DLL|$port|9600|F|8|1|100" ] || fail "a failed --write left rows behind"

# An adapter that echoes every request, devices that answer with random
# bytes: no device, nothing written.
ctl() { # control commands for the simulator, taken before the next scan
    local n
    n=$(grep -c ' CTL ' "$work/sim.log")
    printf '%s\n' "$@" >"$work/ctl"
    for _ in $(seq 500); do [ "$(grep -c ' CTL ' "$work/sim.log")" -ge $((n + $#)) ] && break; sleep 0.02; done
}
sqlite3 "$work/scan.db" "DROP TRIGGER refuse"
rows_before=$(equip scan)
start_sim "$work/one.profile" --control "$work/ctl"
ctl "echo on"
run --port "$port" --devices 20-22 "${FAST[@]}" --write --dsn "SCAN DB" --equip 20 >"$work/out.txt" 2>"$work/err"
rc=$?
[ "$rc" = 1 ] || fail "an echoing line with --write: exit $rc: $(cat "$work/err")"
grep -q "the line echoes every request: a 2-wire adapter with echo on?" "$work/err" || fail "echo message: $(cat "$work/err")"
grep -q "no device at 20-22 .*answered with a valid frame of its own" "$work/err" || fail "echo: $(cat "$work/err")"
[ "$(equip scan)" = "$rows_before" ] || fail "an echoing line wrote: $(equip scan)"
echo "# nothing answers" >"$work/none.profile"
start_sim "$work/none.profile" --control "$work/ctl"
ctl "device 00 random" "device 01 random 40"
run --port "$port" --devices 00-02 "${FAST[@]}" --write --dsn "SCAN DB" --equip 20 --json >"$work/out.json" 2>"$work/err"
rc=$?
[ "$rc" = 1 ] || fail "random bytes with --write: exit $rc: $(cat "$work/err")"
json 'd["devices"] == [] and any(w.startswith("device address 00: ") for w in d["line_warnings"]) and any(w.startswith("device address 01: ") for w in d["line_warnings"])' "random bytes"
[ "$(equip scan)" = "$rows_before" ] || fail "random bytes wrote: $(equip scan)"

# A device that answers everything twice, the copy 300 ms late: its copy
# comes to the next address's probe, which contradicts its map, and --write
# refuses it.
start_sim "$work/one.profile" --control "$work/ctl"
ctl "fault late 0 300"
run --port "$port" --devices 21-22 --modules 00-02 --pdus B0-B1 --timeout 600 --pacing 5 --write --dsn "SCAN DB" --equip 20 >"$work/out.txt" 2>"$work/err"
rc=$?
[ "$rc" = 1 ] || fail "a device answering twice with --write: exit $rc: $(cat "$work/err")"
grep -q "device 21: an answer of device 21 came to the request for 22: it answers late or twice.*nothing was written" "$work/err" ||
    fail "a contradicted device: $(cat "$work/err")"
[ "$(equip scan)" = "$rows_before" ] || fail "a contradicted device was written: $(equip scan)"

if [ -z "$emulator" ]; then
    # A device that trickles bytes holds the scan a bounded time; no device.
    start_sim "$work/none.profile" --control "$work/ctl"
    ctl "device 00 trickle 20 600"
    SECONDS=0
    run --port "$port" --devices 00-01 "${FAST[@]}" --json >"$work/out.json" 2>"$work/err"
    rc=$?
    [ "$rc" = 1 ] || fail "a trickling device: exit $rc: $(cat "$work/err")"
    [ "$SECONDS" -lt 120 ] || fail "a trickling device held the scan $SECONDS s"
    json 'd["devices"] == []' "a trickling device"

    # --baud auto: the simulator hears only its own rate; the rates are
    # tried from the fastest, and the one found is the report's and the rows'.
    start_sim "$work/one.profile" --control "$work/ctl" --baud 19200
    ctl "rate strict"
    run --port "$port" --baud auto --devices 20-22 --modules 00-02 --pdus B0-B1 "${FAST[@]}" --json >"$work/out.json" 2>"$work/err"
    rc=$?
    [ "$rc" = 0 ] || fail "--baud auto: exit $rc: $(cat "$work/err")"
    json 'd["baud"] == 19200 and [x["address"] for x in d["devices"]] == ["21"]' "--baud auto"
    grep -q "trying 38400 baud" "$work/err" && ! grep -q "trying 9600 baud" "$work/err" ||
        fail "--baud auto tried: $(cat "$work/err")"
    start_sim "$work/none.profile"
    run --port "$port" --baud auto --devices 20 "${FAST[@]}" >"$work/out.txt" 2>"$work/err"
    rc=$?
    [ "$rc" = 1 ] || fail "--baud auto on a silent line: exit $rc"
    grep -q "no device at 20-20 sent a valid frame at any rate tried (115200, .*, 1200 baud)" "$work/err" ||
        fail "--baud auto on a silent line: $(cat "$work/err")"

    # A cabinet that answers later than the scan's time-out, at 9600 baud:
    # found at its own address with all its units, nothing at the addresses
    # after it, and a ReplyTimeout that covers its answers.
    {
        echo "3A 01 * 34"
        echo "3A 04 * 25"
        for m in 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F; do echo "3A 02 $m 20"; done
        for p in B0 B1 B2 B3 B4 B5 B6 B7; do echo "3A 05 $p 16"; done
    } >"$work/cabinet.profile"
    start_sim "$work/cabinet.profile" --control "$work/ctl" --baud 9600
    for delay in 150 200 400; do
        ctl "device 3A delay $delay"
        run --port "$port" --devices 38-3C --modules 00-0F --pdus B0-B7 --reads 1 --json >"$work/out.json" 2>"$work/err"
        json '[x["address"] for x in d["devices"]] == ["3A"]' "$delay ms: the devices found"
        json 'd["devices"][0]["modules"]["count"] == 16 and d["devices"][0]["pdus"]["count"] == 8' "$delay ms: the units"
        json "d['settings']['reply_timeout_ms'] > $delay + 35 and d['devices'][0]['contradictions'] == []" "$delay ms: the advised ReplyTimeout"
    done
    # --write writes the slow cabinet at its own address.
    run --port "$port" --devices 39-3B --modules 00-0F --pdus B0-B7 --reads 1 --write --dsn "SCAN DB" --equip 30 >"$work/out.txt" 2>"$work/err"
    rc=$?
    [ "$rc" = 3 ] || fail "a slow cabinet with --write: exit $rc: $(cat "$work/err")"
    grep -q "device 3A answers slowly" "$work/out.txt" || fail "the slow cabinet's warning: $(cat "$work/out.txt")"
    [ "$(sqlite3 "$work/scan.db" "SELECT equip_id FROM equip WHERE equip_no = '30'")" = 3A ] ||
        fail "a slow cabinet was written as: $(equip scan)"
    [ "$(sqlite3 "$work/scan.db" "SELECT COUNT(*) FROM equip WHERE equip_no = '31'")" = 0 ] ||
        fail "a second equipment was written: $(equip scan)"
fi

stop_sim
if [ -n "$emulator" ]; then
    WINEDEBUG=-all wine reg delete 'HKLM\Software\Wine\Ports' /v COM7 /f >/dev/null 2>&1
fi
[ "$failures" -eq 0 ] || exit 1
echo "all scan checks passed"
