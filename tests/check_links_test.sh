#!/usr/bin/env bash
# The link check on a planted file: a missing file, a missing heading and a
# third twin of a repeated heading are found; the links that resolve by the
# slug rule (code and punctuation dropped, other scripts' letters kept,
# twins numbered) and the links inside code are not.
#   check_links_test.sh PYTHON CHECK FIXTURE_DIR
set -u
PYTHON=$1 CHECK=$2 DIR=$3
out=$("$PYTHON" "$CHECK" "$DIR" "$DIR/index.md")
rc=$?
expected="BROKEN: index.md:11: missing.md: no file missing.md
BROKEN: index.md:12: other.md#nowhere: no heading #nowhere in other.md
BROKEN: index.md:13: #twice-2: no heading #twice-2 in index.md
1 files, 3 broken links"
if [ "$rc" -ne 1 ] || [ "$out" != "$expected" ]; then
    echo "FAIL: exit $rc, output:"
    echo "$out"
    exit 1
fi
echo "the link check finds the three planted faults and nothing else"
