#!/usr/bin/env bash
# zorwex-agent against real parts: the UPS simulator on two lines (one of
# them silent), the real driver, a SQLite "MODULE MDB", promtool, a real
# Prometheus scraping the agent, headless Chromium on the status page,
# hostile clients, SIGHUP and SIGTERM.
#   agent_test.sh BUILD_DIR SOURCE_DIR
set -u
BUILD=$1 SRC=$2
AGENT=$BUILD/zorwex-agent HOST=$BUILD/zorwex-host SIM=$BUILD/tools/upssim/zorwex-upssim
for tool in prometheus promtool chromium curl python3 sqlite3 openssl; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (./run setup)"; exit 77; }
done

# shellcheck source=tests/support/checks.sh
. "$SRC/tests/support/checks.sh" agent-test
ARTEFACTS=$BUILD/artefacts/agent
mkdir -p "$ARTEFACTS"
# Every process the test starts (simulators, agents, Prometheus, the
# browser) is in PIDS, and the exit stops them all.
PIDS=()
cleanup() {
    signal_children TERM "${PIDS[@]}"
    rm -rf "$WORK"
}
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
# Waits up to 20 s for a command to succeed: only to catch a hang.
wait_for() {
    local i
    for i in $(seq 200); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
    return 1
}

printf '[SQLite3]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so\n' >"$WORK/odbcinst.ini"
printf '[MODULE MDB]\nDriver=SQLite3\nDatabase=%s/config.db\n' "$WORK" >"$WORK/odbc.ini"
# The second site's machine: its driver's data source is another database.
printf '[MODULE MDB]\nDriver=SQLite3\nDatabase=%s/site2.db\n' "$WORK" >"$WORK/odbc-site2.ini"
# A quick exchange, so that the silent line's cycle is short; the healthy
# line waits long enough that a loaded machine never makes it miss an answer
# (the log check counts its changes of state).
# A metrics section of the site's own must not reach the agent's driver.
printf '[ZORWEX EXCHANGE]\nFrameEnd=length\nPacing=20\nReplyTimeout=150\nAttempts=1\n[ZORWEX EXCHANGE %s/lineA]\nReplyTimeout=3000\n[zorwex metrics]\nFolder=/site/folder\n[ZORWEX PORTS]\n' "$WORK" >"$WORK/Module.ini"
export ODBCSYSINI=$WORK ODBCINI=$WORK/odbc.ini MODULE_INI=$WORK/Module.ini

start_sim() { # link profile
    "$SIM" --link "$1" --profile "$2" >"$1.ready" 2>/dev/null </dev/null &
    PIDS+=($!)
    wait_for grep -q '^READY' "$1.ready" || { echo "FAIL: simulator on $1 not ready"; exit 1; }
}
printf '01 01 * 14 6=3412 8=FE058000\n01 02 B0 12 7=0A00\n' >"$WORK/ups.profile"
printf '# nobody answers on this line\n' >"$WORK/silent.profile"
start_sim "$WORK/lineA" "$WORK/ups.profile"
start_sim "$WORK/lineB" "$WORK/silent.profile"
start_sim "$WORK/lineC" "$WORK/ups.profile"

# Rows are written as GBK, the host's code page. One name carries the
# characters that label values and HTML escape.
db() { iconv -f UTF-8 -t GBK | sqlite3 "$WORK/config.db"; }
{
    cat "$SRC/tests/fixtures/equip_schema.sql" "$SRC/tests/fixtures/points_schema.sql"
    cat <<SQL
INSERT INTO equip VALUES ('1','1','UPS','01','ZORWEX.DLL',0,'','','','','','$WORK/lineA',9600,'N',8,1,100,'','','');
INSERT INTO equip VALUES ('1','2','UPS2','01','ZORWEX.DLL',0,'','','','','','$WORK/lineB',9600,'N',8,1,100,'','','');
INSERT INTO UPS_ZORWEX_UPS_ANALOG_OPT (AssistNo,YcNo,YcName,Command,CmdParam) VALUES
  (1,2,'电池电压 "B\\<1>','01','8_0_8'), (1,1,'输出电压','01#','6_0_16'), (1,3,'模组电流','02_B0#','7_0_16'),
  (2,1,'静默电压','01#','6_0_16'), (2,2,'静默电池','01','8_0_8');
INSERT INTO UPS_ZORWEX_UPS_DIGIT_OPT (AssistNo,YxNo,YxName,Command,CmdParam,Status0,Status1) VALUES
  (1,1,'模组告警','02_B0','9_0_1','正常','告警'), (1,2,'模组运行','02_B0','7_1_1','停止','运行');
SQL
} | db

