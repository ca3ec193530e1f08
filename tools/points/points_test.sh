#!/usr/bin/env bash
# zorwex-points end to end on SQLite data sources made from the fixtures: a
# run that writes, a run that fails inside the transaction, and every check
# of the command line and of the data source with its message, exit status
# and untouched tables.
# Arguments: work dir, SQLite ODBC driver, GBK fixture dir, emulator (may be
# empty), the command, the UTF-8 fixture dir.
set -u
work=$1 driver=$2 fixtures=$3 emulator=$4 cmd=$5 sources=$6
rm -rf "$work" && mkdir -p "$work" || exit 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
die() { echo "FAIL: $*"; exit 1; }

equip_row() { # number, driver
    printf "INSERT INTO equip VALUES ('1','%s','UPS','01','%s',0,'','','','','','COM1',9600,'F',8,1,100,'','','');\n" "$1" "$2"
}
# Data sources: MODULE MDB as commissioning leaves it; the others each
# lack something.
make_db() { # name, then SQL on stdin
    { cat "$sources/equip_schema.sql"; equip_row 4 ZORWEX.DLL; equip_row 5 OTHER.DLL; cat; } |
        sqlite3 "$work/$1.db" || die "cannot build $1.db"
}
cat "$fixtures/points_schema.gbk.sql" "$fixtures/templates.gbk.sql" | make_db main
cat "$fixtures/points_schema.gbk.sql" | make_db empty
cat "$fixtures/points_schema.gbk.sql" "$sources/templates.sql" | make_db utf8
{
    cat "$fixtures/points_schema.gbk.sql" "$fixtures/templates.gbk.sql"
    # A GBK lead byte followed by a byte no GBK character ends with.
    echo "INSERT INTO UPS_ZORWEX_DIGIT_OPT VALUES (CAST(X'41D5FF' AS TEXT), '01', '31_0_1', '0', '1');"
} | make_db badgbk
{
    cat "$fixtures/points_schema.gbk.sql" "$fixtures/templates.gbk.sql"
    echo "DELETE FROM UPS_ZORWEX_ANALOG_OPT WHERE Command NOT LIKE '02%';"
    echo "DELETE FROM UPS_ZORWEX_DIGIT_OPT WHERE Command NOT LIKE '02%';"
} | make_db modulesonly
echo "CREATE TABLE other (x INTEGER);" | sqlite3 "$work/noequip.db"
cat "$fixtures/points_schema.gbk.sql" "$fixtures/templates.gbk.sql" | sqlite3 "$work/noequip.db"

printf '[SQLite3]\nDriver=%s\n' "$driver" >"$work/odbcinst.ini"
{
    printf '[MODULE MDB]\nDriver=SQLite3\nDatabase=%s\n' "$work/main.db"
    printf '[OTHER DB]\nDriver=SQLite3\nDatabase=%s\n' "$work/main.db"
    for name in empty utf8 badgbk modulesonly noequip loaded; do
        printf '[%s]\nDriver=SQLite3\nDatabase=%s\n' "$name" "$work/$name.db"
    done
} >"$work/odbc.ini"
export ODBCSYSINI=$work ODBCINI=$work/odbc.ini
run() { if [ -n "$emulator" ]; then "$emulator" "$cmd" "$@"; else "$cmd" "$@"; fi; }
tables() { sqlite3 "$work/$1.db" "SELECT * FROM UPS_ZORWEX_UPS_ANALOG_OPT; SELECT * FROM UPS_ZORWEX_UPS_DIGIT_OPT" 2>&1; }
count() { sqlite3 "$work/main.db" "SELECT COUNT(*) FROM $1 WHERE AssistNo = $2"; }

# A successful run: the rows and their commands.
out=$(run --equip 4 --modules 2 --module-addr FE --pdus 1 2>&1) || fail "first run: $out"
echo "$out"
echo "$out" | grep -q "analog module: 10 rows" || fail "module rows"
echo "$out" | grep -q "digital PDU: 4 rows" || fail "PDU rows"
[ "$(count UPS_ZORWEX_UPS_ANALOG_OPT 4)" = 36 ] || fail "analog row count"
[ "$(sqlite3 "$work/main.db" "SELECT Command FROM UPS_ZORWEX_UPS_ANALOG_OPT WHERE AssistNo = 4 AND YcNo = 27")" = "02_FF#" ] \
    || fail "second module command"
[ "$(sqlite3 "$work/main.db" "SELECT Command FROM UPS_ZORWEX_UPS_ANALOG_OPT WHERE AssistNo = 4 AND YcNo = 32")" = "05_B0#" ] \
    || fail "PDU command"
out=$(run --equip=4 --modules=1 --module-addr=0a 2>&1) || fail "--name=value and a lower-case address: $out"
[ "$(sqlite3 "$work/main.db" "SELECT Command FROM UPS_ZORWEX_UPS_ANALOG_OPT WHERE AssistNo = 4 AND Command LIKE '02%#'")" = "02_0A#" ] \
    || fail "lower-case address not taken as upper case"

