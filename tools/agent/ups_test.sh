#!/usr/bin/env bash
# zorwex-agent speaking the UPS model, against real parts: a simulated
# cabinet of 16 power modules and 8 PDUs on one line and a silent UPS on
# another, the real driver and point generator, a SQLite "MODULE MDB",
# promtool, a real Prometheus with the shipped alert rules and a real
# Alertmanager sending to a webhook receiver of the test's own, and headless
# Chromium on the status page. The cabinet goes on battery, its battery runs
# low and the mains come back; the alerts must follow.
#   ups_test.sh BUILD_DIR SOURCE_DIR
set -u
BUILD=$1 SRC=$2
AGENT=$BUILD/zorwex-agent POINTS=$BUILD/zorwex-points SIM=$BUILD/tools/upssim/zorwex-upssim
MODEL=$SRC/docs/examples/ups-model.json
for tool in prometheus promtool prometheus-alertmanager chromium curl python3 sqlite3 iconv; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (./run setup)"; exit 77; }
done

# shellcheck source=tests/support/checks.sh
. "$SRC/tests/support/checks.sh" ups-test
ARTEFACTS=$BUILD/artefacts/agent
mkdir -p "$ARTEFACTS"
# shellcheck source=tests/support/cabinet_site.sh
. "$SRC/tests/support/cabinet_site.sh"

printf '[MODULE MDB]\nDriver=SQLite3\nDatabase=%s/own.db\n' "$WORK" >"$WORK/odbc-own.ini"
printf '# nobody answers on this line\n' >"$WORK/silent.profile"
start_sim "$WORK/lineA" "$WORK/cabinet.profile"
start_sim "$WORK/lineB" "$WORK/silent.profile"

# The site: the example templates, generated for both UPS. Two equipment
# names that give the same identifier: the second gets its number.
site_db "INSERT INTO equip VALUES ('1','1','1号 UPS','01','ZORWEX.DLL',0,'','','','','','$WORK/lineA',9600,'N',8,1,100,'','','');
INSERT INTO equip VALUES ('1','2','1号　UPS','01','ZORWEX.DLL',0,'','','','','','$WORK/lineB',9600,'N',8,1,100,'','','');"
"$POINTS" --equip 1 --modules 16 --module-addr 00 --pdus 8 --pdu-addr B0 >/dev/null &&
    "$POINTS" --equip 2 --modules 1 --pdus 1 >/dev/null
check "the point tables are generated" [ $? -eq 0 ]

# ------------------------------------------------------------- the model at start

# A bad model: exit 1, the file named, before any line is touched.
printf '{"variables": [\n  {"name": "input.L1-N.voltage",\n' >"$WORK/bad-model.json"
"$AGENT" --model "$WORK/bad-model.json" --listen 127.0.0.1:"$(free_port)" --state-dir "$WORK/state-bad" \
    --project-path "$WORK" >/dev/null 2>"$WORK/bad.err"
check "a bad --model: exit 1 naming the file" \
    bash -c "[ $? -eq 1 ] && grep -q 'bad-model.json' '$WORK/bad.err'"

# A site with templates of its own: the installed model does not apply, one
# line says how to check it, and only the point series are served.
{
    cat "$SRC/tests/fixtures/equip_schema.sql" "$SRC/tests/fixtures/points_schema.sql"
    cat <<SQL
INSERT INTO equip VALUES ('1','1','own','01','ZORWEX.DLL',0,'','','','','','$WORK/lineA',9600,'N',8,1,100,'','','');
INSERT INTO UPS_ZORWEX_UPS_ANALOG_OPT (AssistNo,YcNo,YcName,Command,CmdParam) VALUES (1,1,'电压','01#','6_0_16');
SQL
} | iconv -f UTF-8 -t GBK | sqlite3 "$WORK/own.db"
OWN_PORT=$(free_port)
ODBCINI=$WORK/odbc-own.ini "$AGENT" --listen 127.0.0.1:"$OWN_PORT" --state-dir "$WORK/state-own" \
    --project-path "$WORK" 2>"$WORK/own.err" &
OWN_PID=$!
PIDS+=($OWN_PID)
own_polled() { curl -sf "http://127.0.0.1:$OWN_PORT/api/v1/points" | grep -q '"status":1'; }
wait_for own_polled
curl -sf "http://127.0.0.1:$OWN_PORT/metrics" >"$WORK/own.metrics"
check "own templates: no UPS series, one line naming zorwex-host --check" bash -c "
    grep -q '^zorwex_agent_point_value' '$WORK/own.metrics' && ! grep -q '^zorwex_ups_' '$WORK/own.metrics' &&
    [ \$(grep -c 'zorwex-host --check' '$WORK/own.err') -eq 1 ]"