# What a host reads on line A, before the agent holds the line.
"$HOST" --json --equip 1 --project-path "$WORK" >"$WORK/host.json" 2>"$WORK/host.err"
check "zorwex-host reads equipment 1" [ $? -eq 0 ]

# Bad usage and an address in use, before the real run.
"$AGENT" --listen 127.0.0.1 >/dev/null 2>"$WORK/err"
check "--listen without a port: exit 2" [ $? -eq 2 ]
"$AGENT" --interval x >/dev/null 2>&1
check "a bad --interval: exit 2" [ $? -eq 2 ]

PORT=$(free_port)
URL=http://127.0.0.1:$PORT
"$AGENT" --listen 127.0.0.1:"$PORT" --interval 100 --metrics-interval 1 --state-dir "$WORK/state" \
    --project-path "$WORK" 2>"$WORK/agent.err" &
AGENT_PID=$!
PIDS+=($AGENT_PID)
wait_for curl -sf "$URL/healthz"
check "/healthz answers" bash -c "[ \"\$(curl -sf $URL/healthz)\" = ok ]"

# Every point of line A valid, line B's "#" point failed.
points_settled() {
    curl -sf "$URL/api/v1/points" | python3 -c '
import json, sys
d = json.load(sys.stdin)
p = {(x["equipment"], x["kind"], x["point"]): x for x in d["points"]}
assert all(x["status"] == 1 for k, x in p.items() if k[0] == 1)
assert p[(2, "yc", 1)]["status"] == 2
assert all(l["cycles"] >= 2 for l in d["lines"])'
}
wait_for points_settled
check "the healthy line's points valid, the silent line's '#' point status 2" points_settled

"$AGENT" --listen 127.0.0.1:"$PORT" --state-dir "$WORK/state2" --project-path "$WORK" \
    >/dev/null 2>"$WORK/inuse.err"
check "the address in use: exit 1 with the address named" \
    bash -c "[ $? -eq 1 ] && grep -q 'cannot serve on 127.0.0.1:$PORT' '$WORK/inuse.err'"


check "the agent's Module.ini: the site's settings and only its own metrics section" bash -c "
    grep -qx 'ReplyTimeout=150' '$WORK/state/Module.ini' && grep -qx '\[ZORWEX PORTS\]' '$WORK/state/Module.ini' &&
    ! grep -q '/site/folder' '$WORK/state/Module.ini' &&
    [ \$(grep -c '^Folder=$WORK/state/metrics\$' '$WORK/state/Module.ini') -eq 1 ]"

