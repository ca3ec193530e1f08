#!/usr/bin/env bash
# The zip of the Windows build: what it holds (stripped files with a debug
# link to the debug zip's files, the version resource, in every .exe and
# .dll only imports that Windows XP SP3 has, no MsgBox.exe stand-in, CR LF
# texts), then both zips unpacked
# into one folder and its host stand-in run under Wine against the
# simulator, finding the driver beside itself.
#   zip_test.sh BUILD_DIR SIMULATOR SOURCE_DIR
set -u
BUILD=$1 SIM=$2 SRC=$3
[ -x "$SIM" ] || { echo "SKIP: no simulator at $SIM (build the Linux tree first)"; exit 77; }
: "${WINEPREFIX:?set WINEPREFIX to a private prefix, as ./run test does}"
# shellcheck source=tests/support/checks.sh
. "$SRC/tests/support/checks.sh" zip-test
die() { echo "FAIL: $*"; exit 1; }

(cd "$BUILD" && cpack -B "$WORK/packages" >"$WORK/cpack.log" 2>&1) || { cat "$WORK/cpack.log"; die "cpack"; }
version=$(sed -n 's/^#define ZORWEX_VERSION "\(.*\)"$/\1/p' "$BUILD/generated/version/zorwex_version.h")
zip=$WORK/packages/zorwex-$version-win32.zip
dbgzip=$WORK/packages/zorwex-$version-win32-debug.zip
[ -f "$zip" ] && [ -f "$dbgzip" ] || die "zips missing: $(ls "$WORK/packages")"
mkdir -p "$WORK/site"
(cd "$WORK/site" && cmake -E tar xf "$zip" && cmake -E tar xf "$dbgzip") || die "unpacking"
DIR=$WORK/site/zorwex-$version-win32
(cd "$DIR" && find . -type f | sort) >"$WORK/files"
expected="./CHANGELOG.md ./LICENSE.txt ./README.txt ./ZORWEX.dll ./ZORWEX.dll.debug ./docs/dialog.png
./examples/Module.ini ./schema/equip_schema.mariadb.sql ./schema/equip_schema.postgresql.sql
./schema/equip_schema.sql ./schema/points_schema.mariadb.sql ./schema/points_schema.postgresql.sql
./schema/points_schema.sql ./schema/templates.sql ./ups-model.json ./zorwex-host.exe ./zorwex-host.exe.debug
./zorwex-points.exe ./zorwex-points.exe.debug ./zorwex-scan.exe ./zorwex-scan.exe.debug
./zorwex-trace.exe ./zorwex-trace.exe.debug"
check "the zips hold exactly the release files (no MsgBox.exe)" \
    [ "$(tr '\n' ' ' <"$WORK/files")" = "$(echo $expected) " ]

OBJDUMP=i686-w64-mingw32-objdump
# Every program and library of the zip starts on Windows XP SP3: only
# functions on the allow-lists of the system DLLs, whatever the file.
while IFS= read -r -d '' bin; do
    check "${bin#"$DIR"/} imports only what Windows XP SP3 has" \
        bash "$SRC/tests/check_imports.sh" "$bin" "$SRC/driver/imports"
