#!/usr/bin/env bash
# End-to-end run of zorwex-host: a SQLite "MODULE MDB" with equip and point
# rows, the UPS simulator on the line, the real driver library. Checks the
# printed points and the exit status for success, a failed InitDrv, a read
# without value, bad usage and missing point tables.
#   host_test.sh HOST_EXE linux|win32 SIMULATOR SOURCE_DIR
set -u
HOST=$1 MODE=$2 SIM=$3 SRC=$4
[ -x "$SIM" ] || { echo "SKIP: no simulator at $SIM (build the Linux tree first)"; exit 77; }

WORK=$(mktemp -d /tmp/zorwex-host-test.XXXXXX)
SIM_PID=""
cleanup() {
    [ -n "$SIM_PID" ] && kill "$SIM_PID" 2>/dev/null && wait "$SIM_PID" 2>/dev/null
    rm -rf "$WORK"
}
trap cleanup EXIT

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

failures=0
check() { # description, condition...
    local what=$1
    shift
    if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
}
has() { grep -qF -- "$1" "$WORK/out"; }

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

run_host --cycles 2 --capacity 2 >"$WORK/out"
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

# A cached point polled before its exchange gets no value: exit 3.
echo "UPDATE UPS_ZORWEX_UPS_ANALOG_OPT SET YcNo = 9 WHERE YcNo = 1;" | db
run_host --equip 1 >"$WORK/out"
rc=$?
check "a read without value: exit 3" [ "$rc" -eq 3 ]
check "the point without value is shown as such" has "cycle 1 equip 1 YC 2 电池电压 = - status 0"

# A second equipment on a port that does not exist: InitDrv fails, exit 2.
echo "INSERT INTO equip VALUES ('1','2','UPS2','02','ZORWEX.DLL',0,'','','','','','${PORT}-gone',9600,'N',8,1,100,'','','');" | db
run_host --equip 1 >"$WORK/out"
rc=$?
check "InitDrv failure: exit 2" [ "$rc" -eq 2 ]
check "InitDrv message shown as UTF-8" has "InitDrv message 1: 端口:${PORT}-gone初始化出错！"

run_host --cycles x >"$WORK/out" 2>&1
check "bad option value: exit 1" [ $? -eq 1 ]

echo "DROP TABLE UPS_ZORWEX_UPS_DIGIT_OPT;" | db
run_host >"$WORK/out" 2>&1
rc=$?
check "missing point table: exit 4" [ "$rc" -eq 4 ]
check "missing point table named" has "UPS_ZORWEX_UPS_DIGIT_OPT"

[ "$failures" -eq 0 ] || { echo "--- last output:"; cat "$WORK/out"; exit 1; }
echo "all host checks passed"