# Before the driver's first file, a stand-in of the agent's own shows the
# pass-through; the driver replaces it at its next write.
DRIVER_FILE=$WORK/state/metrics/zorwex.prom
[ -s "$DRIVER_FILE" ] || printf '# HELP zorwex_test_marker a stand-in\n# TYPE zorwex_test_marker gauge\nzorwex_test_marker 1\n' >"$DRIVER_FILE"
curl -sf "$URL/metrics" >"$WORK/metrics"
check "/metrics: the driver's file follows the agent's series" python3 - "$WORK/metrics" <<'PY'
import sys
text = open(sys.argv[1], encoding="utf-8").read()
assert "zorwex_agent_point_status" in text
agent_end = text.rindex("zorwex_agent_cycle_duration_seconds_count")
driver = [l for l in text.splitlines() if l.startswith("zorwex_") and not l.startswith("zorwex_agent_")]
assert driver and all(text.index(l) > agent_end for l in driver), driver[:3]
PY
check "/metrics: escaped UTF-8 names, a histogram per line, build info" python3 - "$WORK/metrics" <<'PY'
import sys
text = open(sys.argv[1], encoding="utf-8").read()
assert 'name="电池电压 \\"B\\\\<1>"' in text, [l for l in text.splitlines() if "电池电压" in l]
assert sum(l.startswith("zorwex_agent_cycle_duration_seconds_count{") for l in text.splitlines()) == 2
assert any(l.startswith("zorwex_agent_build_info{version=") for l in text.splitlines())
# No value series for points whose last read failed.
assert 'zorwex_agent_point_value{equipment="2"' not in text
PY
check "promtool check metrics passes" bash -c "promtool check metrics <'$WORK/metrics'"

# A second site: its own database, line and agent.
{
    cat "$SRC/tests/fixtures/equip_schema.sql" "$SRC/tests/fixtures/points_schema.sql"
    cat <<SQL
INSERT INTO equip VALUES ('1','7','UPS7','01','ZORWEX.DLL',0,'','','','','','$WORK/lineC',9600,'N',8,1,100,'','','');
INSERT INTO UPS_ZORWEX_UPS_ANALOG_OPT (AssistNo,YcNo,YcName,Command,CmdParam) VALUES (7,1,'二号站电压','01#','6_0_16');
SQL
} | iconv -f UTF-8 -t GBK | sqlite3 "$WORK/site2.db"
PORT2=$(free_port)
mkdir -p "$WORK/project2"
ODBCINI=$WORK/odbc-site2.ini "$AGENT" --listen 127.0.0.1:"$PORT2" --state-dir "$WORK/state-site2" \
    --project-path "$WORK/project2" 2>"$WORK/agent2.err" &
AGENT2_PID=$!
PIDS+=($AGENT2_PID)

# A real Prometheus scrapes both agents; its HTTP API must give back what the
# host read, the silent line down, and no value series for its points.
PROM_PORT=$(free_port)
cat >"$WORK/prometheus.yml" <<YML
global:
  scrape_interval: 1s
scrape_configs:
  - job_name: zorwex
    static_configs:
      - targets: ['127.0.0.1:$PORT']
        labels: {site: one}
      - targets: ['127.0.0.1:$PORT2']
        labels: {site: two}
YML
prometheus --config.file="$WORK/prometheus.yml" --storage.tsdb.path="$WORK/tsdb" \
    --web.listen-address=127.0.0.1:"$PROM_PORT" >"$WORK/prometheus.log" 2>&1 &
PIDS+=($!)
PROM=http://127.0.0.1:$PROM_PORT
query() { curl -sf --get "$PROM/api/v1/query" --data-urlencode "query=$1"; }
scraped() {
    query 'zorwex_agent_line_up' | python3 -c 'import json,sys; assert len(json.load(sys.stdin)["data"]["result"]) == 3' &&
        query 'zorwex_agent_point_value{site="two"}' | python3 -c 'import json,sys; assert json.load(sys.stdin)["data"]["result"]'
}
wait_for scraped
check "Prometheus scraped the agent" scraped
check "Prometheus: the healthy line's values are the host's" python3 - "$WORK/host.json" \
    "$(query 'zorwex_agent_point_value{equipment="1"}')" <<'PY'
import json, sys
host = {(r["kind"].lower(), r["point"]): r for r in map(json.loads, open(sys.argv[1], encoding="utf-8"))}
got = {(s["metric"]["kind"], int(s["metric"]["point"])): s for s in json.loads(sys.argv[2])["data"]["result"]}
assert set(got) == set(host), (sorted(got), sorted(host))
for k, s in got.items():
    assert float(s["value"][1]) == float(host[k]["raw"]), (k, s, host[k])
    assert s["metric"]["name"] == host[k]["name"], (s, host[k])
