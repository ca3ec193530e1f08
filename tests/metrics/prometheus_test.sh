#!/usr/bin/env bash
# The metrics file read by real parts: the contract case polls the UPS
# simulator on a healthy and a silent line through the built library (the
# Linux build, or the DLL under Wine) and leaves zorwex.prom in a scratch
# folder; promtool checks it, Debian's node_exporter publishes it with its
# textfile collector, and a Prometheus of the test's own scrapes that. The
# answers of Prometheus' HTTP API must hold the healthy line's valid
# exchanges and the silent line's status 2. Everything listens on 127.0.0.1
# on free ports and is stopped by its process id.
# Usage: prometheus_test.sh CONTRACT_PROGRAM [EMULATOR...]
set -u
# shellcheck source=tests/support/children.sh
. "$(dirname "${BASH_SOURCE[0]}")/../support/children.sh"
PROGRAM=$1
shift
WORK=$(mktemp -d /tmp/zorwex-prometheus.XXXXXX)
PIDS=()
cleanup() {
    signal_children TERM "${PIDS[@]}"
    rm -rf "$WORK"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    for log in "$WORK"/*.log; do [ -f "$log" ] && { echo "--- $log"; tail -n 20 "$log"; }; done
    exit 1
}
for tool in prometheus prometheus-node-exporter promtool python3; do
    command -v "$tool" >/dev/null || fail "$tool is missing: ./run setup installs it"
done

# Prometheus and node_exporter run as an unprivileged user when the test
# runs as root, the way the database servers of the tests do.
AS=()
if [ "$(id -u)" -eq 0 ]; then
    AS=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
    chmod 0755 "$WORK"
fi

mkdir -p "$WORK/textfile"
chmod 0755 "$WORK/textfile"
ZORWEX_METRICS_KEEP=$WORK/textfile "$@" "$PROGRAM" \
    --gtest_filter=MetricsContract.PointReadsWriteTheFileWithBothLinesState \
    >"$WORK/contract.log" 2>&1 || fail "the contract case failed"
grep -q '\[  SKIPPED \]' "$WORK/contract.log" && fail "the contract case was skipped"
FILE=$WORK/textfile/zorwex.prom
[ -s "$FILE" ] || fail "the contract case left no $FILE"
chmod 0644 "$FILE"
promtool check metrics <"$FILE" >"$WORK/promtool.log" 2>&1 || fail "promtool check metrics"

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
EXPORTER_PORT=$(free_port)
PROM_PORT=$(free_port)
"${AS[@]}" prometheus-node-exporter --web.listen-address="127.0.0.1:$EXPORTER_PORT" \
    --collector.disable-defaults --collector.textfile \
    --collector.textfile.directory="$WORK/textfile" >"$WORK/node_exporter.log" 2>&1 &
PIDS+=($!)
mkdir -p "$WORK/tsdb"
chmod 0777 "$WORK/tsdb"
cat >"$WORK/prometheus.yml" <<YML
global:
  scrape_interval: 1s
  scrape_timeout: 1s
scrape_configs:
  - job_name: ups
    static_configs:
      - targets: ['127.0.0.1:$EXPORTER_PORT']
YML
"${AS[@]}" prometheus --config.file="$WORK/prometheus.yml" --storage.tsdb.path="$WORK/tsdb" \
    --web.listen-address="127.0.0.1:$PROM_PORT" >"$WORK/prometheus.log" 2>&1 &
PIDS+=($!)

# Waits (bounded to catch a hang) until Prometheus has scraped the file,
# then checks what its HTTP API answers.
python3 - "$PROM_PORT" "$WORK/contract.log" <<'PY' || fail "Prometheus' answers"
import json, sys, time, urllib.parse, urllib.request

port = sys.argv[1]

def query(q):
    url = "http://127.0.0.1:%s/api/v1/query?%s" % (port, urllib.parse.urlencode({"query": q}))
    with urllib.request.urlopen(url, timeout=5) as r:
        body = json.load(r)
    assert body["status"] == "success", body
    return body["data"]["result"]

deadline = time.time() + 60
status = []
while time.time() < deadline:
    try:
        status = query("zorwex_exchange_status")
        if len(status) >= 2:
            break
    except OSError:
        pass
    time.sleep(0.5)
assert len(status) >= 2, "Prometheus never held the file's series: %r" % status
by_equip = {s["metric"]["equip"]: s for s in status}
healthy, silent = by_equip["1"], by_equip["2"]
assert healthy["value"][1] == "1", healthy
assert healthy["metric"]["name"] == "\u5de5\u7a0b\u540d", healthy["metric"]  # the GBK name, as UTF-8
assert healthy["metric"]["code"] == "01", healthy["metric"]
assert silent["value"][1] == "2", silent
silent_port = silent["metric"]["port"]
healthy_port = healthy["metric"]["port"]

def one(q):
    r = query(q)
    assert len(r) == 1, (q, r)
    return float(r[0]["value"][1])

esc = lambda s: s.replace("\\", "\\\\").replace('"', '\\"')
assert one('zorwex_line_exchanges_total{outcome="valid",port="%s"}' % esc(healthy_port)) >= 1
assert one('zorwex_line_exchanges_total{outcome="silent",port="%s"}' % esc(silent_port)) >= 1
assert one('zorwex_line_exchanges_total{outcome="valid",port="%s"}' % esc(silent_port)) == 0
assert one('zorwex_line_port_open{port="%s"}' % esc(healthy_port)) == 1
# The healthy line answered during the contract case: a timestamp of today.
last = one('zorwex_line_last_valid_answer_timestamp_seconds{port="%s"}' % esc(healthy_port))
assert abs(time.time() - last) < 3600, last
assert query('zorwex_line_last_valid_answer_timestamp_seconds{port="%s"}' % esc(silent_port)) == []
assert one('zorwex_exchange_duration_seconds{equip="2"}') >= 0.3  # its reply time-out
print("Prometheus holds %d status series; healthy %s, silent %s" % (len(status), healthy_port, silent_port))
PY
echo "PASS: the metrics file through node_exporter and Prometheus"
