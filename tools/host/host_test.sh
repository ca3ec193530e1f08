#!/usr/bin/env bash
# End-to-end run of zorwex-host: a SQLite "MODULE MDB" with equip and point
# rows, the UPS simulator on the line, the real driver library. Checks the
# printed points, the JSON output, the warnings and the exit status of each
# outcome: success, partial, nothing read, bad usage, missing tables.
#   host_test.sh HOST_EXE linux|win32 SIMULATOR SOURCE_DIR
set -u
HOST=$1 MODE=$2 SIM=$3 SRC=$4
[ -x "$SIM" ] || { echo "SKIP: no simulator at $SIM (build the Linux tree first)"; exit 77; }

# shellcheck source=tests/support/checks.sh
. "$SRC/tests/support/checks.sh" host-test

if [ "$MODE" = win32 ]; then
    ODBC_DRIVER=/usr/lib/i386-linux-gnu/odbc/libsqlite3odbc.so
    PORT="Z:${WORK//\//\\}\\link"
    run_host() {
        "$SRC/cmake/wine-exec.sh" "$HOST" "$@" 2>"$WORK/wine-err" | tr -d '\r'
        local rc=${PIPESTATUS[0]}
        grep -v -e 'setlocale' -e '^0x' "$WORK/wine-err" | tr -d '\r' >&2
        return "$rc"
    }
else
    ODBC_DRIVER=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so
    PORT="$WORK/link"
    run_host() { "$HOST" "$@"; }
fi
printf '[SQLite3]\nDriver=%s\n' "$ODBC_DRIVER" >"$WORK/odbcinst.ini"
printf '[MODULE MDB]\nDriver=SQLite3\nDatabase=%s/config.db\n' "$WORK" >"$WORK/odbc.ini"
export ODBCSYSINI=$WORK ODBCINI=$WORK/odbc.ini

printf '01 01 * 14 6=3412 8=FE058000\n01 02 B0 12 7=0A00\n' >"$WORK/ups.profile"
"$SIM" --link "$WORK/link" --profile "$WORK/ups.profile" >"$WORK/ready" 2>/dev/null </dev/null &
SIM_PID=$!
for _ in $(seq 1000); do grep -q '^READY' "$WORK/ready" 2>/dev/null && break; sleep 0.01; done
grep -q '^READY' "$WORK/ready" || { echo "FAIL: simulator not ready"; exit 1; }


# Rows are written as GBK, the host's code page.
db() { iconv -f UTF-8 -t GBK | sqlite3 "$WORK/config.db"; }
{
    cat "$SRC/tests/fixtures/equip_schema.sql" "$SRC/tests/fixtures/points_schema.sql"
    cat <<SQL
INSERT INTO equip VALUES ('1','1','UPS','01','ZORWEX.DLL',0,'','','','','','$PORT',9600,'N',8,1,100,'','','');
INSERT INTO UPS_ZORWEX_UPS_ANALOG_OPT (AssistNo,YcNo,YcName,Command,CmdParam) VALUES
  (1,2,'电池电压','01','8_0_8'), (1,1,'输出电压','01#','6_0_16'), (1,3,'模组电流','02_B0#','7_0_16');
INSERT INTO UPS_ZORWEX_UPS_DIGIT_OPT (AssistNo,YxNo,YxName,Command,CmdParam,Status0,Status1) VALUES
  (1,1,'模组告警','02','9_0_1','正常','告警'), (1,2,'模组运行','02','7_1_1','停止','运行');
SQL
} | db

run_host --cycles 2 --capacity 2 >"$WORK/out" 2>"$WORK/err"
rc=$?
check "all points valid: exit 0" [ "$rc" -eq 0 ]
check "InitDrv succeeded" has "InitDrv result 1, 0 message(s)"
check "analog points in number order with GBK names as UTF-8" \
    bash -c "grep ' YC ' '$WORK/out' | head -3 | cut -d' ' -f6,7 | tr '\n' ' ' | grep -qx '1 输出电压 2 电池电压 3 模组电流 '"
check "analog values" has "cycle 2 equip 1 YC 2 电池电压 = -2 status 1"
check "digital value with its status text" has "cycle 1 equip 1 YX 2 模组运行 = 1 (运行) status 1"
check "digital value 0 with Status0" has "cycle 1 equip 1 YX 1 模组告警 = 0 (正常) status 1"
check "summary" has "summary: 10 read(s), status 1: 10, status 0: 0, status 2: 0"
check "FreeDrv called" has "FreeDrv result 0"
check "the empty template tables are named" err_has "warning: the template table UPS_ZORWEX_ANALOG_OPT is empty"

