#!/usr/bin/env bash
# The shared-database check on a planted list: two cases on one file without
# a lock, two on another under a common lock, one case with two names for its
# own file. It must fail and name exactly the unlocked file.
set -uo pipefail
python=$1
check=$2
listing=$3
out=$("$python" "$check" --listing "$listing")
rc=$?
if [ $rc -ne 1 ]; then
    echo "FAIL: the check exited $rc on a planted shared database (want 1)"
    echo "$out"
    exit 1
fi
if [ "$(grep -c . <<<"$out")" -ne 1 ] || ! grep -q '^/x/shared.db: shared by run.A.First, run.A.Second ' <<<"$out"; then
    echo "FAIL: the check reported"
    echo "$out"
    exit 1
fi
echo "the planted shared database was caught"
