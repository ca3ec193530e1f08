#!/usr/bin/env bash
# The import check must refuse a DLL that imports GetTickCount64, and name
# that import. Usage: check_imports_test.sh <check_imports.sh> <planted dll>
# <allow-list dir>
set -uo pipefail
check=$1
planted=$2
lists=$3
out=$(bash "$check" "$planted" "$lists" 2>&1)
rc=$?
echo "$out"
if [ "$rc" -eq 0 ]; then
    echo "FAIL: the check passed a DLL that imports GetTickCount64"
    exit 1
fi
grep -q 'kernel32.dll GetTickCount64 ' <<<"$out" || {
    echo "FAIL: the check failed without naming GetTickCount64"
    exit 1
}
echo "ok: the planted GetTickCount64 import was refused"
