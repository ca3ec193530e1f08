#!/usr/bin/env bash
# The DLL must load on Windows XP SP3: every function it imports must be in
# the allow-list of its system DLL (<dir>/<dll name in lower case>.txt, one
# name a line, # for comments). A DLL without a list, a function not on its
# list, or an import by ordinal fails the check. Usage: check_imports.sh
# <dll> <allow-list dir>
set -euo pipefail
dll=$1
lists=$2
objdump=${OBJDUMP:-i686-w64-mingw32-objdump}

dump=$("$objdump" -p "$dll") || { echo "FAIL: cannot read $dll"; exit 1; }
# "<dll> <function>" for every import; an import by ordinal has no name.
imports=$(awk '
    /^[[:space:]]*DLL Name:/ { dll = tolower($3); next }
    /^[[:space:]]*vma:/ { next }
    dll != "" && NF == 0 { dll = ""; next }
    dll != "" && /^\t[0-9a-f]+\t/ {
        if (NF >= 3) print dll, $3; else print dll, "<ordinal " $2 ">"
    }' <<<"$dump")
[ -n "$imports" ] || { echo "FAIL: no import table found in $dll"; exit 1; }

bad=0
while read -r name func; do
    list="$lists/${name%.dll}.txt"
    if [ ! -f "$list" ]; then
        echo "FAIL: $name is not an allowed DLL (no $list): imports $func"
        bad=1
        continue
    fi
    if ! grep -v '^#' "$list" | grep -qxF "$func"; then
        echo "FAIL: $name $func is not on the Windows XP SP3 list $list"
        bad=1
    fi
done <<<"$imports"
[ "$bad" -eq 0 ] || exit 1
echo "imports ok: $(wc -l <<<"$imports") functions of $(cut -d' ' -f1 <<<"$imports" | sort -u | tr '\n' ' ')"
