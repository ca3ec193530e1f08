# The simulated site that the agent's end-to-end scripts share, sourced after
# checks.sh (which makes WORK) with SRC, SIM and POINTS set: the processes
# they start, free ports, waits that only catch a hang, the data source and
# Module.ini, and a cabinet of 16 power modules 00..0F and 8 PDUs B0..B7 at
# device 01 on the line lineA, whose state the scripts switch.
PIDS=()
cleanup() {
    signal_children TERM "${PIDS[@]}"
    rm -rf "$WORK"
}
trap cleanup EXIT
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
# Waits up to LIMIT tenths of a second (default 300: 30 s) for a command to
# succeed: only to catch a hang.
wait_for() {
    local i limit=300
    if [ "$1" = --limit ]; then limit=$2; shift 2; fi
    for i in $(seq "$limit"); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
    return 1
}

# "MODULE MDB" in WORK/config.db. The cabinet's line waits long enough that a
# loaded machine never makes it miss an answer; a silent line gives up
# quickly.
printf '[SQLite3]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so\n' >"$WORK/odbcinst.ini"
printf '[MODULE MDB]\nDriver=SQLite3\nDatabase=%s/config.db\n' "$WORK" >"$WORK/odbc.ini"
printf '[ZORWEX EXCHANGE]\nFrameEnd=length\nPacing=5\nReplyTimeout=150\nAttempts=1\n[ZORWEX EXCHANGE %s/lineA]\nReplyTimeout=3000\n' "$WORK" >"$WORK/Module.ini"
export ODBCSYSINI=$WORK ODBCINI=$WORK/odbc.ini MODULE_INI=$WORK/Module.ini

{
    grep -E '^01 0[14] ' "$SRC/tests/fixtures/demo_ups.profile"
    for i in $(seq 0 15); do
        printf '01 02 %02X 20 7=9808 9=9808 11=7000 13=6001 15=6801 17=01\n' "$i"
    done
    for i in $(seq 0 7); do
        printf '01 05 B%X 20 7=7B00 9=6200 11=0000 13=2D00 15=0001 17=0B\n' "$i"
    done
} >"$WORK/cabinet.profile"

start_sim() { # link profile: a simulator with its control FIFO at link.ctl
    "$SIM" --link "$1" --profile "$2" --control "$1.ctl" >"$1.ready" 2>/dev/null </dev/null &
    PIDS+=($!)
    wait_for grep -q '^READY' "$1.ready" || { echo "FAIL: simulator on $1 not ready"; exit 1; }
}
sim() { echo "$1" >"$WORK/lineA.ctl"; }
mains() { sim 'set 01 01 * 30=00 31=00'; sim 'set 01 04 * 10=6400 12=2D00'; }
on_battery() { sim 'set 01 01 * 30=25'; sim 'set 01 04 * 10=1400 12=0800'; }
battery_low() { sim 'set 01 01 * 31=01'; }

# The example templates and the equip rows given (SQL, UTF-8) in config.db.
site_db() {
    {
        cat "$SRC/tests/fixtures/equip_schema.sql" "$SRC/tests/fixtures/points_schema.sql" \
            "$SRC/tests/fixtures/templates.sql"
        printf '%s\n' "$1"
    } | iconv -f UTF-8 -t GBK | sqlite3 "$WORK/config.db"
}
# Equipment 1 on lineA, the cabinet, with its point tables.
cabinet_equipment() {
    site_db "INSERT INTO equip VALUES ('1','1','1号 UPS','01','ZORWEX.DLL',0,'','','','','','$WORK/lineA',9600,'N',8,1,100,'','','');"
    "$POINTS" --equip 1 --modules 16 --module-addr 00 --pdus 8 --pdu-addr B0 >/dev/null
}

# The agent that a script started last (AGENT_PID, its URL): its stop, and
# whether the cabinet in /api/v1/ups meets a Python condition on u.
AGENT_PID=""
URL=""
stop_agent() {
    kill -TERM "$AGENT_PID" 2>/dev/null
    wait "$AGENT_PID" 2>/dev/null
}
ups_is() {
    curl -sfk "$URL/api/v1/ups" | python3 -c "
import json, sys
u = {x['ups']: x for x in json.load(sys.stdin)['ups']}['1_UPS']
assert $1, u"
}