# --check on the same site: nothing wrong but the empty template tables; a
# drv in lower case and a one-digit equip_id are named, each with its row.
problems() { grep -E '^(error|warning): ' "$WORK/out"; }
run_host --check --equip 1 >"$WORK/out" 2>"$WORK/err"
rc=$?
check "--check: warnings only: exit 3" [ "$rc" -eq 3 ]
check "--check: the empty template tables and the digital group 02 beside 02_B0, nothing else" \
    bash -c "[ \$(grep -cE '^(error|warning): ' '$WORK/out') -eq 3 ] &&
             [ \$(grep -c '^warning: the template table UPS_ZORWEX_.*_OPT is empty' '$WORK/out') -eq 2 ] &&
             grep -q '^warning: equipment 1: the digital points of command 02 have no analog points' '$WORK/out'"
check "--check sends nothing on the line: no trace, no InitDrv" bash -c "! grep -q InitDrv '$WORK/out'"
echo "UPDATE equip SET drv = 'zorwex.dll', equip_id = '1' WHERE equip_no = '1';" | db
run_host --check >"$WORK/out" 2>"$WORK/err"
rc=$?
echo "UPDATE equip SET drv = 'ZORWEX.DLL', equip_id = '01' WHERE equip_no = '1';" | db
check "--check: errors: exit 1" [ "$rc" -eq 1 ]
check "--check names the drv that the database does not match" \
    has 'error: equip row "1": drv is "zorwex.dll", which the database does not match with ZORWEX.DLL'
check "--check names the driver that serves nothing" has "error: no equip row names the driver ZORWEX.DLL"

# --json: stdout holds one object per read and nothing else.
run_host --json --cycles 2 >"$WORK/out" 2>"$WORK/err"
rc=$?
check "--json: exit 0" [ "$rc" -eq 0 ]
check "--json: ten objects with the fields scripts read" python3 - "$WORK/out" <<'PY'
import json, re, sys
rows = [json.loads(l) for l in open(sys.argv[1], encoding="utf-8")]
assert len(rows) == 10, rows
for r in rows:
    assert set(r) >= {"cycle", "equip", "kind", "point", "name", "status", "raw", "value", "time"}, r
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z", r["time"]), r
yc = next(r for r in rows if r["kind"] == "YC" and r["point"] == 2)
assert (yc["name"], yc["status"], yc["raw"], yc["value"]) == ("电池电压", 1, -2, -2), yc
yx = next(r for r in rows if r["kind"] == "YX" and r["point"] == 2)
assert (yx["raw"], yx["text"]) == (1, "运行"), yx
PY
check "--json: InitDrv and summary on stderr" err_has "summary: 10 read(s)"

# --json --model: each mapped read also gives its variable in the variable's
# unit, its copy's index, its alarm; a row the model does not map, nothing.
cat >"$WORK/model.json" <<'JSON'
{"format": 1, "copies": {"02": "module"}, "points": [
  {"kind": "YC", "command": "01", "cmdParam": "6_0_16", "variable": "output.L1-N.voltage", "unit": "V", "factor": 0.1},
  {"kind": "YC", "command": "02", "cmdParam": "7_0_16", "variable": "experimental.module.output.current", "unit": "A"},
  {"kind": "YX", "command": "02", "cmdParam": "7_1_1", "variable": "experimental.module.status", "states": ["off", "on"], "running": 1},
  {"kind": "YX", "command": "02", "cmdParam": "9_0_1", "alarm": "Module fault", "when": 1}]}
JSON
if [ "$MODE" = win32 ]; then MODEL_ARG="Z:${WORK//\//\\}\\model.json"; else MODEL_ARG=$WORK/model.json; fi
run_host --json --model "$MODEL_ARG" >"$WORK/out" 2>"$WORK/err"
rc=$?
check "--json --model: exit 0" [ "$rc" -eq 0 ]
check "--json --model: the model's names, units and indexes" python3 - "$WORK/out" <<'PY'
import json, sys
rows = {(r["kind"], r["point"]): r for r in map(json.loads, open(sys.argv[1], encoding="utf-8"))}
v = rows["YC", 1]
assert (v["variable"], v["variable_value"], v["variable_unit"]) == ("output.L1-N.voltage", 466, "V"), v
assert "variable" not in rows["YC", 2], rows["YC", 2]
m = rows["YC", 3]
assert (m["group"], m["index"], m["variable"]) == ("module", "B0", "experimental.module.output.current"), m
assert (rows["YX", 2]["variable"], rows["YX", 2]["variable_value"]) == ("experimental.module.status", "on")
assert (rows["YX", 1]["alarm"], rows["YX", 1]["active"]) == ("Module fault", False), rows["YX", 1]
PY
printf '{"format": 1,\n "points": [}\n' >"$WORK/bad-model.json"
if [ "$MODE" = win32 ]; then MODEL_ARG="Z:${WORK//\//\\}\\bad-model.json"; else MODEL_ARG=$WORK/bad-model.json; fi
run_host --json --model "$MODEL_ARG" >"$WORK/out" 2>"$WORK/err"
rc=$?
check "--json with a bad model: exit 1 before InitDrv, naming the file and line" \
    bash -c "[ $rc -eq 1 ] && [ ! -s '$WORK/out' ] && ! grep -q InitDrv '$WORK/err' && grep -q 'bad-model.json:2: not valid JSON' '$WORK/err'"

