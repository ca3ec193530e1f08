#!/usr/bin/env bash
# Every C and C++ file of the tree is as the project's .clang-format writes
# it, with the clang-format version the machines have (14: another version
# formats some lines otherwise). Fixtures are files as planted, not code.
#   check_format.sh SOURCE_DIR
set -uo pipefail
cd "$1" || exit 1
tool=$(command -v clang-format-14 || command -v clang-format) ||
    { echo "SKIP: clang-format is not installed (./run setup)"; exit 77; }
"$tool" --version | grep -q 'version 14\.' ||
    { echo "SKIP: $tool is not version 14"; exit 77; }
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files -- '*.c' '*.cpp' '*.h' ':!:tests/fixtures/**')
else
    mapfile -t files < <(find . -path ./build -prune -o -path ./tests/fixtures -prune -o \
        \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) -print)
fi
# One file at a time was the slowest case of the edit loop: the files go to
# clang-format in batches side by side.
mapfile -t unformatted < <(printf '%s\0' "${files[@]}" |
    xargs -0 -r -n 16 -P "$(nproc 2>/dev/null || echo 2)" sh -c '
        tool=$1
        shift
        for file; do
            "$tool" --dry-run --Werror "$file" >/dev/null 2>&1 || echo "$file"
        done' sh "$tool" | sort)
if [ ${#unformatted[@]} -gt 0 ]; then
    printf 'not formatted (run: clang-format -i FILE):\n'
    printf '  %s\n' "${unformatted[@]}"
    exit 1
fi
echo "${#files[@]} files formatted"