kill -TERM "$OWN_PID"
wait "$OWN_PID"

# The example site without --model: the installed model fits and applies.
INST_PORT=$(free_port)
"$AGENT" --listen 127.0.0.1:"$INST_PORT" --state-dir "$WORK/state-inst" --project-path "$WORK" \
    2>"$WORK/inst.err" &
INST_PID=$!
PIDS+=($INST_PID)
inst_ups() { curl -sf "http://127.0.0.1:$INST_PORT/api/v1/ups" | grep -q '"ups":"1_UPS"'; }
wait_for inst_ups
check "the example site without --model: the installed model applies" bash -c "
    $(declare -f inst_ups); INST_PORT=$INST_PORT inst_ups && grep -q 'UPS model .*ups-model.json: 2 UPS' '$WORK/inst.err'"
kill -TERM "$INST_PID"
wait "$INST_PID"

# ------------------------------------------------------------- the cabinet served

cp "$MODEL" "$WORK/model.json"
PORT=$(free_port)
URL=http://127.0.0.1:$PORT
"$AGENT" --model "$WORK/model.json" --listen 127.0.0.1:"$PORT" --interval 200 --state-dir "$WORK/state" \
    --project-path "$WORK" 2>"$WORK/agent.err" &
AGENT_PID=$!
PIDS+=($AGENT_PID)

ups_json() { curl -sf "$URL/api/v1/ups"; }
# The state of the named UPS as /api/v1/ups gives it, as a Python test.
ups_is() { # ups, python condition on u
    ups_json | python3 -c "
import json, sys
u = {x['ups']: x for x in json.load(sys.stdin)['ups']}['$1']
assert $2, u"
}
wait_for ups_is 1_UPS 'not u["stale"] and "OL" in u["status"]'
wait_for ups_is ups2 'u["state"] == "no answer"'
check "/api/v1/ups: the cabinet on line, in units, with its 16 modules and 8 PDUs" python3 - "$URL/api/v1/ups" <<'PY'
import json, sys, urllib.request
d = json.load(urllib.request.urlopen(sys.argv[1]))
u = {x["ups"]: x for x in d["ups"]}
assert set(u) == {"1_UPS", "ups2"}, sorted(u)
c = u["1_UPS"]
assert c["equipment"] == 1 and c["name"] == "1号 UPS", c
assert c["status"] == ["OL"], c["status"]
assert c["alarms"] == [] and c["stale"] is False, c
v = c["variables"]
assert v["input.L1-N.voltage"]["unit"] == "V" and abs(v["input.L1-N.voltage"]["value"] - 220.0) < 0.01, v["input.L1-N.voltage"]
assert v["battery.runtime"]["unit"] == "s" and v["battery.runtime"]["value"] == 45 * 60, v["battery.runtime"]
assert v["battery.charge"]["unit"] == "%" and v["battery.charge"]["value"] == 100, v["battery.charge"]
assert all(x["age"] >= 0 for x in v.values()), v
assert [m["index"] for m in c["modules"]] == ["%02X" % i for i in range(16)], c["modules"]
assert [p["index"] for p in c["pdus"]] == ["B%X" % i for i in range(8)], c["pdus"]
assert all(m["state"] == "running" for m in c["modules"]), c["modules"]
# The silent UPS: no answer, stale, no values.
s = u["ups2"]
assert s["stale"] is True and s["state"] == "no answer", s
PY

curl -sf "$URL/metrics" >"$WORK/metrics"
check "promtool check metrics passes on the named series" bash -c "promtool check metrics <'$WORK/metrics'"
check "/metrics: named series in base units, status flags, per-point series kept" python3 - "$WORK/metrics" <<'PY'
import re, sys
text = open(sys.argv[1], encoding="utf-8").read()
series = {}
for line in text.splitlines():
    m = re.match(r"^([a-z_]+)\{([^}]*)\} (\S+)$", line)
    if m:
        series[(m[1], m[2])] = float(m[3])
def get(name, labels):
    return series[(name, labels)]
assert abs(get("zorwex_ups_input_voltage_volts", 'ups="1_UPS",phase="L1"') - 220.0) < 0.01
assert get("zorwex_ups_battery_charge_ratio", 'ups="1_UPS"') == 1.0
assert get("zorwex_ups_battery_runtime_seconds", 'ups="1_UPS"') == 2700
assert abs(get("zorwex_ups_load_ratio", 'ups="1_UPS"') - 0.356) < 1e-6
assert get("zorwex_ups_status", 'ups="1_UPS",flag="OL"') == 1
assert get("zorwex_ups_status", 'ups="1_UPS",flag="OB"') == 0
assert get("zorwex_ups_stale", 'ups="1_UPS"') == 0
assert get("zorwex_ups_stale", 'ups="ups2"') == 1
assert get("zorwex_ups_module_fault", 'ups="1_UPS",module="0F"') == 0
assert get("zorwex_ups_pdu_fault", 'ups="1_UPS",pdu="B7"') == 0
assert any(k[0] == "zorwex_agent_point_value" for k in series)
# The silent UPS has no value series.
assert not [k for k in series if 'ups="ups2"' in k[1] and k[0] not in ("zorwex_ups_stale", "zorwex_ups_info")], \
    [k for k in series if 'ups="ups2"' in k[1]]
