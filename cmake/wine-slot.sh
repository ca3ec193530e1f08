#!/usr/bin/env bash
# Runs a command with WINEPREFIX set to the prefix of the Wine slot that ctest
# handed this test: ./run test makes one prefix per slot under
# ZORWEX_WINE_POOL, and ctest names the slot in CTEST_RESOURCE_GROUP_0_WINE
# ("id:3,slots:1"). Outside such a run, WINEPREFIX stays as it was given.
#   wine-slot.sh COMMAND [ARG...]
#   wine-slot.sh --lasting-server   (in the prefix it would run a command in)
#   wine-slot.sh --end PREFIX...    (before the prefixes are removed)
set -u
if [ "${1:-}" = --end ]; then
    # Ends each prefix's server, and removes the folder that the server made
    # for its socket (/tmp/wine-XXXXXX/server-DEV-INODE, after the prefix's
    # device and inode), which Wine leaves behind for good.
    shift
    for prefix in "$@"; do
        prefix=${prefix%/}
        [ -d "$prefix" ] || continue
        WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true
        WINEPREFIX=$prefix wineserver -w >/dev/null 2>&1 || true
        name=$(printf 'server-%s-%x' "$(stat -c %D "$prefix")" "$(stat -c %i "$prefix")")
        for dir in /tmp/wine-*/"$name" "/tmp/.wine-$(id -u)/$name"; do
            [ -d "$dir" ] || continue
            rm -rf "$dir"
            rmdir "${dir%/*}" 2>/dev/null || true
        done
    done
    exit 0
fi
if [ -n "${ZORWEX_WINE_POOL:-}" ] && [ -n "${CTEST_RESOURCE_GROUP_0_WINE:-}" ]; then
    slot=${CTEST_RESOURCE_GROUP_0_WINE#id:}
    export WINEPREFIX=$ZORWEX_WINE_POOL/${slot%%,*}
fi
: "${WINEPREFIX:?set WINEPREFIX to a private prefix, as ./run test does}"
if [ "${1:-}" = --lasting-server ]; then
    # One server for the prefix's whole life, and its helper programs,
    # started quietly: those that a test's program starts keep the test's
    # output open after the test, and start cold for the next test.
    wineserver -p >/dev/null 2>&1 </dev/null || true
    LC_ALL=zh_CN.UTF-8 wineboot >/dev/null 2>&1 </dev/null || true
    exit 0
fi
exec "$@"
