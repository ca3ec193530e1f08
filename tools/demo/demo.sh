#!/usr/bin/env bash
# The main job: two simulated UPS on one serial line, polled through the
# driver, with the host's configuration in an embedded SQLite database or in
# a private MariaDB or PostgreSQL server started for the run.
# Usage: tools/demo/demo.sh [--win32] [--db sqlite|mariadb|postgresql]
# (normally through ./run demo, which installs and builds first).
# ZORWEX_LINUX_BUILD and ZORWEX_WIN32_BUILD name other build folders.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
MODE=linux
EXE=""
DB=sqlite

step() { printf '==> %s\n' "$*"; }
die() { printf 'demo: %s\n' "$*" >&2; exit 1; }

while [ $# -gt 0 ]; do
    case "$1" in
    --win32)
        MODE=win32
        EXE=.exe
        ;;
    --db)
        [ $# -ge 2 ] || die "--db needs sqlite, mariadb or postgresql"
        DB=$2
        shift
        ;;
    *) die "unknown option $1 (usage: demo.sh [--win32] [--db sqlite|mariadb|postgresql])" ;;
    esac
    shift
done
case "$DB" in sqlite | mariadb | postgresql) ;; *) die "--db $DB: use sqlite, mariadb or postgresql" ;; esac

LIN=${ZORWEX_LINUX_BUILD:-$ROOT/build/linux}
WIN=${ZORWEX_WIN32_BUILD:-$ROOT/build/win32}
SIM=$LIN/tools/upssim/zorwex-upssim
[ -x "$SIM" ] || die "the simulator is not built ($SIM); run ./run build"

