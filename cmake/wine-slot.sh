#!/usr/bin/env bash
# Runs a command with WINEPREFIX set to the prefix of the Wine slot that ctest
# handed this test: ./run test makes one prefix per slot under
# ZORWEX_WINE_POOL, and ctest names the slot in CTEST_RESOURCE_GROUP_0_WINE
# ("id:3,slots:1"). Outside such a run, WINEPREFIX stays as it was given.
#   wine-slot.sh COMMAND [ARG...]
#   wine-slot.sh --lasting-server   (in the prefix it would run a command in)
set -u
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