# A row refused inside the transaction leaves both tables as they were.
before=$(tables main)
sqlite3 "$work/main.db" "CREATE TRIGGER refuse BEFORE INSERT ON UPS_ZORWEX_UPS_DIGIT_OPT WHEN NEW.YxNo = 12 BEGIN SELECT RAISE(ABORT, 'refused by test'); END" || exit 1
if out=$(run --dsn "OTHER DB" --equip 4 --modules 3 2>&1); then fail "a refused row reported success: $out"; fi
echo "$out" | grep -q "refused by test" || fail "error text missing: $out"
[ "$before" = "$(tables main)" ] || fail "tables changed by a failed run"
sqlite3 "$work/main.db" "DROP TRIGGER refuse" || exit 1

# Each check: expected status, data source, message, then the arguments.
# Nothing may be written, and the message goes to stderr.
cases=(
    "2|main|needs two hexadecimal digits (00 to FF), not \"ZZ\"|--equip 4 --module-addr ZZ"
    "2|main|needs two hexadecimal digits (00 to FF), not \"123\"|--equip 4 --module-addr 123"
    "2|main|--pdu-addr needs two hexadecimal digits (00 to FF), not \"B\"|--equip 4 --pdu-addr B"
    "2|main|--modules needs a count from 0 to 256, not \"-1\"|--equip 4 --modules -1"
    "2|main|--modules needs a count from 0 to 256, not \"2a\"|--equip 4 --modules 2a"
    "2|main|--pdus needs a count from 0 to 256, not \"257\"|--equip 4 --pdus 257"
    "2|main|3 modules from address FE (--modules 3, --module-addr FE) would run past FF; from FE at most 2 fit|--equip 4 --modules 3 --module-addr FE"
    "2|main|2 PDUs from address FF (--pdus 2, --pdu-addr FF) would run past FF; from FF at most 1 fit|--equip 4 --pdus 2 --pdu-addr ff"
    "2|main|--equip needs an equipment number (0 or more), not \"x\"|--equip x"
    "2|main|--equip needs an equipment number (0 or more), not \"-4\"|--equip -4"
    "2|main|--equip N is required|--modules 2"
    "2|main|missing value after --equip|--equip"
    "2|main|unknown option --bogus|--equip 4 --bogus 1"
    "2|main|--dsn needs a data source name without ';', '{' or '}', not \"X;DRIVER=y\"|--dsn X;DRIVER=y --equip 4"
    "1|main|equipment 99 is not in the equip table of data source \"MODULE MDB\" (no row whose equip_no is 99); add its row first|--equip 99"
    "1|noequip|the equip table of data source \"noequip\" cannot be read|--dsn noequip --equip 4"
    "1|empty|the template table UPS_ZORWEX_ANALOG_OPT is empty: nothing to copy|--dsn empty --equip 4"
    "1|utf8|the template texts are UTF-8, not GBK (UPS_ZORWEX_ANALOG_OPT row 1, YcName \"输入电压A\"); load the template script through iconv -f UTF-8 -t GBK|--dsn utf8 --equip 4"
    "1|badgbk|UPS_ZORWEX_DIGIT_OPT row 19, YxName: the text is not GBK (bytes D5 FF at byte 1|--dsn badgbk --equip 4"
    "1|modulesonly|nothing to write: with 0 module(s) and 0 PDU(s) no template row is copied|--dsn modulesonly --equip 4 --modules 0 --pdus 0"
    "1|main|cannot open the data source \"NO SUCH DSN\"|--dsn NO_SUCH_DSN --equip 4"
    "2|main|--load runs a script only: it takes no --equip|--load x.sql --equip 4"
)
for c in "${cases[@]}"; do
    IFS='|' read -r want db message args <<<"$c"
    # Arguments are split on blanks; "_" stands for a blank inside one.
    read -r -a argv <<<"$args"
    argv=("${argv[@]//_/ }")
    before=$(tables "$db")
    run "${argv[@]}" >"$work/stdout" 2>"$work/stderr"
    rc=$?
    tr -d '\r' <"$work/stderr" >"$work/stderr.txt"
    [ "$rc" = "$want" ] || fail "$args: exit $rc, expected $want"
    grep -qF -- "$message" "$work/stderr.txt" || fail "$args: message missing; stderr was: $(cat "$work/stderr.txt")"
    [ ! -s "$work/stdout" ] || fail "$args: wrote to stdout: $(cat "$work/stdout")"
    [ "$before" = "$(tables "$db")" ] || fail "$args: the point tables changed"
done
[ "$(count UPS_ZORWEX_UPS_ANALOG_OPT 99)" = 0 ] || fail "rows written for an equipment without an equip row"

# --load: the shipped UTF-8 scripts go into a data source as GBK, byte for
# byte what iconv makes of them; a failing statement or a file that is not
# UTF-8 loads nothing.
native() { if [ -n "$emulator" ]; then echo "Z:${1//\//\\}"; else echo "$1"; fi; }
dump() { sqlite3 "$work/$1.db" "SELECT hex(YcName), Command, CmdParam FROM UPS_ZORWEX_ANALOG_OPT; SELECT hex(YxName), hex(Status0), hex(Status1) FROM UPS_ZORWEX_DIGIT_OPT" 2>&1; }
for f in equip_schema.sql points_schema.sql templates.sql; do
    out=$(run --dsn loaded --load "$(native "$sources/$f")" 2>&1) || fail "--load $f: $out"