PY
check "Prometheus: the silent line down, its '#' point status 2, no value series" python3 - \
    "$(query 'zorwex_agent_point_status{equipment="2",point="1",kind="yc"}')" \
    "$(query 'zorwex_agent_point_value{equipment="2"}')" \
    "$(query "zorwex_agent_line_up{line=\"$WORK/lineB\"}")" <<'PY'
import json, sys
status, value, line = (json.loads(a)["data"]["result"] for a in sys.argv[1:4])
assert [s["value"][1] for s in status] == ["2"], status
assert value == [], value
assert [s["value"][1] for s in line] == ["0"], line
PY

check "Prometheus: one query returns both sites' points" python3 - \
    "$(query 'count by (site) (zorwex_agent_point_status == 1)')" <<'PY'
import json, sys
r = {s["metric"]["site"]: int(s["value"][1]) for s in json.loads(sys.argv[1])["data"]["result"]}
assert r == {"one": 5, "two": 1}, r
PY
kill -TERM "$AGENT2_PID"
wait "$AGENT2_PID"

# A scrape while 500 idle and 64 slow clients hold connections, all from
# this machine: each of five scrapes is timed; the fastest must be within
# the second that a scraper allows, and none may take five (before the event
# threads, 10 to 15 s). Then every idle connection is closed by its own
# time-out.
cat >"$WORK/crowd.py" <<'PY'
import base64, select, socket, ssl, sys, threading, time
port, scheme, cafile, user = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
ctx = ssl.create_default_context(cafile=cafile) if scheme == "https" else None
def connect(tls):
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    return ctx.wrap_socket(s, server_hostname="127.0.0.1") if tls and ctx else s
idle = [connect(False) for _ in range(500)]
slow = [connect(True) for _ in range(64)]
for s in slow:
    s.sendall(b"GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ")
stop = threading.Event()
def drip():
    while not stop.wait(0.5):
        for s in slow:
            try:
                s.sendall(b"a")
            except OSError:
                pass
