#!/usr/bin/env bash
# zorwex-agent serving the network UPS protocol to the distribution's own
# clients: upsc, the monitor daemon upsmon (primary and secondary, with a
# shutdown command and a notify command of this test's own) and the Python
# bindings, against a simulated cabinet of 16 power modules and 8 PDUs, the
# real driver and point generator and a SQLite "MODULE MDB". The clients run
# unprivileged; no server or driver of the UPS suite is started.
#   nut_test.sh BUILD_DIR SOURCE_DIR
set -u
[ -n "${NUT_TEST_TRACE:-}" ] && set -x
BUILD=$1 SRC=$2
AGENT=$BUILD/zorwex-agent POINTS=$BUILD/zorwex-points SIM=$BUILD/tools/upssim/zorwex-upssim
MODEL=$SRC/docs/examples/ups-model.json
UPSMON=/lib/nut/upsmon
# The bindings are Debian's, for Debian's interpreter.
PY=/usr/bin/python3
for tool in upsc curl sqlite3 iconv openssl python3; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (./run setup)"; exit 77; }
done
[ -x "$UPSMON" ] || { echo "SKIP: $UPSMON is not installed (./run setup)"; exit 77; }
"$PY" -c 'import PyNUT' 2>/dev/null || { echo "SKIP: python3-nut is not installed"; exit 77; }

# shellcheck source=tests/support/checks.sh
. "$SRC/tests/support/checks.sh" nut-test
# shellcheck source=tests/support/cabinet_site.sh
. "$SRC/tests/support/cabinet_site.sh"
# The clients run as an unprivileged user: this one, or nobody under root.
as_user() {
    if [ "$(id -u)" -eq 0 ]; then
        setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$@"
    else
        "$@"
    fi
}
chmod 755 "$WORK"

start_sim "$WORK/lineA" "$WORK/cabinet.profile"
cabinet_equipment
check "the point tables are generated" [ $? -eq 0 ]

# The shipped model, with the maker and model that the protocol names.
sed 's/^  "format": 1,$/  "format": 1, "manufacturer": "Test maker", "model": "Cabinet 16+8",/' "$MODEL" >"$WORK/model.json"
grep -q '"manufacturer"' "$WORK/model.json" || { echo "FAIL: the model copy has no manufacturer"; exit 1; }

# The users: a primary and a secondary monitor, bcrypt at the lowest cost
# so that the test spends no time on it.
hash() { "$PY" -W ignore -c 'import crypt, sys; print(crypt.crypt(sys.argv[1], crypt.mksalt(crypt.METHOD_BLOWFISH, rounds=16)))' "$1"; }
printf '# who may log in\nmon primary %s\nwatch secondary %s\n' "$(hash monpass)" "$(hash watchpass)" >"$WORK/users"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$WORK/key.pem" -out "$WORK/cert.pem" -days 2 \
    -subj /CN=127.0.0.1 >/dev/null 2>&1
printf 'tls_server_config:\n  cert_file: cert.pem\n  key_file: key.pem\n' >"$WORK/web.yml"

NUT=""
start_agent() { # name, extra options...
    local name=$1
    shift
    local port
    port=$(free_port)
    NUT=$(free_port)
    URL=http://127.0.0.1:$port
    # With the web configuration's certificate the agent serves HTTPS.
    case " $* " in *" --web.config.file "*) URL=https://127.0.0.1:$port ;; esac
    "$AGENT" --model "$WORK/model.json" --listen 127.0.0.1:"$port" --interval 200 --state-dir "$WORK/state-$name" \
        --project-path "$WORK" --nut-listen 127.0.0.1:"$NUT" --nut-users "$WORK/users" "$@" \
        2>"$WORK/agent-$name.err" &
    AGENT_PID=$!
    PIDS+=($AGENT_PID)
}

# ------------------------------------------------------------- upsc and the bindings

start_agent plain
wait_for --limit 600 ups_is 'not u["stale"] and u["status"] == ["OL"]'
upsc -l 127.0.0.1:"$NUT" >"$WORK/list" 2>&1
check "upsc -l lists the cabinet by its model name" grep -qx '1_UPS' "$WORK/list"
upsc 1_UPS@127.0.0.1:"$NUT" >"$WORK/vars" 2>"$WORK/vars.err"
curl -sf "$URL/api/v1/ups" >"$WORK/ups.json"
check "upsc: the variables and values equal /api/v1/ups" python3 - "$WORK/vars" "$WORK/ups.json" <<'PY'
import json, sys
nut = dict(l.split(": ", 1) for l in open(sys.argv[1], encoding="utf-8").read().splitlines())
u = {x["ups"]: x for x in json.load(open(sys.argv[2], encoding="utf-8"))["ups"]}["1_UPS"]
assert nut["ups.status"] == " ".join(u["status"]), (nut["ups.status"], u["status"])
assert nut["device.type"] == "ups" and nut["driver.name"] == "zorwex-agent", nut
assert nut["device.mfr"] == "Test maker" and nut["device.model"] == "Cabinet 16+8", nut
served = 0
for name, v in u["variables"].items():
    if v.get("value") is None:
        continue
    assert name in nut, (name, sorted(nut))
    if isinstance(v["value"], (int, float)) and not isinstance(v["value"], bool):
        assert abs(float(nut[name]) - v["value"]) < 0.01, (name, nut[name], v["value"])
        assert "e" not in nut[name].lower(), nut[name]
    served += 1
