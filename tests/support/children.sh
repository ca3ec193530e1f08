# Sourced by the test scripts that start processes of their own.
#
# signal_children SIGNAL PID... signals those of the given processes that are
# still children of this shell, and waits for them to end. A child that has
# ended frees its pid at once (bash reaps its children), and the kernel hands
# the number on, to any process: another suite's, another test run's. A pid
# kept in a list after its process has been stopped, or has stopped on its
# own, must not reach kill.
is_child() {
    local stat
    [[ "$1" =~ ^[0-9]+$ ]] && stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    # The parent is the second field after the name, which may itself hold
    # spaces and parentheses: read from the last ")".
    stat=${stat##*) }
    stat=${stat#* }
    [ "${stat%% *}" = "$BASHPID" ]
}
signal_children() {
    local sig=$1 pid
    shift
    for pid in "$@"; do
        is_child "$pid" && kill "-$sig" "$pid" 2>/dev/null
    done
    for pid in "$@"; do
        is_child "$pid" && wait "$pid" 2>/dev/null
    done
    return 0
}