PY

# ------------------------------------------------------------- alerts end to end

# The receiver: every notification Alertmanager posts, one JSON line each.
cat >"$WORK/receiver.py" <<'PY'
import http.server, sys
out = open(sys.argv[1], "a")
class Hook(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        out.write(body.decode().strip() + "\n")
        out.flush()
        self.send_response(200)
        self.end_headers()
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Hook)
open(sys.argv[2], "w").write(str(server.server_port))
server.serve_forever()
PY
python3 "$WORK/receiver.py" "$WORK/notifications" "$WORK/receiver.port" &
PIDS+=($!)
wait_for test -s "$WORK/receiver.port"
HOOK_PORT=$(cat "$WORK/receiver.port")

AM_PORT=$(free_port)
cat >"$WORK/alertmanager.yml" <<YML
route:
  receiver: hook
  group_by: [alertname, ups, line]
  group_wait: 1s
  group_interval: 1s
  repeat_interval: 1h
receivers:
  - name: hook
    webhook_configs:
      - url: http://127.0.0.1:$HOOK_PORT/
        send_resolved: true
YML
prometheus-alertmanager --config.file="$WORK/alertmanager.yml" --storage.path="$WORK/am" \
    --web.listen-address=127.0.0.1:"$AM_PORT" --cluster.listen-address= \
    >"$WORK/alertmanager.log" 2>&1 &
PIDS+=($!)

# The shipped rules, their waits cut so that the test runs in seconds.
sed -E 's/^( *for: ).*/\10s/' "$SRC/docs/examples/zorwex-alerts.yml" >"$WORK/rules.yml"
PROM_PORT=$(free_port)
cat >"$WORK/prometheus.yml" <<YML
global:
  scrape_interval: 1s
  evaluation_interval: 1s
rule_files: [$WORK/rules.yml]
alerting:
  alertmanagers:
    - static_configs:
        - targets: ['127.0.0.1:$AM_PORT']
scrape_configs:
  - job_name: zorwex
    static_configs:
      - targets: ['127.0.0.1:$PORT']
        labels: {site: one}
YML
prometheus --config.file="$WORK/prometheus.yml" --storage.tsdb.path="$WORK/tsdb" \
    --web.listen-address=127.0.0.1:"$PROM_PORT" >"$WORK/prometheus.log" 2>&1 &
PIDS+=($!)

# Whether the receiver got alertname for ups in the given state.
notified() { # alertname status [label=value]
    python3 - "$WORK/notifications" "$@" <<'PY'
import json, sys
path, name, status = sys.argv[1:4]
want = dict(a.split("=", 1) for a in sys.argv[4:])
for line in open(path):
    for a in json.loads(line)["alerts"] if line.strip() else []:
        if a["labels"].get("alertname") == name and a["status"] == status and \
                all(a["labels"].get(k) == v for k, v in want.items()):
            sys.exit(0)
sys.exit(1)
PY
}
touch "$WORK/notifications"
# Alerts take a scrape, an evaluation and Alertmanager's group wait; the
# bound is wide for a loaded machine.
wait_for --limit 900 notified UPSLineDown firing line="$WORK/lineB"
check "a silent line: the line-down alert reaches the receiver" notified UPSLineDown firing line="$WORK/lineB"
not_notified() { ! notified "$@"; }
check "no on-battery alert while on line" not_notified UPSOnBattery firing

# The status page of the healthy cabinet, kept as an artefact.
CHROME_FLAGS=(--headless --disable-gpu --disable-quic --no-first-run --disable-background-networking
    --disable-component-update --disable-sync --window-size=1400,1600)
[ "$(id -u)" -eq 0 ] && CHROME_FLAGS+=(--no-sandbox)
page() { # name: the DOM and a screenshot
    chromium "${CHROME_FLAGS[@]}" --user-data-dir="$WORK/chrome-$1" --dump-dom "$URL/" \
        >"$WORK/$1.html" 2>>"$WORK/chrome.log"
    chromium "${CHROME_FLAGS[@]}" --user-data-dir="$WORK/chrome-$1-shot" \
        --screenshot="$ARTEFACTS/ups-$1.png" "$URL/" >/dev/null 2>>"$WORK/chrome.log"
}
page healthy
check "Chromium, healthy: the cabinet's card on line, units, the grid, the point table below" python3 - \
    "$WORK/healthy.html" <<'PY'