done < <(find "$DIR" -type f \( -iname '*.exe' -o -iname '*.dll' \) -print0)
for bin in ZORWEX.dll zorwex-host.exe zorwex-points.exe zorwex-scan.exe zorwex-trace.exe; do
    f=$DIR/$bin
    check "$bin is stripped" bash -c "! $OBJDUMP -h '$f' | grep -q '\.debug_info'"
    check "$bin links to its debug file" bash -c \
        "i686-w64-mingw32-objcopy --dump-section .gnu_debuglink='$WORK/link' '$f' '$WORK/copy' &&
         [ \"\$(tr '\\0' '\\n' <'$WORK/link' | head -1)\" = '$bin.debug' ]"
    check "$bin's debug file has the debug information" bash -c "$OBJDUMP -h '$f.debug' | grep -q '\.debug_info'"
    check "$bin carries the version resource" bash -c \
        "strings -el '$f' | grep -A1 -x ProductVersion | grep -qx '$version'"
done
check "the driver exports the six entry points at their ordinals" \
    bash "$SRC/tests/check_exports.sh" "$DIR/ZORWEX.dll"
check "the driver's description" bash -c "strings -el '$DIR/ZORWEX.dll' | grep -qx 'ZORWEX driver for modular UPS cabinets'"
check "texts have CR LF line ends" bash -c "head -1 '$DIR/README.txt' | grep -q $'\r$' && head -1 '$DIR/examples/Module.ini' | grep -q $'\r$'"
# The README is the Windows one: plain ASCII for any Notepad, every line CR
# LF, and it names no file that only the source tree or the Linux package has.
check "the README is ASCII text with CR LF on every line" bash -c \
    "! LC_ALL=C grep -q '[^[:print:][:space:]]' '$DIR/README.txt' && ! grep -qv $'\r$' '$DIR/README.txt'"
check "the README names no file outside the zip" bash -c \
    "! grep -qE 'tests/|docs/performance|upssim|\.deb\b|/usr/' '$DIR/README.txt'"
check "the README's version is the zip's" grep -q "ZORWEX $version for Windows" "$DIR/README.txt"

# The unpacked folder as a site runs it: a SQLite data source through the
# 32-bit driver manager, COM1 mapped to the simulator, the host stand-in
# loading ZORWEX.dll from beside itself.
printf '[SQLite3]\nDriver=libsqlite3odbc.so\n' >"$WORK/odbcinst.ini"
printf '[MODULE MDB]\nDriver=SQLite3\nDatabase=%s\n' "$WORK/module.db" >"$WORK/odbc.ini"
export ODBCSYSINI=$WORK ODBCINI=$WORK/odbc.ini
{
    cat "$DIR/schema/equip_schema.sql" "$DIR/schema/points_schema.sql" "$DIR/schema/templates.sql"
    echo "INSERT INTO equip VALUES ('站','1','1号UPS','01','ZORWEX.DLL',1000,'','','','','','COM1',9600,'F',8,1,100,'','','');"
} | tr -d '\r' | iconv -f UTF-8 -t GBK | sqlite3 "$WORK/module.db" || die "database"
wine_run() { "$SRC/cmake/wine-exec.sh" "$@" 2>>"$WORK/wine-err" </dev/null | tr -d '\r'; return "${PIPESTATUS[0]}"; }
wine_run "$DIR/zorwex-points.exe" --equip 1 --modules 4 --pdus 2 >"$WORK/points.out"
check "the zip's point-table command writes the points" [ $? -eq 0 ]
"$SIM" --link "$WORK/ttyUPS" --profile "$SRC/tests/fixtures/demo_ups.profile" >"$WORK/ready" 2>/dev/null </dev/null &
SIM_PID=$!
for _ in $(seq 500); do grep -q '^READY' "$WORK/ready" 2>/dev/null && break; sleep 0.02; done
check "the simulator is ready" grep -q '^READY' "$WORK/ready"
mkdir -p "$WORK/project/BINR"
printf '[LOGFILE]\r\nHadLog=1\r\nHexLog=1\r\n' >"$WINEPREFIX/drive_c/windows/Module.ini"
WINEDEBUG=-all wine reg add 'HKLM\Software\Wine\Ports' /v COM1 /t REG_SZ /d "$WORK/ttyUPS" /f >/dev/null 2>&1
wineserver -k >/dev/null 2>&1 # the port mapping is read when the Wine server starts
wineserver -w >/dev/null 2>&1
# A prefix of ./run test's pool gets its lasting server back.
[ -z "${ZORWEX_WINE_POOL:-}" ] || bash "$SRC/cmake/wine-slot.sh" --lasting-server
wine_run "$DIR/zorwex-host.exe" --project-path "Z:${WORK//\//\\}\\project" --equip 1 >"$WORK/host.out"
rc=$?
check "the zip's host stand-in reads every point with status 1" [ "$rc" -eq 0 ]
check "through the zip's driver" grep -q 'summary: 88 read(s), status 1: 88,' "$WORK/host.out"
check "the trace was written" test -s "$WORK/project/BINR/DebugComNN.log"
wine_run "$DIR/zorwex-host.exe" --check --no-ports --project-path "Z:${WORK//\//\\}\\project" --equip 1 >"$WORK/check.out"
check "the zip's host stand-in checks the UPS model beside it, which fits the example templates" \
    bash -c "grep -q '^note: UPS model .*ups-model.json: equipment 1: 88 of its 88 points mapped' '$WORK/check.out' &&
             ! grep -q '^error: UPS model' '$WORK/check.out'"
rm -f "$WINEPREFIX/drive_c/windows/Module.ini"
WINEDEBUG=-all wine reg delete 'HKLM\Software\Wine\Ports' /v COM1 /f >/dev/null 2>&1

if [ "$failures" -ne 0 ]; then
    echo "--- output:"
    cat "$WORK/host.out" "$WORK/points.out" "$WORK/wine-err"
    exit 1
fi
echo "all zip checks passed"