done
echo "$out" | grep -q 'statement(s) run in data source "loaded", texts as GBK' || fail "--load report: $out"
[ -n "$(dump loaded)" ] && [ "$(dump loaded)" = "$(dump main)" ] || fail "--load: the templates differ from the GBK fixture's"
before=$(dump loaded)
printf "DELETE FROM UPS_ZORWEX_ANALOG_OPT;\n-- a comment; with a semicolon\nINSERT INTO no_such_table VALUES (1);\n" >"$work/failing.sql"
if out=$(run --dsn loaded --load "$(native "$work/failing.sql")" 2>&1); then fail "--load of a failing script succeeded: $out"; fi
echo "$out" | grep -q "failing.sql line 3 (statement 2 of 2) failed" || fail "--load failure names no line: $out"
[ "$before" = "$(dump loaded)" ] || fail "--load: a failing script changed the tables"
printf "INSERT INTO UPS_ZORWEX_ANALOG_OPT (YcName) VALUES ('\xd6\xd0');\n" >"$work/gbk.sql"
if out=$(run --dsn loaded --load "$(native "$work/gbk.sql")" 2>&1); then fail "--load of a GBK file succeeded: $out"; fi
echo "$out" | grep -q "gbk.sql line 1: a character that is not UTF-8" || fail "--load of GBK text: $out"
[ "$before" = "$(dump loaded)" ] || fail "--load: a refused file changed the tables"

# A script's own transaction control would end the one transaction that
# --load runs it in, and ATTACH, DETACH and PRAGMA reach past the data
# source's tables: each is refused before anything runs, naming its line
# and statement. The DELETE before it must not stay done.
for stmt in "COMMIT" "end transaction" "ROLLBACK" "BEGIN IMMEDIATE" "SAVEPOINT a" "RELEASE a" \
    "START TRANSACTION" "ATTACH DATABASE ':memory:' AS other" "DETACH other" "PRAGMA foreign_keys = ON"; do
    printf "DELETE FROM UPS_ZORWEX_ANALOG_OPT;\n  %s;\nINSERT INTO no_such_table VALUES (1);\n" "$stmt" >"$work/control.sql"
    if out=$(run --dsn loaded --load "$(native "$work/control.sql")" 2>&1); then fail "--load ran \"$stmt\": $out"; fi
    echo "$out" | tr -d '\r' | grep -qF "control.sql line 2 (statement 2 of 3, \"$stmt\")" || fail "--load of \"$stmt\": $out"
    echo "$out" | grep -q "remove it; nothing was loaded" || fail "--load of \"$stmt\": $out"
    [ "$before" = "$(dump loaded)" ] || fail "--load: \"$stmt\" left the tables changed"
done
# What is no script file: a device, a FIFO, a folder, a missing file, and
# a file past the size bound; each ends at once with its message.
mkfifo "$work/fifo.sql"
truncate -s $((16 * 1024 * 1024 + 1)) "$work/huge.sql"
for c in "/dev/zero|is not a regular file" "$work/fifo.sql|is not a regular file" \
    "$work|is not a regular file|cannot open the script" "$work/missing.sql|cannot open the script" \
    "$work/huge.sql|is larger than 16 MB (16777217 bytes), the most --load reads"; do
    IFS='|' read -r path message other <<<"$c"
    if out=$(timeout 60 bash -c "$(declare -f run); emulator='$emulator' cmd='$cmd'; run --dsn loaded --load '$(native "$path")'" 2>&1); then
        fail "--load $path succeeded: $out"
    fi
    echo "$out" | grep -qF -- "$message" || { [ -n "$other" ] && echo "$out" | grep -qF -- "$other"; } ||
        fail "--load $path: $out"
    echo "$out" | grep -q "nothing was loaded" || fail "--load $path: $out"
done
[ "$before" = "$(dump loaded)" ] || fail "--load: a refused file changed the tables"
rm -f "$work/fifo.sql" "$work/huge.sql"

# An equip row of another driver is written, with a warning.
out=$(run --equip 5 2>&1) || fail "equipment of another driver: $out"
echo "$out" | grep -qF 'warning: the equip row of equipment 5 names the driver "OTHER.DLL"' ||
    fail "no warning for another driver's row: $out"

# The conventions every tool keeps.
out=$(run --help 2>"$work/stderr") || fail "--help: exit $?"
echo "$out" | grep -q '^usage: zorwex-points' || fail "--help: no usage on stdout"
# (Under Wine the emulator's shell may warn about the locale.)
[ -z "$(grep -v setlocale "$work/stderr")" ] || fail "--help wrote to stderr"
out=$(run --version 2>&1) || fail "--version: exit $?"
echo "$out" | tr -d '\r' | grep -Eqx 'zorwex-points \(ZORWEX\) [0-9]+\.[0-9]+\.[0-9]+' ||
    fail "--version: $out"

[ "$failures" -eq 0 ] || exit 1
echo PASS
