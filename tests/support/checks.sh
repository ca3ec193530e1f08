# What the end-to-end test scripts share, sourced with the name of their work
# folder (". tests/support/checks.sh host-test"): a private work folder,
# removed at exit together with the simulator that SIM_PID names, and named
# checks that count their failures in "failures".
# shellcheck source=tests/support/children.sh
. "$(dirname "${BASH_SOURCE[0]}")/children.sh"
WORK=$(mktemp -d "/tmp/zorwex-$1.XXXXXX")
SIM_PID=""
cleanup() {
    [ -n "$SIM_PID" ] && signal_children TERM "$SIM_PID"
    rm -rf "$WORK"
}
trap cleanup EXIT
failures=0
check() { # description, condition...
    local what=$1
    shift
    if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
}
# The last run's standard output and error, as the scripts keep them.
has() { grep -qF -- "$1" "$WORK/out"; }
err_has() { grep -qF -- "$1" "$WORK/err"; }
