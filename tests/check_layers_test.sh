#!/usr/bin/env bash
# The include-direction check on a tree of two layers where the lower one
# reaches up three ways (by name, by relative path, from the root) and down
# once: it must fail and name exactly the three upward lines.
set -uo pipefail
python=$1
check=$2
tree=$3
out=$("$python" "$check" "$tree" low: high:low)
rc=$?
expected='low/planted.cpp:2: includes "high.h" of layer high; low may use no other layer
low/planted.cpp:3: includes "../high/high.h" of layer high; low may use no other layer
low/planted.cpp:4: includes "high/high.h" of layer high; low may use no other layer'
if [ $rc -ne 1 ]; then
    echo "FAIL: the check exited $rc on a planted upward include (want 1)"
    echo "$out"
    exit 1
fi
if [ "$(grep '^low/' <<<"$out")" != "$expected" ]; then
    echo "FAIL: the check reported"
    echo "$out"
    echo "want"
    echo "$expected"
    exit 1
fi
echo "the planted upward includes were caught"