import html, re, sys
dom = open(sys.argv[1], encoding="utf-8").read()
cards = re.findall(r'<article class="ups-card[^"]*" data-ups="([^"]+)" data-state="([^"]+)"', dom)
assert dict(cards) == {"1_UPS": "online", "ups2": "noanswer"}, cards
card = dom[dom.index('data-ups="1_UPS"'):dom.index('data-ups="ups2"')]
assert "on line" in card, card[:400]
for unit in (" V<", " %<", " min<", " Hz<"):
    assert unit in card, (unit, card[:2000])
cells = re.findall(r'<div class="cell (module|pdu) ([a-z]+)"', card)
assert len([c for c in cells if c[0] == "module"]) == 16 and len([c for c in cells if c[0] == "pdu"]) == 8, cells
assert all(c[1] == "running" for c in cells), cells
# The point table stays below the cards, with the digital points' texts.
assert dom.index('class="ups-card') < dom.index('<td class="name">')
assert ">正常<" in dom and ">闭合<" in dom
PY

# On battery, then battery low: both alerts fire with the UPS's labels.
sim 'set 01 01 * 30=25'
sim 'set 01 04 * 10=1400 12=0800'
wait_for --limit 900 notified UPSOnBattery firing ups=1_UPS site=one
check "on battery: the alert reaches the receiver with the UPS's labels" \
    notified UPSOnBattery firing ups=1_UPS site=one instance=127.0.0.1:"$PORT"
sim 'set 01 01 * 31=01'
wait_for --limit 900 notified UPSBatteryLow firing ups=1_UPS
check "battery low: the alert reaches the receiver" notified UPSBatteryLow firing ups=1_UPS site=one
wait_for ups_is 1_UPS '"LB" in u["status"]'
page battery
check "Chromium, on battery with battery low: the card says so in words and colour" python3 - \
    "$WORK/healthy.html" "$WORK/battery.html" <<'PY'
import re, sys
def card(path):
    dom = open(path, encoding="utf-8").read()
    m = re.search(r'<article class="ups-card ([a-z]+)" data-ups="1_UPS" data-state="([a-z]+)"', dom)
    return m, dom
(healthy, _), (low, dom) = card(sys.argv[1]), card(sys.argv[2])
assert low[2] == "lowbattery", low.groups()
assert low[1] != healthy[1], (low.groups(), healthy.groups())
assert "battery low" in dom and "on battery" in dom
# The points in their alarm state carry the alarm colour in the table.
rows = re.findall(r'<tr class="alarm-state">.*?<td class="name">(.*?)</td>', dom)
assert "电池电压低" in rows and "电池供电" in rows, rows
assert "电池故障" not in rows, rows
PY

# The mains come back: both alerts resolve.
sim 'set 01 01 * 30=00 31=00'
sim 'set 01 04 * 10=6400 12=2D00'
wait_for --limit 900 notified UPSBatteryLow resolved ups=1_UPS
check "mains back: the battery-low alert resolves" notified UPSBatteryLow resolved ups=1_UPS
wait_for --limit 900 notified UPSOnBattery resolved ups=1_UPS
check "mains back: the on-battery alert resolves" notified UPSOnBattery resolved ups=1_UPS

# ------------------------------------------------------------- SIGHUP

# A bad model at SIGHUP: the old one stays, one line says so.
cp "$WORK/bad-model.json" "$WORK/model.json"
kill -HUP "$AGENT_PID"
wait_for grep -q 'model read before stays' "$WORK/agent.err"
check "SIGHUP with a bad model: one line naming the file, the old model stays" bash -c "
    [ \$(grep -c 'model read before stays' '$WORK/agent.err') -eq 1 ] &&
    grep 'model read before stays' '$WORK/agent.err' | grep -q '$WORK/model.json:' &&
    curl -sf '$URL/metrics' | grep -q '^zorwex_ups_status{ups=\"1_UPS\",flag=\"OL\"} 1'"

kill -TERM "$AGENT_PID"
wait "$AGENT_PID"
check "SIGTERM: exit 0" [ $? -eq 0 ]
cp "$WORK/agent.err" "$ARTEFACTS/ups-agent.log"
cp "$WORK/notifications" "$ARTEFACTS/ups-notifications.json"

[ "$failures" -eq 0 ] || {
    echo "$failures check(s) failed; the agent's log:"
    cat "$WORK/agent.err"
    exit 1
}
echo "all UPS checks passed"
