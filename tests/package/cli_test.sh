#!/usr/bin/env bash
# The conventions every program keeps: --help on stdout with status 0,
# --version alone with status 0 and with anything beside it (a value too) a
# usage error, every usage error on stderr in one shape ("NAME: problem",
# then "Try 'NAME --help' for more information.") with status 2, and a
# manual page that documents every option of the help and the exit statuses.
#   cli_test.sh MAN_DIR PROGRAM...
set -u
MAN=$1
shift
failures=0
check() {
    local what=$1
    shift
    if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
}
WORK=$(mktemp -d /tmp/zorwex-cli-test.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
for exe in "$@"; do
    name=$(basename "$exe")
    "$exe" --help >"$WORK/out" 2>"$WORK/err"
    check "$name --help: status 0" [ $? -eq 0 ]
    check "$name --help: usage on stdout" grep -q "^usage: $name" "$WORK/out"
    check "$name --help: nothing on stderr" [ ! -s "$WORK/err" ]
    grep -o -- '--[a-z][a-z-]*' "$WORK/out" | sort -u >"$WORK/options"
    "$exe" --version >"$WORK/version" 2>&1
    check "$name --version: status 0" [ $? -eq 0 ]
    check "$name --version: name and version" grep -Eqx "$name \(ZORWEX\) [0-9]+\.[0-9]+\.[0-9]+" <(head -1 "$WORK/version")
    usage_shape() { # what, arguments...
        local what=$1
        shift
        "$exe" "$@" >"$WORK/out" 2>"$WORK/err"
        check "$name $what: status 2" [ $? -eq 2 ]
        check "$name $what: nothing on stdout" [ ! -s "$WORK/out" ]
        check "$name $what: two lines on stderr, the problem and the pointer to --help" \
            bash -c "[ \$(wc -l <'$WORK/err') -eq 2 ] && head -1 '$WORK/err' | grep -q '^$name: ' &&
                     [ \"\$(tail -1 '$WORK/err')\" = \"Try '$name --help' for more information.\" ]"
    }
    usage_shape "with an unknown option" --no-such-option
    check "$name with an unknown option: says so on stderr" grep -q -- '--no-such-option' "$WORK/err"
    usage_shape "--version with an argument beside it" --version extra
    usage_shape "--version with a value" --version=1
    page=$MAN/$name.1
    check "$name has a manual page" test -f "$page"
    [ -f "$page" ] || continue
    # The page as man shows it, options and all.
    groff -k -man -Tutf8 -P-cbou "$page" 2>/dev/null >"$WORK/page"
    while read -r option; do
        check "$name's manual page documents $option" grep -q -- "$option" "$WORK/page"
    done <"$WORK/options"
    check "$name's manual page has its exit statuses" grep -q '^EXIT STATUS' "$WORK/page"
    check "$name's manual page renders without warnings" \
        bash -c "groff -k -man -ww -z -Tutf8 '$page' 2>&1 | (! grep .)"
done
[ "$failures" -eq 0 ] || exit 1
echo "all command-line checks passed"