assert served >= 20, served
assert nut["input.L1-N.voltage"] == "220", nut["input.L1-N.voltage"]
assert nut["battery.runtime"] == "2700", nut["battery.runtime"]
mods = [k for k in nut if k.startswith("experimental.module.")]
pdus = [k for k in nut if k.startswith("experimental.pdu.")]
assert {k.split(".")[2] for k in mods} == {"%02X" % i for i in range(16)}, sorted(mods)
assert {k.split(".")[2] for k in pdus} == {"B%X" % i for i in range(8)}, sorted(pdus)
PY
check "upsc UPS ups.status: OL" bash -c "[ \"\$(upsc 1_UPS@127.0.0.1:$NUT ups.status 2>/dev/null)\" = OL ]"
check "upsc: an unknown UPS is refused" bash -c "! upsc nope@127.0.0.1:$NUT 2>&1 | grep -q . || upsc nope@127.0.0.1:$NUT 2>&1 | grep -qi 'unknown ups'"
check "without a certificate STARTTLS is refused and the clients go on in plain text" python3 - "$NUT" <<'PY'
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
f = s.makefile("rwb")
f.write(b"STARTTLS\nNETVER\n"); f.flush()
assert f.readline() == b"ERR FEATURE-NOT-CONFIGURED\n"
assert f.readline() == b"1.3\n"
PY
check "PyNUTClient lists the UPS and its variables" as_user "$PY" - "$NUT" <<'PY'
import sys, PyNUT
c = PyNUT.PyNUTClient(host="127.0.0.1", port=int(sys.argv[1]))
assert b"1_UPS" in c.GetUPSList(), c.GetUPSList()
v = c.GetUPSVars("1_UPS")
assert v[b"ups.status"] == b"OL" and b"battery.charge" in v, v
PY

# Hostile clients beside a monitor: idle ones, one long line, one that never
# reads, guessed passwords; the others are still answered and polling goes on.
python3 - "$NUT" >"$WORK/hostile.out" 2>&1 <<'PY' &
import socket, sys, time
port = int(sys.argv[1])
idle = [socket.create_connection(("127.0.0.1", port)) for _ in range(200)]
long = socket.create_connection(("127.0.0.1", port))
try:
    long.sendall(b"x" * (1 << 20))
except OSError:
    pass
deaf = socket.create_connection(("127.0.0.1", port))
deaf.setblocking(False)
for _ in range(2000):
    try:
        deaf.send(b"LIST VAR 1_UPS\n")
    except BlockingIOError:
        break
for _ in range(6):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(b"USERNAME mon\nPASSWORD guess\nLOGIN 1_UPS\n")
    s.settimeout(30)
    s.recv(100)
    s.close()
print("hostile done")
time.sleep(20)
PY
HOSTILE=$!
PIDS+=($HOSTILE)
wait_for --limit 600 grep -q 'hostile done' "$WORK/hostile.out"
points_at() { curl -sf "$URL/api/v1/points" | python3 -c 'import json,sys; print(max((p.get("last_read") or 0) for p in json.load(sys.stdin)["points"]))'; }
before=$(points_at)
check "with 200 idle, a long line, a deaf client and guessed passwords, upsc is answered" \
    bash -c "[ \"\$(upsc 1_UPS@127.0.0.1:$NUT ups.status 2>/dev/null)\" = OL ]"
sleep 2
check "and the polling goes on" python3 -c "import sys; sys.exit(0 if float('$(points_at)') > float('$before') else 1)"
signal_children TERM "$HOSTILE"
check "the long line and the guessed passwords are logged" bash -c \
    "grep -q 'longer than 1024' '$WORK/agent-plain.err' && grep -q 'LOGIN refused for user \"mon\"' '$WORK/agent-plain.err'"

# ------------------------------------------------------------- the monitor