# An equipment without points is named; the others are still polled.
run_host --equip 1 --equip 7 >"$WORK/out" 2>"$WORK/err"
rc=$?
check "an equipment without points beside one with: exit 0" [ "$rc" -eq 0 ]
check "the equipment without points is named" err_has "warning: equipment 7 has no points in UPS_ZORWEX_UPS_ANALOG_OPT or UPS_ZORWEX_UPS_DIGIT_OPT"
run_host --equip 7 >"$WORK/out" 2>"$WORK/err"
rc=$?
check "nothing to poll: exit 1" [ "$rc" -eq 1 ]
check "nothing to poll is said" err_has "no points to poll"

# Points that can never read a value: no "#" point in their group, digital
# points without an analog group, an equipment without an equip row.
{
    echo "INSERT INTO equip VALUES ('1','3','UPS3','01','ZORWEX.DLL',0,'','','','','','$PORT',9600,'N',8,1,100,'','','');"
    echo "INSERT INTO UPS_ZORWEX_UPS_ANALOG_OPT (AssistNo,YcNo,YcName,Command,CmdParam) VALUES (3,1,'电池电压','01','8_0_8'), (8,1,'电池电压','01#','8_0_8');"
    echo "INSERT INTO UPS_ZORWEX_UPS_DIGIT_OPT (AssistNo,YxNo,YxName,Command,CmdParam,Status0,Status1) VALUES (3,1,'开关','05','9_0_1','断开','闭合');"
} | db
run_host --equip 3 --equip 8 >"$WORK/out" 2>"$WORK/err"
rc=$?
check "no read with status 1: exit 1" [ "$rc" -eq 1 ]
check "no read with status 1 is said" err_has "no read gave a value (status 1)"
check "a group without '#' is named" err_has "equipment 3: no analog point of command 01 carries '#'"
check "digital points without an analog group are named" err_has "equipment 3: the digital points of command 05 have no analog points"
check "an equipment without an equip row is named" err_has "warning: equipment 8 has no row in the equip table"

# A cached point polled before its exchange gets no value: exit 3.
echo "UPDATE UPS_ZORWEX_UPS_ANALOG_OPT SET YcNo = 9 WHERE YcNo = 1 AND AssistNo = 1;" | db
run_host --equip 1 >"$WORK/out" 2>"$WORK/err"
rc=$?
check "some reads without value: exit 3" [ "$rc" -eq 3 ]
check "the point without value is shown as such" has "cycle 1 equip 1 YC 2 电池电压 = - status 0"

# A second equipment on a port that does not exist: InitDrv fails, exit 3.
echo "UPDATE UPS_ZORWEX_UPS_ANALOG_OPT SET YcNo = 1 WHERE YcNo = 9 AND AssistNo = 1;" | db
echo "INSERT INTO equip VALUES ('1','2','UPS2','02','ZORWEX.DLL',0,'','','','','','${PORT}-gone',9600,'N',8,1,100,'','','');" | db
run_host --equip 1 >"$WORK/out" 2>"$WORK/err"
rc=$?
check "InitDrv failure: exit 3" [ "$rc" -eq 3 ]
check "InitDrv message shown as UTF-8" has "InitDrv message 1: 端口:${PORT}-gone初始化出错！"
check "the driver's system-log line of the port is shown on stderr" err_has "ZORWEX: port ${PORT}-gone"

# Usage errors: stderr, exit 2, nothing on stdout.
usage_case() { # message, arguments...
    local message=$1
    shift
    run_host "$@" >"$WORK/out" 2>"$WORK/err"
    local rc=$?
    check "$* : exit 2" [ "$rc" -eq 2 ]
    check "$* : says $message" err_has "$message"
    check "$* : nothing on stdout" [ ! -s "$WORK/out" ]
}
usage_case '--cycles needs a number of cycles (0 until stopped), not "x"' --cycles x
usage_case '--equip needs an equipment number (0 or more), not "-1"' --equip -1
usage_case '--capacity needs a number from 0 to 255, not "256"' --capacity 256
usage_case '--dsn needs a data source name without' --dsn 'A;DRIVER=x'
usage_case 'unknown option --bogus' --bogus
usage_case 'missing value after --library' --library

