#!/usr/bin/env bash
# The Debian packages of the Linux build: what they hold (the driver exactly
# as ZORWEX.so, stripped files whose debug files the -dbg package holds by
# build id, a manual page per program, no MsgBox.exe stand-in), then the
# package unpacked in a scratch root and its own host stand-in, point-table
# command and simulator run against each other from there.
#   deb_test.sh BUILD_DIR
set -u
BUILD=$1
# shellcheck source=tests/support/checks.sh
. "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh" deb-test
die() { echo "FAIL: $*"; exit 1; }

(cd "$BUILD" && cpack -B "$WORK/packages" >"$WORK/cpack.log" 2>&1) || { cat "$WORK/cpack.log"; die "cpack"; }
version=$(sed -n 's/^#define ZORWEX_VERSION "\(.*\)"$/\1/p' "$BUILD/generated/version/zorwex_version.h")
deb=$WORK/packages/zorwex_${version}_amd64.deb
dbg=$WORK/packages/zorwex-dbg_${version}_amd64.deb
[ -f "$deb" ] && [ -f "$dbg" ] || die "packages missing: $(ls "$WORK/packages")"

check "package name and version" [ "$(dpkg-deb -f "$deb" Package Version | tr '\n' ' ')" = "Package: zorwex Version: $version " ]
check "depends on the ODBC driver manager" bash -c "dpkg-deb -f '$deb' Depends | grep -q 'libodbc2'"
check "the debug package depends on this version" [ "$(dpkg-deb -f "$dbg" Depends)" = "zorwex (= $version)" ]
dpkg-deb -c "$deb" | awk '{print $NF}' >"$WORK/files"
dpkg-deb -c "$dbg" | awk '{print $NF}' >"$WORK/dbgfiles"
check "the driver is ./usr/lib/zorwex/ZORWEX.so and nothing else of that name" \
    [ "$(grep -i 'zorwex\.so' "$WORK/files")" = "./usr/lib/zorwex/ZORWEX.so" ]
check "no MsgBox.exe in either package" bash -c "! grep -qi msgbox '$WORK/files' '$WORK/dbgfiles'"
for f in equip_schema.sql points_schema.sql templates.sql equip_schema.mariadb.sql \
    points_schema.mariadb.sql equip_schema.postgresql.sql points_schema.postgresql.sql; do
    check "schema $f" grep -qx "./usr/share/zorwex/schema/$f" "$WORK/files"
done
check "the UPS model of the example templates" grep -qx "./usr/share/zorwex/ups-model.json" "$WORK/files"
for f in Module.ini odbc.ini odbcinst.ini 60-zorwex-ups.rules zorwex-host.service zorwex-alerts.yml demo_ups.profile \
    sample.profile; do
    check "example $f" grep -qx "./usr/share/zorwex/examples/$f" "$WORK/files"
done
check "the agent's service, as its own user in dialout, and its sysusers file" bash -c "
    grep -qx './usr/lib/systemd/system/zorwex-agent.service' '$WORK/files' &&
    grep -qx './usr/lib/sysusers.d/zorwex-agent.conf' '$WORK/files'"
check "the package creates the agent's user on configure and depends on libmicrohttpd" bash -c "
    dpkg-deb -I '$deb' postinst | grep -q 'systemd-sysusers zorwex-agent.conf' &&
    dpkg-deb -f '$deb' Depends | grep -q libmicrohttpd"
for f in README.md CHANGELOG.md copyright; do
    check "document $f" grep -qx "./usr/share/doc/zorwex/$f" "$WORK/files"
done