# A private configuration for each monitor; their events go to one log.
monitor_conf() { # dir, user, password, role
    mkdir -p "$1"
    cat >"$1/upsmon.conf" <<EOF
MONITOR 1_UPS@127.0.0.1:$NUT 1 $2 $3 $4
MINSUPPLIES 1
SHUTDOWNCMD "$1/shutdown.sh"
NOTIFYCMD "$1/notify.sh"
POLLFREQ 1
POLLFREQALERT 1
HOSTSYNC 2
DEADTIME 6
FINALDELAY 0
POWERDOWNFLAG $1/killpower
NOTIFYFLAG ONLINE EXEC
NOTIFYFLAG ONBATT EXEC
NOTIFYFLAG LOWBATT EXEC
NOTIFYFLAG FSD EXEC
NOTIFYFLAG COMMOK EXEC
NOTIFYFLAG COMMBAD EXEC
NOTIFYFLAG SHUTDOWN EXEC
NOTIFYFLAG NOCOMM EXEC
EOF
    printf '#!/bin/sh\necho "$(date +%%s.%%N) $NOTIFYTYPE $UPSNAME" >>%s/events\n' "$1" >"$1/notify.sh"
    printf '#!/bin/sh\ndate +%%s.%%N >%s/shutdown\n' "$1" >"$1/shutdown.sh"
    chmod 755 "$1" "$1/notify.sh" "$1/shutdown.sh"
    chmod 644 "$1/upsmon.conf"
    touch "$1/events"
    chmod 666 "$1/events"
    [ "$(id -u)" -eq 0 ] && chown nobody "$1"
}
start_monitor() { # dir
    NUT_CONFPATH=$1 NUT_STATEPATH=$1 NUT_ALTPIDPATH=$1 as_user "$UPSMON" -F -p >"$1/out" 2>&1 </dev/null &
    PIDS+=($!)
}
event() { grep -q " $2 1_UPS" "$1/events"; }
logins() { python3 - "$NUT" "$1" <<'PY'
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
f = s.makefile("rwb")
f.write(b"GET NUMLOGINS 1_UPS\n"); f.flush()
sys.exit(0 if f.readline() == ("NUMLOGINS 1_UPS %s\n" % sys.argv[2]).encode() else 1)
PY
}

monitor_conf "$WORK/primary" mon monpass primary
monitor_conf "$WORK/secondary" watch watchpass secondary
start_monitor "$WORK/primary"
start_monitor "$WORK/secondary"
check "both monitors log in" wait_for --limit 300 logins 2

# The line goes silent while on mains: communication lost, then back.
sim 'fault silence 0'
wait_for --limit 900 event "$WORK/primary" COMMBAD
check "a silent line: the monitor's communication-lost event (stale data)" event "$WORK/primary" COMMBAD
check "and the protocol says the data is stale" bash -c "upsc 1_UPS@127.0.0.1:$NUT ups.status 2>&1 | grep -qi stale"
sim clear
wait_for --limit 900 event "$WORK/primary" COMMOK
check "the line back: communication restored" event "$WORK/primary" COMMOK
check "no shutdown while on mains" bash -c "[ ! -e '$WORK/primary/shutdown' ]"

on_battery
wait_for --limit 300 event "$WORK/primary" ONBATT
check "on battery: the monitor's on-battery event" event "$WORK/primary" ONBATT
battery_low
low_at=$(date +%s.%N)
wait_for --limit 600 test -e "$WORK/primary/shutdown"
check "battery low: the primary runs its shutdown command" test -e "$WORK/primary/shutdown"
[ -e "$WORK/primary/shutdown" ] &&
    echo "shutdown command $(python3 -c "print('%.1f' % ($(cat "$WORK/primary/shutdown") - $low_at))") s after battery low"
wait_for --limit 300 test -e "$WORK/secondary/shutdown"
check "the secondary sees the forced shutdown and shuts down too" bash -c \
    "[ -e '$WORK/secondary/shutdown' ] && grep -q ' FSD 1_UPS' '$WORK/secondary/events'"
check "FSD stays in ups.status for every client" bash -c \
    "upsc 1_UPS@127.0.0.1:$NUT ups.status 2>/dev/null | grep -q '^FSD '"
stop_agent
mains

# ------------------------------------------------------------- TLS, and stale on battery

start_agent tls --web.config.file "$WORK/web.yml"
wait_for --limit 600 ups_is 'not u["stale"] and u["status"] == ["OL"]'
check "with the web configuration's certificate the connection turns to TLS" python3 - "$NUT" <<'PY'
import socket, ssl, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
s.sendall(b"STARTTLS\n")
assert s.recv(100) == b"OK STARTTLS\n"
c = ssl.create_default_context(); c.check_hostname = False; c.verify_mode = ssl.CERT_NONE
t = c.wrap_socket(s)
t.sendall(b"GET VAR 1_UPS ups.status\n")
assert t.recv(200) == b'VAR 1_UPS ups.status "OL"\n'
PY
check "upsc over STARTTLS" bash -c "[ \"\$(upsc 1_UPS@127.0.0.1:$NUT ups.status 2>/dev/null)\" = OL ]"
check "FSD latched in the agent before is gone after its restart" bash -c \
    "! upsc 1_UPS@127.0.0.1:$NUT ups.status 2>/dev/null | grep -q FSD"

rm -rf "$WORK/primary"
monitor_conf "$WORK/primary" mon monpass primary
start_monitor "$WORK/primary"
check "the monitor logs in over TLS" wait_for --limit 300 logins 1
on_battery
wait_for --limit 300 event "$WORK/primary" ONBATT
sim 'fault silence 0'
wait_for --limit 900 test -e "$WORK/primary/shutdown"
check "on battery and then no data past the monitor's dead time: it shuts down" \
    test -e "$WORK/primary/shutdown"
sim clear
mains
stop_agent

echo "$failures failed"
[ "$failures" -eq 0 ]