threading.Thread(target=drip, daemon=True).start()
auth = b"Authorization: Basic " + base64.b64encode(user.encode()) + b"\r\n" if user else b""
def scrape():
    start = time.monotonic()
    s = connect(True)
    s.sendall(b"GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth + b"\r\n")
    data = b""
    while True:
        b = s.recv(65536)
        if not b:
            break
        data += b
    s.close()
    assert data.startswith(b"HTTP/1.1 200 "), data[:200]
    assert b"zorwex_agent_build_info" in data
    return time.monotonic() - start
times = [scrape() for _ in range(5)]
stop.set()
print("scrapes took " + ", ".join("%.3f s" % t for t in times))
assert min(times) < 1.0 and max(times) < 5.0, times
# Each idle connection ends by its own time-out (5 s), well within 60 s.
deadline = time.monotonic() + 60
open_ = set(idle)
while open_ and time.monotonic() < deadline:
    ready, _, _ = select.select(list(open_)[:900], [], [], 1)
    for s in ready:
        if s.recv(1) == b"":
            open_.discard(s)
assert not open_, "%d idle connections still open" % len(open_)
PY
# The second site again, with TLS and basic authentication from a web
# configuration in the exporters' format.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$WORK/tls.key" -out "$WORK/tls.crt" -days 2 \
    -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 >/dev/null 2>&1
# Cost 10, as sites set it: a check takes tens of ms, enough for the load
# check below to see every core a flood of wrong passwords would take.
HASH=$(python3 -c 'import crypt; print(crypt.crypt("s3cret", crypt.mksalt(crypt.METHOD_BLOWFISH, rounds=1 << 10)))' 2>/dev/null)
printf 'tls_server_config:\n  cert_file: tls.crt\n  key_file: tls.key\nbasic_auth_users:\n  prom: %s\n' \
    "${HASH/\$2b\$/\$2y\$}" >"$WORK/web.yml"
printf 'tls_server_config:\n  cert_file: tls.crt\n  key_file: tls.key\n  client_auth_type: RequireAndVerifyClientCert\n' >"$WORK/web-bad.yml"
ODBCINI=$WORK/odbc-site2.ini "$AGENT" --web.config.file "$WORK/web-bad.yml" --state-dir "$WORK/state-bad" \
    >/dev/null 2>"$WORK/bad.err"
check "a web configuration with a key the agent does not apply: exit 1, the key named" \
    bash -c "[ $? -eq 1 ] && grep -q 'client_auth_type is not supported' '$WORK/bad.err'"
# Links planted in the state folder lead the agent nowhere: it writes no
# key at all and replaces a link at its copy of Module.ini.
mkdir -m 700 "$WORK/state-tls"
printf 'another user\n' >"$WORK/victim"
ln -s "$WORK/victim" "$WORK/state-tls/tls.pem"
ln -s "$WORK/victim" "$WORK/state-tls/Module.ini"
PORT3=$(free_port)
ODBCINI=$WORK/odbc-site2.ini "$AGENT" --listen 127.0.0.1:"$PORT3" --web.config.file "$WORK/web.yml" \
    --state-dir "$WORK/state-tls" --project-path "$WORK/project2" 2>"$WORK/agent3.err" &
AGENT3_PID=$!
PIDS+=($AGENT3_PID)
TLS_URL=https://127.0.0.1:$PORT3
wait_for curl -s --cacert "$WORK/tls.crt" -o /dev/null "$TLS_URL/healthz"
code() { curl -s --cacert "$WORK/tls.crt" -o /dev/null -w '%{http_code}' "$@"; }
check "TLS: a scrape without credentials is refused" [ "$(code "$TLS_URL/metrics")" = 401 ]
check "TLS: a wrong password is refused" [ "$(code -u prom:wrong "$TLS_URL/metrics")" = 401 ]
check "TLS: with the credentials the scrape succeeds" bash -c "
    [ \"\$(curl -s --cacert '$WORK/tls.crt' -u prom:s3cret -o '$WORK/tls.metrics' -w '%{http_code}' '$TLS_URL/metrics')\" = 200 ] &&
    grep -q '^zorwex_agent_build_info' '$WORK/tls.metrics'"
check "TLS: plain HTTP gets nothing" bash -c "! curl -sf -o /dev/null 'http://127.0.0.1:$PORT3/metrics'"
check "TLS: a scrape within 1 s beside 500 idle and 64 slow clients" \
    python3 "$WORK/crowd.py" "$PORT3" https "$WORK/tls.crt" prom:s3cret
# 32 clients with wrong passwords: the checks take at most the few cores of
# their own threads, the scraper's verified password is not checked again,
# and a stop in the middle of the flood ends at once.
cat >"$WORK/flood.py" <<'PY'
import base64, os, socket, ssl, sys, threading, time
port, cafile, pid = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
ctx = ssl.create_default_context(cafile=cafile)
def get(user):
    s = ctx.wrap_socket(socket.create_connection(("127.0.0.1", port), timeout=30), server_hostname="127.0.0.1")
    s.sendall(b"GET /metrics HTTP/1.1\r\nHost: x\r\nAuthorization: Basic " + base64.b64encode(user) + b"\r\n\r\n")
    data = b""
    while True:
        b = s.recv(65536)
        if not b:
            break
        data += b
    s.close()
    return data.split(b" ", 2)[1]
def cpu():
    f = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(f[11]) + int(f[12])) / os.sysconf("SC_CLK_TCK")
stop = threading.Event()
codes = []
def flood(n):
    while not stop.is_set():
        codes.append(get(b"prom:wrong%d" % n))
threads = [threading.Thread(target=flood, args=(n,), daemon=True) for n in range(32)]
for t in threads:
    t.start()
time.sleep(1)
c0, t0 = cpu(), time.monotonic()
times = []
for _ in range(5):
    start = time.monotonic()
    assert get(b"prom:s3cret") == b"200"
    times.append(time.monotonic() - start)
    time.sleep(0.4)
cores = (cpu() - c0) / (time.monotonic() - t0)
stop.set()
for t in threads:
    t.join()
print("scrapes took %s; the agent used %.1f cores; answers %s" % (
    ", ".join("%.3f s" % t for t in times), cores, sorted(set(codes))))
assert set(codes) <= {b"401", b"503"} and b"401" in codes, set(codes)
assert cores < 4, cores
assert min(times) < 1.0 and max(times) < 5.0, times
PY
check "TLS: 32 clients with wrong passwords take a few cores, a scrape stays quick" \
    python3 "$WORK/flood.py" "$PORT3" "$WORK/tls.crt" "$AGENT3_PID"
python3 "$WORK/flood.py" "$PORT3" "$WORK/tls.crt" "$AGENT3_PID" >/dev/null 2>&1 &
FLOOD_PID=$!
sleep 2
start=$(date +%s%N)
kill -TERM "$AGENT3_PID"
wait "$AGENT3_PID"
rc=$?
elapsed=$((($(date +%s%N) - start) / 1000000))
signal_children TERM "$FLOOD_PID"
check "TLS: a stop during the flood of passwords: exit 0 in ${elapsed} ms" \
    bash -c "[ $rc -eq 0 ] && [ $elapsed -lt 10000 ]"
check "TLS: the planted links' target untouched, the copy of Module.ini gone at exit" bash -c "
    [ \"\$(cat '$WORK/victim')\" = 'another user' ] && [ ! -e '$WORK/state-tls/Module.ini' ] &&
    [ -L '$WORK/state-tls/tls.pem' ]"

# A state folder that other users can write is refused; without one, the
# agent's folder in /tmp goes when it stops.
mkdir -m 777 "$WORK/state-open"
ODBCINI=$WORK/odbc-site2.ini "$AGENT" --state-dir "$WORK/state-open" --listen 127.0.0.1:"$(free_port)" \
    >/dev/null 2>"$WORK/open.err"
check "a state folder others can write: exit 1, the folder and its mode named" bash -c "
    [ $? -eq 1 ] && grep -q 'state-open can be written by other users (mode 0777)' '$WORK/open.err'"
PORT4=$(free_port)
(cd "$WORK/project2" && ODBCINI=$WORK/odbc-site2.ini exec "$AGENT" --listen 127.0.0.1:"$PORT4" \
    --project-path "$WORK/project2") 2>"$WORK/agent4.err" &
AGENT4_PID=$!
PIDS+=($AGENT4_PID)
wait_for curl -sf "http://127.0.0.1:$PORT4/healthz"
# The server answers before the start's last line is written: wait for it.
wait_for grep -q 'state in /tmp/zorwex-agent\.' "$WORK/agent4.err"
TMP_STATE=$(sed -n 's/.*state in \(\/tmp\/zorwex-agent\.[^ ]*\)$/\1/p' "$WORK/agent4.err")
check "without --state-dir: a folder of its own in /tmp, 0700" \
    bash -c "[ -n '$TMP_STATE' ] && [ \"\$(stat -c %a '$TMP_STATE')\" = 700 ]"
kill -TERM "$AGENT4_PID"
wait "$AGENT4_PID"
check "without --state-dir: the folder is gone at exit" bash -c "[ -n '$TMP_STATE' ] && [ ! -e '$TMP_STATE' ]"

# The status page in a real browser: every point name and the cycle picture.
CHROME_FLAGS=(--headless --disable-gpu --disable-quic --no-first-run --disable-background-networking
    --disable-component-update --disable-sync)
[ "$(id -u)" -eq 0 ] && CHROME_FLAGS+=(--no-sandbox)
chromium "${CHROME_FLAGS[@]}" --user-data-dir="$WORK/chrome1" --dump-dom "$URL/" \
    >"$WORK/dom.html" 2>"$WORK/chrome.log"
chromium "${CHROME_FLAGS[@]}" --user-data-dir="$WORK/chrome2" --window-size=1200,1400 \
    --screenshot="$ARTEFACTS/status-page.png" "$URL/" >/dev/null 2>>"$WORK/chrome.log"
check "Chromium: every point name, the cycle pictures with a bar per '#' read" python3 - \
    "$WORK/dom.html" "$URL/api/v1/points" <<'PY'
import html, json, re, sys, urllib.request
dom = open(sys.argv[1], encoding="utf-8").read()
points = json.load(urllib.request.urlopen(sys.argv[2]))["points"]
names = [html.unescape(n) for n in re.findall(r'<td class="name">(.*?)</td>', dom)]
missing = [p["name"] for p in points if p["name"] not in names]
assert not missing, missing
svgs = re.findall(r"<svg.*?</svg>", dom, re.S)
assert len(svgs) == 2, len(svgs)
# Line A has two '#' reads, line B one, failed.
assert sorted(s.count("<title>") for s in svgs) == [1, 2], svgs
assert any("exchange failed" in s for s in svgs)
PY
check "a screenshot of the status page is kept" [ -s "$ARTEFACTS/status-page.png" ]

# Hostile clients: huge headers, idle connections, unknown paths, a method
# that would change something; polling and values go on.
cycles() { curl -sf "$URL/api/v1/points" | python3 -c 'import json,sys; print(min(l["cycles"] for l in json.load(sys.stdin)["lines"]))'; }
before=$(cycles)
check "hostile requests are refused and polling goes on" python3 - "$PORT" <<'PY'
import socket, sys, time
port = int(sys.argv[1])
def ask(raw, timeout=30):
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    try:
        s.sendall(raw)
        return s.recv(200).split(b"\r\n")[0]
    except (ConnectionResetError, BrokenPipeError):
        return b"reset"
    finally:
        s.close()
idle = [socket.create_connection(("127.0.0.1", port)) for _ in range(40)]
huge = b"GET /metrics HTTP/1.1\r\nHost: x\r\nX-Big: " + b"a" * 200000 + b"\r\n\r\n"
status = ask(huge)
assert not status.startswith(b"HTTP/1.1 200"), status
assert ask(b"GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n").startswith(b"HTTP/1.1 404"), "404"
assert ask(b"POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n").startswith(b"HTTP/1.1 405"), "405"
for s in idle:
    s.close()
PY
# Whole answers, the date aside: each length is its body's, each says that
# the connection closes, and the odd request forms get an answer.
check "whole answers: OPTIONS *, an absolute URI, HEAD, an encoded NUL, 405, HTTP/2.0" python3 - "$PORT" <<'PY'
import re, socket, sys
port = int(sys.argv[1])
def ask(raw):
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    s.sendall(raw)
    data = b""
    while True:
        b = s.recv(65536)
        if not b:
            break
        data += b
    s.close()
    return re.sub(rb"\r\nDate: [^\r]*\r\n", b"\r\nDate: -\r\n", data)
common = (b"Connection: close\r\nContent-Type: text/plain; charset=utf-8\r\nCache-Control: no-store\r\n"
          b"X-Content-Type-Options: nosniff\r\nContent-Security-Policy: default-src 'none'; "
          b"style-src 'unsafe-inline'; img-src data:\r\n")
allow = b"Allow: GET, HEAD, OPTIONS\r\n"
not_found = b"not found: the agent serves /, /metrics, /api/v1/points, /api/v1/ups and /healthz\n"
def answer(status, body, extra=b"", length=None):
    n = len(body) if length is None else length
    return (b"HTTP/1.1 " + status + b"\r\nDate: -\r\n" + common + extra + b"Content-Length: " +
            str(n).encode() + b"\r\n\r\n" + body)
cases = [
    (b"OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n", answer(b"200 OK", b"", allow)),
    (b"GET http://127.0.0.1/healthz HTTP/1.1\r\nHost: x\r\n\r\n", answer(b"200 OK", b"ok\n")),
    (b"GET /healthz HTTP/1.0\r\n\r\n", answer(b"200 OK", b"ok\n")),
    (b"HEAD /healthz HTTP/1.1\r\nHost: x\r\n\r\n", answer(b"200 OK", b"", length=3)),
    (b"GET /healthz%00.html HTTP/1.1\r\nHost: x\r\n\r\n", answer(b"404 Not Found", not_found)),
    (b"POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n",
     answer(b"405 Method Not Allowed", b"only GET and HEAD here\n", allow)),
    (b"DELETE / HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nbody",
     answer(b"405 Method Not Allowed", b"only GET and HEAD here\n", allow)),
]
for raw, want in cases:
    got = ask(raw)
    assert got == want, (raw, got, want)
# The library's own refusal of a version it does not speak: its status line
# in the version it speaks, and a length that is the body's.
got = ask(b"GET /healthz HTTP/2.0\r\nHost: x\r\n\r\n")
head, _, body = got.partition(b"\r\n\r\n")
assert head.startswith(b"HTTP/1.1 505 "), got
assert b"\r\nContent-Length: %d" % len(body) in head, got
PY

check "a scrape within 1 s beside 500 idle and 64 slow clients" python3 "$WORK/crowd.py" "$PORT" http - ""

more_cycles() { [ "$(cycles)" -gt $((before + 2)) ]; }
wait_for more_cycles
check "after the hostile requests: more cycles, the same values" bash -c "$(declare -f cycles more_cycles points_settled); before=$before URL=$URL; more_cycles && points_settled"

# Once per change of state: one line per equipment and line, not per poll.
check "the log says each state once" bash -c "
    [ \$(grep -c 'equipment 1 on line .*: answers' '$WORK/agent.err') -eq 1 ] &&
    [ \$(grep -c 'equipment 2 on line .*: gives no value' '$WORK/agent.err') -eq 1 ] &&
    [ \$(grep -c 'line $WORK/lineB: down' '$WORK/agent.err') -eq 1 ]"

# SIGHUP reads the point tables again.
echo "INSERT INTO UPS_ZORWEX_UPS_ANALOG_OPT (AssistNo,YcNo,YcName,Command,CmdParam) VALUES (1,4,'新点','01','6_0_16');" | db
kill -HUP "$AGENT_PID"
new_point() { curl -sf "$URL/api/v1/points" | python3 -c '
import json, sys
p = [x for x in json.load(sys.stdin)["points"] if x["name"] == "新点"]
assert p and p[0]["status"] == 1'; }
wait_for new_point
check "SIGHUP: a new point is polled" new_point
check "the driver's metrics line once, the reload included" \
    [ "$(grep -c 'metrics: .* is written at most every' "$WORK/agent.err")" -eq 1 ]

# SIGTERM: FreeDrv, exit 0. The stop takes about 0.7 s; the bound only
# catches a stop that hangs, since a loaded machine may take longer.
start=$(date +%s%N)
kill -TERM "$AGENT_PID"
wait "$AGENT_PID"
rc=$?
elapsed=$((($(date +%s%N) - start) / 1000000))
check "SIGTERM: exit 0 with FreeDrv in ${elapsed} ms" bash -c "[ $rc -eq 0 ] && [ $elapsed -lt 10000 ] &&
    grep -q 'FreeDrv result 0' '$WORK/agent.err'"
cp "$WORK/agent.err" "$ARTEFACTS/agent.log"


[ "$failures" -eq 0 ] || { echo "$failures check(s) failed; the agents' logs:"; cat "$WORK"/agent*.err; exit 1; }
echo "all agent checks passed"
