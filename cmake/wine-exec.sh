#!/usr/bin/env bash
# Runs one Windows test program under Wine in the private prefix of this test run.
# GBK texts survive CreateProcessA and window texts only under code page 936.
set -u
: "${WINEPREFIX:?set WINEPREFIX to a private prefix, as ./run test does}"
export WINEARCH=win32 WINEDEBUG=${WINEDEBUG:--all} LC_ALL=zh_CN.UTF-8
exec wine "$@"
