# After the chapter's commands, on the same scratch machine: what they were
# meant to leave behind.
set -u
failures=0
check() {
    local what=$1
    shift
    if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
}
check "the package is installed" bash -c "dpkg-query -W -f='\${Status}' zorwex | grep -q 'ok installed'"
check "the data source is registered" grep -q '^\[MODULE MDB\]' /etc/odbc.ini
check "the equipment has its points" \
    [ "$(sqlite3 /var/lib/zorwex/module.db 'SELECT COUNT(*) FROM UPS_ZORWEX_UPS_ANALOG_OPT WHERE AssistNo = 1')" -gt 0 ]
check "the Linux build wrote its trace" test -s /var/lib/zorwex/BINR/DebugComNN.log
check "the site folder belongs to the service user" [ "$(stat -c %U /var/lib/zorwex/BINR/DebugComNN.log)" = zorwex ]
check "the Windows build under Wine wrote its trace" test -s /root/.wine-zorwex/drive_c/site/BINR/DebugComNN.log
[ "$failures" -eq 0 ]
