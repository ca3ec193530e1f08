#!/usr/bin/env bash
# Runs a command with WINEPREFIX set to the prefix of the Wine slot that ctest
# handed this test: ./run test makes one prefix per slot under
# ZORWEX_WINE_POOL, and ctest names the slot in CTEST_RESOURCE_GROUP_0_WINE
# ("id:3,slots:1"). Outside such a run, WINEPREFIX stays as it was given.
set -u
if [ -n "${ZORWEX_WINE_POOL:-}" ] && [ -n "${CTEST_RESOURCE_GROUP_0_WINE:-}" ]; then
    slot=${CTEST_RESOURCE_GROUP_0_WINE#id:}
    export WINEPREFIX=$ZORWEX_WINE_POOL/${slot%%,*}
fi
: "${WINEPREFIX:?set WINEPREFIX to a private prefix, as ./run test does}"
exec "$@"
