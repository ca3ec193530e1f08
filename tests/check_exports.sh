#!/usr/bin/env bash
# The library's export table is part of the host contract: exactly six names,
# and for the DLL exactly these ordinals, nothing decorated, only system DLLs
# imported.
set -euo pipefail
lib=$1
expected="1 InitDrv
2 Initialize
4 SetEquipParm
5 GetYC
6 GetYX
10 FreeDrv"
fail() { echo "FAIL: $*"; exit 1; }
case "$lib" in
*.dll)
    dump=$(i686-w64-mingw32-objdump -p "$lib")
    # objdump numbers the name table from 0; ordinals start at the base, 1.
    grep -q 'Ordinal Base 1' <<<"$dump" || fail "ordinal base is not 1"
    table=$(awk '/\[Ordinal\/Name Pointer\] Table/{on=1;next} on&&NF==0{on=0} on{gsub(/[][]/," ");print $1+1, $2}' <<<"$dump" | sort -n)
    [ "$table" = "$expected" ] || fail "export table is
$table"
    slots=$(awk '/^Export Address Table -- Ordinal Base/{on=1;next} on&&NF==0{on=0} on{c++} END{print c+0}' <<<"$dump")
    [ "$slots" -eq 6 ] || fail "address table has $slots filled entries"
    grep -Eq 'Export Address Table[[:space:]]+0000000a' <<<"$dump" || fail "address table is not 10 entries long"
    imports=$(awk '/DLL Name:/{print tolower($3)}' <<<"$dump" | sort -u | tr '\n' ' ')
    for dll in $imports; do
        case "$dll" in
        kernel32.dll|user32.dll|odbc32.dll|msvcrt.dll|advapi32.dll|gdi32.dll|comctl32.dll|shell32.dll|ole32.dll|oleaut32.dll|ws2_32.dll|api-ms-win-*) ;;
        *) fail "imports non-system DLL $dll" ;;
        esac
    done
    echo "export table ok; imports: $imports"
    ;;
*)
    names=$(nm -D --defined-only "$lib" | awk '$2=="T"{print $3}' | sort)
    want=$(cut -d' ' -f2 <<<"$expected" | sort)
    [ "$names" = "$want" ] || fail "exported functions are
$names"
    other=$(nm -D --defined-only "$lib" | awk '$2!="T" && $2!="A"{print $3}')
    [ -z "$other" ] || fail "also exports $other"
    echo "export table ok"
    ;;
esac
