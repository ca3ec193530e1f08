#!/usr/bin/env bash
# zorwex-agent as an AgentX subagent of the distribution's snmpd: the
# UPS-MIB and the private table read with snmpget/snmpwalk against a
# simulated cabinet of 16 power modules and 8 PDUs (the real driver, point
# generator and a SQLite "MODULE MDB"), the UPS-MIB's traps received by a
# private snmptrapd, snmpd restarting and absent at the agent's start, and
# the distribution's snmp_exporter scraped by a real Prometheus. Every
# server is private to the test: its own configuration and state folders,
# 127.0.0.1 and free ports, a private AgentX socket.
#   snmp_test.sh BUILD_DIR SOURCE_DIR
set -u
[ -n "${SNMP_TEST_TRACE:-}" ] && set -x
BUILD=$1 SRC=$2
AGENT=$BUILD/zorwex-agent POINTS=$BUILD/zorwex-points SIM=$BUILD/tools/upssim/zorwex-upssim
MODEL=$SRC/docs/examples/ups-model.json
SNMPD=/usr/sbin/snmpd TRAPD=/usr/sbin/snmptrapd EXPORTER=/usr/bin/prometheus-snmp-exporter
for tool in snmpget snmpwalk curl sqlite3 iconv python3; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (./run setup)"; exit 77; }
done
for tool in "$SNMPD" "$TRAPD"; do
    [ -x "$tool" ] || { echo "SKIP: $tool is not installed (./run setup)"; exit 77; }
done