run_host --library "$WORK/no-such-driver" >"$WORK/out" 2>"$WORK/err"
check "a missing driver: exit 1" [ $? -eq 1 ]
check "a missing driver is named" err_has "the driver is not there (looked for $WORK/no-such-driver)"

# A project folder that is not there (an ASCII name: what Wine does to
# other names depends on the locales installed here).
if [ "$MODE" = win32 ]; then missing="Z:${WORK//\//\\}\\no-such-site"; else missing="$WORK/no-such-site"; fi
run_host --project-path "$missing" --equip 1 >"$WORK/out" 2>"$WORK/err"
check "a missing project folder: exit 1" [ $? -eq 1 ]
check "a missing project folder is named" err_has "cannot find the project folder \"$missing\""
check "a missing project folder: the driver is not started" [ ! -s "$WORK/out" ]

run_host --help >"$WORK/out" 2>"$WORK/err"
check "--help: exit 0" [ $? -eq 0 ]
check "--help: usage on stdout" has "usage: zorwex-host"
check "--help: nothing on stderr" [ ! -s "$WORK/err" ]
run_host --version >"$WORK/out" 2>"$WORK/err"
check "--version: exit 0" [ $? -eq 0 ]
check "--version: the program's and the driver's version" \
    bash -c "grep -Eq '^zorwex-host \(ZORWEX\) [0-9]+\.[0-9]+\.[0-9]+$' '$WORK/out' && grep -Eq '^driver .*: [0-9]+\.[0-9]+\.[0-9]+$' '$WORK/out'"

if [ "$MODE" = linux ]; then
    # --cycles 0 polls until stopped, and a stop still ends with FreeDrv.
    "$HOST" --equip 1 --cycles 0 --interval 20 >"$WORK/out" 2>"$WORK/err" &
    pid=$!
    for _ in $(seq 500); do grep -q '^cycle 2 ' "$WORK/out" 2>/dev/null && break; sleep 0.02; done
    kill -TERM "$pid"
    wait "$pid"
    check "stopped while polling until stopped: exit 0, though InitDrv failed" [ $? -eq 0 ]
    check "stopped: FreeDrv still called" has "FreeDrv result 0"

    # A wrong bus address: every read's line is in the file at once, and the
    # end names the address that never answered.
    echo "INSERT INTO equip VALUES ('1','4','UPS4','09','ZORWEX.DLL',0,'','','','','','$PORT',9600,'N',8,1,100,'','','');" | db
    echo "INSERT INTO UPS_ZORWEX_UPS_ANALOG_OPT (AssistNo,YcNo,YcName,Command,CmdParam) VALUES (4,1,'输出电压','01#','6_0_16'), (4,2,'电池电压','01','8_0_8');" | db
    printf '[EXCHANGE]\nReplyTimeout=300\n' >"$WORK/fast.ini"
    MODULE_INI=$WORK/fast.ini "$HOST" --equip 4 --cycles 2 >"$WORK/out" 2>"$WORK/err" &
    pid=$!
    for _ in $(seq 500); do grep -q '^cycle 1 equip 4 YC 1 ' "$WORK/out" 2>/dev/null && break; sleep 0.02; done
    check "a read's line is in the file before the run ends" \
        bash -c "grep -q '^cycle 1 equip 4 YC 1 .* status 2' '$WORK/out' && kill -0 $pid"
    wait "$pid"
    check "a silent address: exit 1" [ $? -eq 1 ]
    check "the silent equipment and its address are named" \
        err_has "equipment 4 (address 09 on port $PORT) never answered"
fi

echo "DROP TABLE UPS_ZORWEX_ANALOG_OPT;" | db
run_host --equip 1 >"$WORK/out" 2>"$WORK/err"
check "a missing template table is named" err_has "warning: the template table UPS_ZORWEX_ANALOG_OPT is missing"

echo "DROP TABLE UPS_ZORWEX_UPS_DIGIT_OPT;" | db
run_host >"$WORK/out" 2>"$WORK/err"
rc=$?
check "missing point table: exit 1" [ "$rc" -eq 1 ]
check "missing point table named" err_has "UPS_ZORWEX_UPS_DIGIT_OPT"

[ "$failures" -eq 0 ] || { echo "--- last output:"; cat "$WORK/out" "$WORK/err"; exit 1; }
echo "all host checks passed"
