# After the chapter's commands, on the same scratch machine: what they were
# meant to leave behind, and what the site's tools say when the field goes
# wrong in the ways a commissioning visit meets.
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
check "the scan wrote equipment 1 at device 01 on COM1" \
    [ "$(sqlite3 /var/lib/zorwex/module.db "SELECT equip_id || ' ' || com_adr FROM equip WHERE equip_no = '1'")" = "01 COM1" ]

SITE=(--project-path /var/lib/zorwex)
as_service() { runuser -u zorwex -- "$@"; }
OUT=$(mktemp)
SIM_OUT=$(mktemp)
sim_up() {
    zorwex-upssim --link /dev/ttyUPS0 "$@" --profile /usr/share/zorwex/examples/demo_ups.profile \
        >"$SIM_OUT" 2>/dev/null </dev/null &
    SIM=$!
    for _ in $(seq 300); do grep -q '^READY' "$SIM_OUT" && break; sleep 0.1; done
}
sim_down() { kill "$SIM"; wait "$SIM" 2>/dev/null; }

# The port held by another user's program: the check as the service user
# names that program, not itself.
sim_up --group dialout --mode 0660
HOLDER_OUT=$(mktemp)
zorwex-host "${SITE[@]}" --equip 1 --cycles 0 --interval 100 >"$HOLDER_OUT" 2>&1 &
HOLDER=$!
for _ in $(seq 300); do grep -q '^cycle 1 ' "$HOLDER_OUT" && break; sleep 0.1; done
as_service zorwex-host --check "${SITE[@]}" >"$OUT" 2>&1
check "a held port: the check as the service user names the holder" \
    grep -qE "^error: port COM1 \(/dev/ttyUPS0\): the device (is in use|cannot be opened) .*: held by process $HOLDER \(zorwex-host, user root\)$" "$OUT"
check "a held port: the check does not name itself" bash -c "! grep -q 'this process' '$OUT'"
[ "$failures" -eq 0 ] || cat "$OUT"
kill "$HOLDER"
wait "$HOLDER"
rm -f "$HOLDER_OUT"
sim_down

# The simulator's terminal as the system makes it: the advice names the
# simulator's options, not the terminals' group.
sim_up
as_service zorwex-host --check "${SITE[@]}" >"$OUT" 2>&1
check "the simulator's own terminal: the advice gives its --group and --mode" \
    grep -q "the group tty is that of terminals.*zorwex-upssim --group dialout --mode 0660" "$OUT"
check "the simulator's own terminal: no advice to join tty" bash -c "! grep -q 'usermod -aG tty' '$OUT'"
sim_down

# No UPS on the line: the host's closing line says the port never opened.
as_service zorwex-host "${SITE[@]}" --equip 1 >"$OUT" 2>&1
check "a port that never opened is named so at the end" \
    grep -q "equipment 1 (address 01 on port COM1) gave no value: its port did not open" "$OUT"
check "a port that never opened: the UPS is not called silent" bash -c "! grep -q 'never answered' '$OUT'"

# A typo in the line rate, and the site's Module.ini taken away.
cp -p /var/lib/zorwex/module.db /var/lib/zorwex/module.db.keep
sqlite3 /var/lib/zorwex/module.db "UPDATE equip SET baud = 960 WHERE equip_no = '1'"
mv /etc/Module.ini /etc/Module.ini.keep
as_service zorwex-host --check --no-ports "${SITE[@]}" >"$OUT" 2>&1
check "a baud typo is flagged" grep -q 'warning: equip row "1": baud 960 is no rate a UPS line uses .*write 9600' "$OUT"
check "an absent /etc/Module.ini is named as absent" grep -q '^check: Module.ini /etc/Module.ini (absent), ' "$OUT"
mv /etc/Module.ini.keep /etc/Module.ini
mv /var/lib/zorwex/module.db.keep /var/lib/zorwex/module.db
rm -f "$OUT" "$SIM_OUT"

[ "$failures" -eq 0 ]
