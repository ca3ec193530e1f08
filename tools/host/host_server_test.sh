#!/usr/bin/env bash
# zorwex-host against a private PostgreSQL server whose data source carries
# no user: the user and password come from Module.ini's credential setting,
# as on a site where the driver's credential is what opens the database. The
# host stand-in must read its point tables the way the driver reads the equip
# table, and zorwex-points must refuse exactly as its generator would.
# Run through tests/servers/with_server.sh postgresql:
#   host_server_test.sh HOST_EXE POINTS_EXE SIMULATOR SOURCE_DIR
set -u
HOST=$1 POINTS=$2 SIM=$3 SRC=$4
[ -x "$SIM" ] || { echo "SKIP: no simulator at $SIM"; exit 77; }
: "${ZORWEX_DB_KIND:?run through tests/servers/with_server.sh postgresql}"

# shellcheck source=tests/support/checks.sh
. "$SRC/tests/support/checks.sh" host-server


# The server's data source without its user and password.
grep -v -i -e '^Username=' -e '^Password=' -e '^UID=' -e '^PWD=' "$ODBCINI" >"$WORK/odbc.ini"
export ODBCINI=$WORK/odbc.ini
printf '[ZORWEX DATABASE]\nCredential=PWD=%s;UID=%s;\n' "$ZORWEX_DB_PASSWORD" "$ZORWEX_DB_USER" \
    >"$WORK/Module.ini"
export MODULE_INI=$WORK/Module.ini

{
    cat "$SRC/tests/fixtures/equip_schema.postgresql.sql" \
        "$SRC/tests/fixtures/points_schema.postgresql.sql"
    cat <<SQL
INSERT INTO equip VALUES ('1','1','UPS','01','ZORWEX.DLL',0,'','','','','','$WORK/link',9600,'N',8,1,100,'','','');
INSERT INTO UPS_ZORWEX_UPS_ANALOG_OPT (AssistNo,YcNo,YcName,Command,CmdParam) VALUES
  (1,1,'输出电压','01#','6_0_16'), (1,2,'电池电压','01','8_0_8');
INSERT INTO UPS_ZORWEX_UPS_DIGIT_OPT (AssistNo,YxNo,YxName,Command,CmdParam,Status0,Status1) VALUES
  (1,1,'模组运行','01','9_0_1','停止','运行');
SQL
} | PGPASSWORD=$ZORWEX_DB_PASSWORD PGCLIENTENCODING=UTF8 PGOPTIONS='-c client_min_messages=warning' \
    psql -X -q -v ON_ERROR_STOP=1 -h "$ZORWEX_DB_SOCKET" -U "$ZORWEX_DB_USER" \
    -d "$ZORWEX_DB_NAME" >/dev/null || { echo "FAIL: the configuration could not be loaded"; exit 1; }

printf '01 01 * 14 6=3412 8=FE058000\n' >"$WORK/ups.profile"
"$SIM" --link "$WORK/link" --profile "$WORK/ups.profile" >"$WORK/ready" 2>/dev/null </dev/null &
SIM_PID=$!
for _ in $(seq 1000); do grep -q '^READY' "$WORK/ready" 2>/dev/null && break; sleep 0.01; done
grep -q '^READY' "$WORK/ready" || { echo "FAIL: simulator not ready"; exit 1; }

mkdir -p "$WORK/project"
"$HOST" --project-path "$WORK/project" --equip 1 >"$WORK/out" 2>"$WORK/err"
rc=$?
check "the driver loads its equipment with the credential" has "InitDrv result 1, 0 message(s)"
check "the point tables are read with the same credential: every read valid, exit 0" [ "$rc" -eq 0 ]
check "all three points polled" has "summary: 3 read(s), status 1: 3"
check "the equip table is read too (no warning about it)" bash -c "! grep -q 'equip table' '$WORK/err'"
check "the password appears nowhere" \
    bash -c "! grep -qF -- '$ZORWEX_DB_PASSWORD' '$WORK/out' '$WORK/err'"

# The generator connects without the credential, so its checks do too: both
# refuse the same data source, and nothing is written.
"$POINTS" --equip 1 --modules 1 --pdus 0 >"$WORK/out" 2>"$WORK/err"
rc=$?
check "zorwex-points: the data source without a user is refused, exit 1" [ "$rc" -eq 1 ]
check "zorwex-points: the refusal names the data source" err_has 'cannot open the data source "MODULE MDB"'
check "zorwex-points: the password appears nowhere" \
    bash -c "! grep -qF -- '$ZORWEX_DB_PASSWORD' '$WORK/out' '$WORK/err'"

[ "$failures" -eq 0 ] || { echo "--- last output:"; cat "$WORK/out" "$WORK/err"; exit 1; }
echo "all host checks on the server passed"