ROOT=$WORK/root
mkdir -p "$ROOT"
dpkg-deb -x "$deb" "$ROOT" && dpkg-deb -x "$dbg" "$ROOT" || die "unpacking"
for exe in "$ROOT"/usr/bin/*; do
    name=$(basename "$exe")
    check "$name has a manual page that renders cleanly" bash -c \
        "zcat '$ROOT/usr/share/man/man1/$name.1.gz' | groff -k -man -ww -z -Tutf8 2>&1 | (! grep .)"
    check "$name --version" bash -c "'$exe' --version | head -1 | grep -qx '$name (ZORWEX) $version'"
done
for bin in "$ROOT"/usr/bin/* "$ROOT/usr/lib/zorwex/ZORWEX.so"; do
    name=$(basename "$bin")
    check "$name is stripped" bash -c "! readelf -S '$bin' | grep -q -e '\.debug_info' -e '\.symtab'"
    id=$(readelf -n "$bin" | sed -n 's/.*Build ID: //p')
    check "$name's debug file is in the debug package under its build id" \
        bash -c "readelf -S '$ROOT/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug' | grep -q '\.debug_info'"
done
# The installed manual on its own: its links lead to shipped chapters and
# headings, the installed paths it and the manual pages name are shipped,
# and the simulator's page names no file of the source tree.
DOC=$ROOT/usr/share/doc/zorwex
check "every relative link of the shipped Markdown files resolves to a shipped file" \
    python3 "$(dirname "${BASH_SOURCE[0]}")/../check_links.py" "$DOC" "$DOC"/*.md "$DOC"/docs/*.md
shipped_paths_named() {
    local path missing=0
    # A manual page writes a hyphen as \-.
    for path in $({ cat "$DOC"/*.md "$DOC"/docs/*.md; zcat "$ROOT"/usr/share/man/man1/*.gz; } |
        sed 's/\\-/-/g' | grep -ohE '/usr/[A-Za-z0-9_./-]*' | grep -i zorwex | sort -u); do
        path=${path%.}
        [ -e "$ROOT${path%/}" ] || { echo "not in the package: $path"; missing=1; }
    done
    return "$missing"
}
check "every installed path the documents and manual pages name is in the package" shipped_paths_named
check "the installed upssim.md names no file of the source tree" \
    bash -c "! grep -nE '(^|[^A-Za-z0-9_./-])(tools|tests|build)/' '$DOC/upssim.md'"
check "the driver carries its version for strings" \
    bash -c "strings '$ROOT/usr/lib/zorwex/ZORWEX.so' | grep -qx '@(#)ZORWEX driver $version'"
check "the driver exports the six entry points" bash -c \
    "[ \"\$(nm -D --defined-only '$ROOT/usr/lib/zorwex/ZORWEX.so' | awk '\$2 == \"T\" {print \$3}' | sort | tr '\n' ' ')\" = 'FreeDrv GetYC GetYX InitDrv Initialize SetEquipParm ' ]"

# The unpacked tree on its own: a configuration made from its schema,
# templates and simulator profile, its host stand-in finding its driver.
SHARE=$ROOT/usr/share/zorwex
printf '[SQLite3]\nDriver=libsqlite3odbc.so\n' >"$WORK/odbcinst.ini"
printf '[MODULE MDB]\nDriver=SQLite3\nDatabase=%s\n' "$WORK/module.db" >"$WORK/odbc.ini"
export ODBCSYSINI=$WORK ODBCINI=$WORK/odbc.ini
{
    cat "$SHARE/schema/equip_schema.sql" "$SHARE/schema/points_schema.sql" "$SHARE/schema/templates.sql"
    echo "INSERT INTO equip VALUES ('站','1','1号UPS','01','ZORWEX.DLL',1000,'','','','','','COM1',9600,'F',8,1,100,'','','');"
} | iconv -f UTF-8 -t GBK | sqlite3 "$WORK/module.db" || die "database"
"$ROOT/usr/bin/zorwex-points" --equip 1 --modules 4 --pdus 2 >"$WORK/points.out" 2>&1
check "the installed point-table command writes the points" [ $? -eq 0 ]
mkdir -p "$WORK/project/BINR"
printf '[LOGFILE]\nHadLog=1\nHexLog=1\n[ZORWEX PORTS]\nCOM1=%s\n' "$WORK/ttyUPS" >"$WORK/Module.ini"
export MODULE_INI=$WORK/Module.ini
"$ROOT/usr/bin/zorwex-upssim" --link "$WORK/ttyUPS" --profile "$SHARE/examples/demo_ups.profile" \
    >"$WORK/ready" 2>/dev/null </dev/null &
SIM_PID=$!
for _ in $(seq 500); do grep -q '^READY' "$WORK/ready" 2>/dev/null && break; sleep 0.02; done
check "the installed simulator is ready" grep -q '^READY' "$WORK/ready"
# From another directory, so that only the installed layout can lead the
# host stand-in to its driver.
(cd "$WORK" && "$ROOT/usr/bin/zorwex-host" --project-path "$WORK/project" --equip 1 --cycles 1) \
    >"$WORK/host.out" 2>&1
rc=$?
check "the installed host stand-in reads every point with status 1" [ "$rc" -eq 0 ]
check "through the installed driver" grep -q 'summary: 88 read(s), status 1: 88,' "$WORK/host.out"
check "the trace was written" test -s "$WORK/project/BINR/DebugComNN.log"
(cd "$WORK" && "$ROOT/usr/bin/zorwex-host" --check --no-ports --project-path "$WORK/project" --equip 1) \
    >"$WORK/check.out" 2>&1
check "the installed host stand-in checks the installed UPS model, which fits the example templates" \
    bash -c "grep -q '^note: UPS model $ROOT/usr/bin/../share/zorwex/ups-model.json: equipment 1: 88 of its 88 points mapped' '$WORK/check.out' &&
             ! grep -q '^error: UPS model' '$WORK/check.out'"
"$ROOT/usr/bin/zorwex-host" --version >"$WORK/version.out"
check "the host stand-in names the installed driver's version" \
    grep -qx "driver $ROOT/usr/bin/../lib/zorwex/ZORWEX.so: $version" "$WORK/version.out"

# The installed agent on the same site: its driver found from the installed
# layout, every point of the equipment valid on /metrics, then SIGTERM.
check "the agent's unit runs it as its user in dialout" bash -c "
    grep -qx 'User=zorwex-agent' '$ROOT/usr/lib/systemd/system/zorwex-agent.service' &&
    grep -qx 'SupplementaryGroups=dialout' '$ROOT/usr/lib/systemd/system/zorwex-agent.service' &&
    grep -qx 'm zorwex-agent dialout' '$ROOT/usr/lib/sysusers.d/zorwex-agent.conf'"
AGENT_PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
(cd "$WORK" && exec "$ROOT/usr/bin/zorwex-agent" --project-path "$WORK/project" --equip 1 \
    --listen 127.0.0.1:"$AGENT_PORT" --state-dir "$WORK/agent") 2>"$WORK/agent.err" &
AGENT_PID=$!
agent_valid() {
    [ "$(curl -sf "http://127.0.0.1:$AGENT_PORT/metrics" | grep -c '^zorwex_agent_point_status{.*} 1$')" -eq 88 ]
}
for _ in $(seq 300); do agent_valid && break; sleep 0.1; done
check "the installed agent serves every point with status 1" agent_valid
kill -TERM "$AGENT_PID"
wait "$AGENT_PID"
check "the installed agent stops with FreeDrv" bash -c "[ $? -eq 0 ] && grep -q 'FreeDrv result 0' '$WORK/agent.err'"

# TLS from the installed files alone: the distribution's libraries through
# the system's own search path, no RPATH and no libraries of the package's.
check "the installed agent has no RPATH or RUNPATH" bash -c "! readelf -d '$ROOT/usr/bin/zorwex-agent' | grep -q -e RPATH -e RUNPATH"
check "the package holds no TLS libraries of its own" bash -c "! grep -q '^./usr/lib/zorwex/tls' '$WORK/files'"
check "the unit's project path has its BINR, the state folder 0700" bash -c "
    grep -qx 'StateDirectory=zorwex-agent zorwex-agent/BINR' '$ROOT/usr/lib/systemd/system/zorwex-agent.service' &&
    grep -qx 'StateDirectoryMode=0700' '$ROOT/usr/lib/systemd/system/zorwex-agent.service' &&
    grep -q -- '--project-path /var/lib/zorwex-agent ' '$ROOT/usr/lib/systemd/system/zorwex-agent.service'"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$WORK/tls.key" -out "$WORK/tls.crt" -days 2 \
    -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 >/dev/null 2>&1
chmod 600 "$WORK/tls.key"
printf 'tls_server_config:\n  cert_file: tls.crt\n  key_file: tls.key\n' >"$WORK/web.yml"
(cd "$WORK" && exec "$ROOT/usr/bin/zorwex-agent" --project-path "$WORK/project" \
    --equip 1 --listen 127.0.0.1:"$AGENT_PORT" --state-dir "$WORK/agent-tls" \
    --web.config.file "$WORK/web.yml") 2>"$WORK/agent-tls.err" &
AGENT_PID=$!
for _ in $(seq 300); do
    curl -sf --cacert "$WORK/tls.crt" -o /dev/null "https://127.0.0.1:$AGENT_PORT/healthz" && break
    sleep 0.1
done
check "the installed agent serves over TLS" \
    curl -sf --cacert "$WORK/tls.crt" -o /dev/null "https://127.0.0.1:$AGENT_PORT/metrics"
kill -TERM "$AGENT_PID"
wait "$AGENT_PID"

if [ "$failures" -ne 0 ]; then
    echo "--- host output:"
    cat "$WORK/host.out" "$WORK/points.out" "$WORK/agent.err"
    exit 1
fi
echo "all package checks passed"