SCRATCH=$(mktemp -d /tmp/zorwex-demo.XXXXXX)
SIM_PID=""
DB_DIR=""
cleanup() {
    if [ -n "$SIM_PID" ]; then
        kill "$SIM_PID" 2>/dev/null || true
        wait "$SIM_PID" 2>/dev/null || true
    fi
    if [ "$MODE" = win32 ]; then
        bash "$ROOT/cmake/wine-slot.sh" --end "${WINEPREFIX:-}"
    fi
    [ -z "$DB_DIR" ] || bash "$ROOT/tools/dbserver/dbserver.sh" stop "$DB_DIR" || true
    [ -n "${ZORWEX_DEMO_KEEP:-}" ] || rm -rf "$SCRATCH"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Runs a tool of the chosen build: natively, or the .exe under Wine.
tool() {
    local name=$1
    shift
    if [ "$MODE" = win32 ]; then
        LC_ALL=zh_CN.UTF-8 wine "$WIN/$name" "$@"
    else
        "$LIN/$name" "$@"
    fi
}

# The configuration script in UTF-8: the schema of the chosen database, the
# example templates, and two UPS on one line: addresses 01 and 02 on COM1.
config_script() {
    local suffix=""
    [ "$DB" = sqlite ] || suffix=.$DB
    cat "$ROOT/tests/fixtures/equip_schema$suffix.sql" "$ROOT/tests/fixtures/points_schema$suffix.sql" \
        "$ROOT/tests/fixtures/templates.sql"
    for n in 1 2; do
        printf "INSERT INTO equip VALUES ('演示站','%d','%d号UPS','0%d','ZORWEX.DLL',1000,'','','','','','COM1',9600,'F',8,1,100,'','','');\n" "$n" "$n" "$n"
    done
}

# The credential line of Module.ini: empty for a server, so that the data
# source's own user is taken instead of the build's default.
CREDENTIAL_LINE=""
if [ "$DB" = sqlite ]; then
    step "configuration: a SQLite \"MODULE MDB\" data source in $SCRATCH"
    if [ "$MODE" = win32 ]; then
        ODBC_DRIVER=/usr/lib/i386-linux-gnu/odbc/libsqlite3odbc.so
    else
        ODBC_DRIVER=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so
    fi
    printf '[SQLite3]\nDriver=%s\n' "$ODBC_DRIVER" >"$SCRATCH/odbcinst.ini"
    printf '[MODULE MDB]\nDriver=SQLite3\nDatabase=%s\n' "$SCRATCH/module.db" >"$SCRATCH/odbc.ini"
    export ODBCSYSINI=$SCRATCH ODBCINI=$SCRATCH/odbc.ini
    config_script | iconv -f UTF-8 -t GBK | sqlite3 "$SCRATCH/module.db"
else
    DB_DIR=$(mktemp -d /tmp/zorwex-db.XXXXXX)
    step "configuration: a private $DB server in $DB_DIR, data source \"MODULE MDB\" on its socket"
    bash "$ROOT/tools/dbserver/dbserver.sh" start "$DB" "$DB_DIR" $$
    # shellcheck disable=SC1091
    . "$DB_DIR/server.env"
    export ODBCINI
    if [ "$MODE" = win32 ]; then
        [ -s "$ZORWEX_DB_ODBCSYSINI_I386/odbcinst.ini" ] ||
            die "no 32-bit ODBC driver for $DB is installed (the Windows build needs one)"
        export ODBCSYSINI=$ZORWEX_DB_ODBCSYSINI_I386
    else
        export ODBCSYSINI=$ZORWEX_DB_ODBCSYSINI
    fi
    sed 's/^PWD=.*/PWD=.../; s/^Password=.*/Password=.../' "$ODBCINI" | sed 's/^/    /'
    # The script goes in as UTF-8; the server stores it in its own character set.
    if [ "$DB" = mariadb ]; then
        printf '[client]\nuser=%s\npassword=%s\nsocket=%s\n' "$ZORWEX_DB_USER" \
            "$ZORWEX_DB_PASSWORD" "$ZORWEX_DB_SOCKET" >"$DB_DIR/client.cnf"
        config_script | mariadb --defaults-file="$DB_DIR/client.cnf" \
            --default-character-set=utf8mb4 "$ZORWEX_DB_NAME"
    else
        config_script | PGPASSWORD=$ZORWEX_DB_PASSWORD PGCLIENTENCODING=UTF8 PGOPTIONS='-c client_min_messages=warning' \
            psql -X -q -v ON_ERROR_STOP=1 -h "$ZORWEX_DB_SOCKET" -U "$ZORWEX_DB_USER" \
            -d "$ZORWEX_DB_NAME" >/dev/null
    fi
    CREDENTIAL_LINE="Credential="
fi
echo "    equip: 1 (address 01) and 2 (address 02), both on COM1, 9600 8N1"

if [ "$MODE" = win32 ]; then
    step "wine: a private prefix"
    export WINEPREFIX=$SCRATCH/wineprefix WINEARCH=win32 WINEDEBUG=-all
    LC_ALL=zh_CN.UTF-8 wineboot -i >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
fi

step "point tables: 4 power modules from 00, 2 PDUs from B0, for each UPS"
for n in 1 2; do
    tool zorwex-points$EXE --equip "$n" --modules 4 --module-addr 00 --pdus 2 --pdu-addr B0 |
        sed 's/^/    /'
done

step "simulator: two UPS (devices 01 and 02) behind one pseudo-terminal"
mkfifo "$SCRATCH/sim.out"
"$SIM" --link "$SCRATCH/ttyUPS" --profile "$ROOT/tests/fixtures/demo_ups.profile" \
    --log "$SCRATCH/upssim.log" --reply-delay 5 >"$SCRATCH/sim.out" 2>/dev/null &
SIM_PID=$!
read -r -t 10 ready <"$SCRATCH/sim.out" || die "the simulator did not report readiness"
echo "    $ready"

mkdir -p "$SCRATCH/BINR"
if [ "$MODE" = win32 ]; then
    # Wine finds Module.ini in the Windows directory and COM1 in its registry.
    printf '[LOGFILE]\r\nHadLog=1\r\nHexLog=1\r\n[ZORWEX DATABASE]\r\n%s\r\n' "$CREDENTIAL_LINE" \
        >"$WINEPREFIX/drive_c/windows/Module.ini"
    wine reg add 'HKLM\Software\Wine\Ports' /v COM1 /t REG_SZ /d "$SCRATCH/ttyUPS" /f >/dev/null 2>&1
    wineserver -k >/dev/null 2>&1 || true # the port mapping is read when Wine starts
    wineserver -w >/dev/null 2>&1 || true
    # A wineserver started by a tool would keep the tool's output open and
    # print its state there when stopped; start it quietly first.
    wineserver -p5 >/dev/null 2>&1 </dev/null || true
    LIBRARY="Z:$WIN/ZORWEX.dll"
    PROJECT="Z:${SCRATCH//\//\\}"
else
    printf '[LOGFILE]\nHadLog=1\nHexLog=1\n[ZORWEX PORTS]\nCOM1=%s\n[ZORWEX DATABASE]\n%s\n' "$SCRATCH/ttyUPS" \
        "$CREDENTIAL_LINE" >"$SCRATCH/Module.ini"
    export MODULE_INI=$SCRATCH/Module.ini
    LIBRARY=$LIN/ZORWEX.so
    PROJECT=$SCRATCH
fi

step "scan: what answers on COM1 (zorwex-scan, device addresses 00-03)"
tool zorwex-scan$EXE --port COM1 --devices 00-03 | sed 's/^/    /'

step "host: InitDrv, then every point of both UPS, three cycles ($MODE build, $DB)"
rc=0
tool zorwex-host$EXE --library "$LIBRARY" \
    --project-path "$PROJECT" --equip 1 --equip 2 --cycles 3 || rc=$?

step "trace log (last lines of $SCRATCH/BINR/DebugComNN.log)"
tail -n 8 "$SCRATCH/BINR/DebugComNN.log" 2>/dev/null | iconv -f GBK -t UTF-8 | sed 's/^/    /' ||
    echo "    (no trace written)"

step "the trace decoded (zorwex-trace decode: last exchanges and the summary)"
if "$LIN/zorwex-trace" decode "$SCRATCH/BINR/DebugComNN.log" >"$SCRATCH/decoded.txt"; then
    tail -n 9 "$SCRATCH/decoded.txt" | sed 's/^/    /'
else
    echo "    (zorwex-trace could not decode the trace; see the messages above)"
fi

case $rc in
0) step "demo: every point read returned status 1" ;;
*) step "demo: FAILED (host exit status $rc)"; exit 1 ;;
esac