# shellcheck source=tests/support/checks.sh
. "$SRC/tests/support/checks.sh" snmp-test
# shellcheck source=tests/support/cabinet_site.sh
. "$SRC/tests/support/cabinet_site.sh"
free_udp() { python3 -c 'import socket; s=socket.socket(type=socket.SOCK_DGRAM); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
chmod 755 "$WORK"
# The clients and servers read no configuration or MIB of the machine.
export SNMPCONFPATH=$WORK/client MIBS= MIBDIRS=$WORK/client
mkdir -p "$WORK/client"

start_sim "$WORK/lineA" "$WORK/cabinet.profile"
cabinet_equipment
check "the point tables are generated" [ $? -eq 0 ]

# ------------------------------------------------------------- the servers

SOCK=$WORK/agentx/master
SNMP_PORT=$(free_udp)
TRAP_PORT=$(free_udp)
mkdir -p "$WORK/agentx" "$WORK/snmpd-state" "$WORK/trapd-state"
cat >"$WORK/snmpd.conf" <<CONF
master agentx
agentXSocket $SOCK
agentXPerms 0660 0755
agentaddress udp:127.0.0.1:$SNMP_PORT
rocommunity public 127.0.0.1
trap2sink 127.0.0.1:$TRAP_PORT public
CONF
printf 'disableAuthorization yes\n' >"$WORK/snmptrapd.conf"

SNMPD_PID=""
start_snmpd() {
    SNMP_PERSISTENT_DIR=$WORK/snmpd-state "$SNMPD" -f -C -c "$WORK/snmpd.conf" -I -smux -m '' \
        -Lf "$WORK/snmpd.log" </dev/null &
    SNMPD_PID=$!
    PIDS+=($SNMPD_PID)
    wait_for test -S "$SOCK"
}
stop_snmpd() {
    kill -TERM "$SNMPD_PID" 2>/dev/null
    wait "$SNMPD_PID" 2>/dev/null
}
SNMP_PERSISTENT_DIR=$WORK/trapd-state "$TRAPD" -f -C -c "$WORK/snmptrapd.conf" -m '' -On \
    -Lf "$WORK/traps.log" udp:127.0.0.1:"$TRAP_PORT" </dev/null &
PIDS+=($!)

start_agent() { # name, extra options...
    local name=$1
    shift
    local port
    port=$(free_port)
    URL=http://127.0.0.1:$port
    ${AS:-} "$AGENT" --model "$MODEL" --listen 127.0.0.1:"$port" --interval 200 --state-dir "$WORK/state-$name" \
        --project-path "$WORK" --snmp-agentx "$SOCK" "$@" 2>"$WORK/agent-$name.err" &
    AGENT_PID=$!
    PIDS+=($AGENT_PID)
}
UPS=.1.3.6.1.2.1.33
ENT=.1.3.6.1.4.1.32473
get() { snmpget -v2c -c public -On -Oq -t 5 -r 2 127.0.0.1:"$SNMP_PORT" "$@" 2>&1; }
walk() { snmpwalk -v2c -c public -On -t 5 -r 2 127.0.0.1:"$SNMP_PORT" "$@" 2>&1; }
is() { [ "$(get "$1" | awk '{print $2}')" = "$2" ]; }
# Traps of a kind in the log: snmpTrapOID.0's value by number.
traps() { grep -c "\.1\.3\.6\.1\.6\.3\.1\.1\.4\.1\.0 = OID: $UPS\.2\.$1\b" "$WORK/traps.log" 2>/dev/null; }
traps_at_least() { [ "$(traps "$1")" -ge "$2" ]; }

start_snmpd
check "snmpd (master agentx) listens on its private socket" test -S "$SOCK"
start_agent main
wait_for --limit 600 ups_is 'not u["stale"] and u["status"] == ["OL"]'
check "the subagent registers with snmpd, said once" wait_for --limit 300 grep -q 'SNMP: registered with the master agent' "$WORK/agent-main.err"
wait_for --limit 300 is $UPS.1.4.1.0 3

# ------------------------------------------------------------- the objects

walk $UPS >"$WORK/walk"
curl -sf "$URL/api/v1/ups" >"$WORK/ups.json"
check "snmpwalk of the UPS-MIB equals /api/v1/ups in the MIB's units" python3 - "$WORK/walk" "$WORK/ups.json" <<'PY'
import json, math, re, sys
def round(x):  # half away from zero, as the agent rounds
    return int(math.copysign(math.floor(abs(x) + 0.5), x))
walk = {}
for line in open(sys.argv[1], encoding="utf-8", errors="replace"):
    m = re.match(r"^\.1\.3\.6\.1\.2\.1\.33\.(\S+) = (\w[\w ]*): ?(.*)$", line.rstrip("\n"))
    if m:
        walk[m.group(1)] = m.group(3).strip('"')
u = {x["ups"]: x for x in json.load(open(sys.argv[2], encoding="utf-8"))["ups"]}["1_UPS"]
v = {k: x["value"] for k, x in u["variables"].items()}
def eq(oid, want):
    assert oid in walk, (oid, sorted(walk))
    assert str(walk[oid]) == str(want), (oid, walk[oid], want)
eq("1.1.5.0", "1_UPS")
eq("1.2.1.0", 2)                          # batteryNormal
eq("1.2.2.0", 0)
eq("1.2.3.0", max(1, int(v["battery.runtime"] // 60)))
eq("1.2.4.0", round(v["battery.charge"]))
eq("1.2.5.0", round(v["battery.voltage"] * 10))
eq("1.3.2.0", 3)
for i in (1, 2, 3):
    eq("1.3.3.1.2.%d" % i, round(v["input.frequency"] * 10))
    eq("1.3.3.1.3.%d" % i, round(v["input.L%d-N.voltage" % i]))
    eq("1.4.4.1.2.%d" % i, round(v["output.L%d-N.voltage" % i]))
    eq("1.4.4.1.3.%d" % i, round(v["output.L%d.current" % i] * 10))
    eq("1.5.3.1.2.%d" % i, round(v["input.bypass.L%d-N.voltage" % i]))
eq("1.4.1.0", 3)                          # normal
eq("1.4.2.0", round(v["output.frequency"] * 10))
eq("1.6.1.0", 0)
eq("1.9.7.0", 5)
assert not any(k.startswith("1.4.4.1.4.") or k.startswith("1.3.3.1.4.") for k in walk), walk
PY
check "snmpbulkwalk gives the same walk" bash -c "snmpbulkwalk -v2c -c public -On -t 5 -r 2 127.0.0.1:$SNMP_PORT $UPS 2>&1 | diff -q - '$WORK/walk' >/dev/null || snmpbulkwalk -v2c -c public -On -t 5 -r 2 127.0.0.1:$SNMP_PORT $UPS | grep -c . | grep -qx \"\$(grep -c . '$WORK/walk')\""
walk $ENT >"$WORK/private"
check "the private table lists 16 power modules and 8 PDUs" python3 - "$WORK/private" <<'PY'
import re, sys
kinds, addrs = {}, {}
for line in open(sys.argv[1], encoding="utf-8", errors="replace"):
    m = re.match(r"^\.1\.3\.6\.1\.4\.1\.32473\.1\.2\.1\.(\d+)\.1\.(\d+) = \w+: (.*)$", line.strip())
    if m and m.group(1) == "3":
        kinds[m.group(2)] = m.group(3)
    if m and m.group(1) == "4":
        addrs[m.group(2)] = m.group(3).strip('"')
assert sorted(kinds.values()).count("1") == 16 and sorted(kinds.values()).count("2") == 8, kinds
assert {addrs[k] for k in kinds if kinds[k] == "1"} == {"%02X" % i for i in range(16)}, addrs
assert {addrs[k] for k in kinds if kinds[k] == "2"} == {"B%X" % i for i in range(8)}, addrs
PY
check "the private table's UPS row: name and not stale" bash -c \
    "grep -q '^$ENT.1.1.1.2.1 = STRING: \"1_UPS\"' '$WORK/private' && grep -q '^$ENT.1.1.1.5.1 = INTEGER: 2' '$WORK/private'"
# The shipped MIB names what the walk gives. Debian ships none of the SMI's
# own modules: the few definitions it imports are stood in for here.
mkdir -p "$WORK/mibs"
printf 'SNMPv2-SMI DEFINITIONS ::= BEGIN\norg OBJECT IDENTIFIER ::= { iso 3 }\ndod OBJECT IDENTIFIER ::= { org 6 }\ninternet OBJECT IDENTIFIER ::= { dod 1 }\nprivate OBJECT IDENTIFIER ::= { internet 4 }\nenterprises OBJECT IDENTIFIER ::= { private 1 }\nInteger32 ::= INTEGER (-2147483648..2147483647)\nEND\n' >"$WORK/mibs/SNMPv2-SMI.txt"
printf 'SNMPv2-TC DEFINITIONS ::= BEGIN\nDisplayString ::= TEXTUAL-CONVENTION\n DISPLAY-HINT "255a"\n STATUS current\n DESCRIPTION "text"\n SYNTAX OCTET STRING (SIZE (0..255))\nTruthValue ::= TEXTUAL-CONVENTION\n STATUS current\n DESCRIPTION "truth"\n SYNTAX INTEGER { true(1), false(2) }\nEND\n' >"$WORK/mibs/SNMPv2-TC.txt"
printf 'SNMPv2-CONF DEFINITIONS ::= BEGIN\nEND\n' >"$WORK/mibs/SNMPv2-CONF.txt"
snmpwalk -v2c -c public -t 5 -r 2 -Pw -M "$WORK/mibs:$SRC/docs/mibs" -m ZORWEX-UPS-MIB \
    127.0.0.1:"$SNMP_PORT" $ENT >"$WORK/named" 2>"$WORK/named.err"
check "the private MIB parses without a warning and names the table" bash -c \
    "[ ! -s '$WORK/named.err' ] && grep -q '^ZORWEX-UPS-MIB::zxCopyState.1.24 = INTEGER: ' '$WORK/named' && grep -q '^ZORWEX-UPS-MIB::zxUpsStale.1 = INTEGER: false(2)' '$WORK/named'"
check "a set is refused: read-only" bash -c \
    "snmpset -v2c -c public -t 5 -r 1 127.0.0.1:$SNMP_PORT $UPS.1.9.7.0 i 9 2>&1 | grep -qiE 'notWritable|noAccess|Reason: (readOnly|noCreation|authorizationError)'"

# ------------------------------------------------------------- traps

on_battery
check "on battery: upsOutputSource battery(5)" wait_for --limit 600 is $UPS.1.4.1.0 5
check "upsTrapOnBattery is received" wait_for --limit 300 traps_at_least 1 1
check "upsTrapAlarmEntryAdded for input bad only" bash -c \
    "wait_for() { for i in \$(seq 300); do \"\$@\" && return 0; sleep 0.1; done; return 1; }; wait_for grep -q ' = OID: $UPS.1.6.3.6\b' '$WORK/traps.log' && [ \"\$(grep -c ' = OID: $UPS.2.3\b' '$WORK/traps.log')\" -eq 1 ] && ! grep -q ' = OID: $UPS.1.6.3.2\b' '$WORK/traps.log'"
check "the trap carries its objects, upsConfigLowBattTime among them" bash -c \
    "grep -q '$UPS.1.9.7.0 = INTEGER: 5' '$WORK/traps.log' && grep -q '$UPS.1.2.2.0 = INTEGER' '$WORK/traps.log' && grep -q '$UPS.1.2.3.0 = INTEGER' '$WORK/traps.log'"
walk $UPS.1.6.2 >"$WORK/alarms"
check "the alarm table holds on battery and input bad" bash -c "grep -c 'OID: $UPS.1.6.3.[26]\$' '$WORK/alarms' | grep -qx 2"
check "upsTrapOnBattery again after a minute on battery" wait_for --limit 1200 traps_at_least 1 2
mains
check "back on mains: upsOutputSource normal(3)" wait_for --limit 600 is $UPS.1.4.1.0 3
check "upsTrapAlarmEntryRemoved for both alarms" wait_for --limit 300 traps_at_least 4 2
check "and no alarm is left" is $UPS.1.6.1.0 0

# ------------------------------------------------------------- snmpd restarting

stop_snmpd
check "snmpd stopped: the loss is logged once" wait_for --limit 600 grep -q 'SNMP: lost the master agent' "$WORK/agent-main.err"
check "and the agent's other endpoints keep working" ups_is 'not u["stale"]'
start_snmpd
check "snmpd back: the subagent registers again" wait_for --limit 600 is $UPS.1.4.1.0 3
check "each change logged once" bash -c "[ \$(grep -c 'SNMP: registered' '$WORK/agent-main.err') -eq 2 ] && [ \$(grep -c 'SNMP: lost' '$WORK/agent-main.err') -eq 1 ]"
stop_agent
check "the agent stops cleanly with the subagent" bash -c "grep -q 'FreeDrv result' '$WORK/agent-main.err'"

stop_snmpd
start_agent absent
wait_for --limit 600 ups_is 'not u["stale"]'
check "snmpd absent at the start: said" wait_for --limit 300 grep -q 'SNMP: no master agent at' "$WORK/agent-absent.err"
check "and the agent serves the rest" curl -sf "$URL/api/v1/ups" -o /dev/null
start_snmpd
check "snmpd started later: the subagent registers" wait_for --limit 600 is $UPS.1.4.1.0 3

# ------------------------------------------------------------- snmp_exporter and Prometheus

if [ -x "$EXPORTER" ] && command -v prometheus >/dev/null; then
    EXP_PORT=$(free_port)
    PROM_PORT=$(free_port)
    cat >"$WORK/snmp.yml" <<YML
ups_mib:
  auth:
    community: public
  version: 2
  walk:
    - 1.3.6.1.2.1.33.1.2
  metrics:
    - name: upsEstimatedChargeRemaining
      oid: 1.3.6.1.2.1.33.1.2.4
      type: gauge
      help: The battery charge remaining, percent
    - name: upsEstimatedMinutesRemaining
      oid: 1.3.6.1.2.1.33.1.2.3
      type: gauge
      help: The minutes until the battery is depleted
YML
    "$EXPORTER" --config.file="$WORK/snmp.yml" --web.listen-address=127.0.0.1:"$EXP_PORT" \
        >"$WORK/exporter.log" 2>&1 &
    PIDS+=($!)
    cat >"$WORK/prometheus.yml" <<YML
global:
  scrape_interval: 2s
scrape_configs:
  - job_name: ups
    metrics_path: /snmp
    params:
      module: [ups_mib]
      target: ["127.0.0.1:$SNMP_PORT"]
    static_configs:
      - targets: ["127.0.0.1:$EXP_PORT"]
YML
    prometheus --config.file="$WORK/prometheus.yml" --storage.tsdb.path="$WORK/prom" \
        --web.listen-address=127.0.0.1:"$PROM_PORT" >"$WORK/prometheus.log" 2>&1 &
    PIDS+=($!)
    charge=$(python3 -c "import json,sys; u={x['ups']:x for x in json.load(sys.stdin)['ups']}['1_UPS']; print(round(u['variables']['battery.charge']['value']))" < <(curl -sf "$URL/api/v1/ups"))
    prom_has() {
        curl -sf "http://127.0.0.1:$PROM_PORT/api/v1/query?query=upsEstimatedChargeRemaining" |
            python3 -c "import json,sys; r=json.load(sys.stdin)['data']['result']; sys.exit(0 if r and float(r[0]['value'][1]) == $charge else 1)"
    }
    check "snmp_exporter scrapes the UPS-MIB and Prometheus holds the battery charge" \
        wait_for --limit 900 prom_has
else
    echo "skipped: snmp_exporter with Prometheus (not installed)"
fi
stop_agent

# ------------------------------------------------------------- two users

# As Debian runs it: snmpd as its own user (started as root, as Debian's
# unit does), the agent as another, the socket opened to the agent's group
# by agentXPerms.
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
    stop_snmpd
    SOCK=$WORK/agentx2/master
    SNMP_PORT=$(free_udp)
    mkdir -p "$WORK/agentx2" "$WORK/snmpd2-state"
    chown nobody:nogroup "$WORK/agentx2" "$WORK/snmpd2-state"
    chmod 777 "$WORK"
    chmod 666 "$WORK/config.db" "$(readlink -f "$WORK/lineA")"
    cat >"$WORK/snmpd2.conf" <<CONF
master agentx
agentXSocket $SOCK
agentXPerms 0660 0755 nobody daemon
agentaddress udp:127.0.0.1:$SNMP_PORT
rocommunity public 127.0.0.1
CONF
    chmod 644 "$WORK/snmpd2.conf"
    # It makes the socket and gives it away as root, then runs as nobody.
    SNMP_PERSISTENT_DIR=$WORK/snmpd2-state "$SNMPD" -f -C -c "$WORK/snmpd2.conf" -I -smux -m '' \
        -u nobody -g nogroup -Lf "$WORK/agentx2/snmpd.log" </dev/null &
    PIDS+=($!)
    wait_for test -S "$SOCK"
    check "snmpd as nobody gives the socket to the agent's group" bash -c \
        "[ \"\$(stat -c '%U:%G %a' '$SOCK')\" = 'nobody:daemon 660' ]"
    AS="setpriv --reuid=daemon --regid=daemon --clear-groups --"
    start_agent users
    check "the agent as another user registers and is read" wait_for --limit 900 is $UPS.1.4.1.0 3
    stop_agent
else
    echo "skipped: snmpd and the agent as two users (needs root and setpriv)"
fi

echo "$failures failed"
[ "$failures" -eq 0 ]
