#!/usr/bin/env bash
# zorwex-points end to end: a SQLite data source made from the fixtures, one
# run that writes, one that fails and must leave the tables as they were.
# Arguments: work dir, SQLite ODBC driver, GBK fixture dir, emulator (may be
# empty), the command.
set -u
work=$1 driver=$2 fixtures=$3 emulator=$4 cmd=$5
rm -rf "$work" && mkdir -p "$work" || exit 1
db=$work/points.db
cat "$fixtures/points_schema.gbk.sql" "$fixtures/templates.gbk.sql" | sqlite3 "$db" || exit 1
printf '[SQLite3]\nDriver=%s\n' "$driver" >"$work/odbcinst.ini"
printf '[MODULE MDB]\nDriver=SQLite3\nDatabase=%s\n[OTHER DB]\nDriver=SQLite3\nDatabase=%s\n' \
  "$db" "$db" >"$work/odbc.ini"
export ODBCSYSINI=$work ODBCINI=$work/odbc.ini
run() { if [ -n "$emulator" ]; then "$emulator" "$cmd" "$@"; else "$cmd" "$@"; fi; }
fail() { echo "FAIL: $*"; exit 1; }

out=$(run --equip 4 --modules 2 --module-addr FF --pdus 1 2>&1) || fail "first run: $out"
echo "$out"
echo "$out" | grep -q "analog module: 10 rows" || fail "module rows"
echo "$out" | grep -q "digital PDU: 4 rows" || fail "PDU rows"
[ "$(sqlite3 "$db" "SELECT COUNT(*) FROM UPS_ZORWEX_UPS_ANALOG_OPT WHERE AssistNo = 4")" = 36 ] \
  || fail "analog row count"
[ "$(sqlite3 "$db" "SELECT Command FROM UPS_ZORWEX_UPS_ANALOG_OPT WHERE AssistNo = 4 AND YcNo = 27")" = "02_00#" ] \
  || fail "second module command"
[ "$(sqlite3 "$db" "SELECT Command FROM UPS_ZORWEX_UPS_ANALOG_OPT WHERE AssistNo = 4 AND YcNo = 32")" = "05_B0#" ] \
  || fail "PDU command"

before=$(sqlite3 "$db" "SELECT * FROM UPS_ZORWEX_UPS_ANALOG_OPT; SELECT * FROM UPS_ZORWEX_UPS_DIGIT_OPT")
sqlite3 "$db" "CREATE TRIGGER refuse BEFORE INSERT ON UPS_ZORWEX_UPS_DIGIT_OPT WHEN NEW.YxNo = 12 BEGIN SELECT RAISE(ABORT, 'refused by test'); END" || exit 1
if out=$(run --dsn "OTHER DB" --equip 4 --modules 3 2>&1); then fail "a refused row reported success: $out"; fi
echo "$out"
echo "$out" | grep -q "refused by test" || fail "error text missing"
after=$(sqlite3 "$db" "SELECT * FROM UPS_ZORWEX_UPS_ANALOG_OPT; SELECT * FROM UPS_ZORWEX_UPS_DIGIT_OPT")
[ "$before" = "$after" ] || fail "tables changed by a failed run"

if out=$(run --equip 4 --modules 2a 2>&1); then fail "2a accepted"; fi
echo "$out" | grep -q "needs an integer" || fail "no usage error: $out"
echo PASS
