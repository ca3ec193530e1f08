#!/usr/bin/env bash
# Runs one Windows test program under Wine in the private prefix of this test
# (its slot's, see wine-slot.sh). GBK texts survive CreateProcessA and window
# texts only under code page 936.
set -u
export WINEARCH=win32 WINEDEBUG=${WINEDEBUG:--all} LC_ALL=zh_CN.UTF-8
exec bash "$(dirname "${BASH_SOURCE[0]}")/wine-slot.sh" wine "$@"
