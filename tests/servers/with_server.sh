#!/usr/bin/env bash
# Runs a command beside a private database server of one kind, with the
# server's settings and its ODBC configuration in the command's environment.
# The server is stopped when the command ends, however it ends.
# Usage: with_server.sh mariadb|postgresql COMMAND [ARG...]
set -u
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
DBSERVER="$ROOT/tools/dbserver/dbserver.sh"
kind=$1
shift

dir=$(mktemp -d /tmp/zorwex-db.XXXXXX)
trap 'bash "$DBSERVER" stop "$dir"' EXIT
trap 'exit 130' INT TERM
started=$(date +%s%N)
bash "$DBSERVER" start "$kind" "$dir" $$ || exit 1
echo "with_server: $kind up in $((($(date +%s%N) - started) / 1000000)) ms in $dir"
set -a
# shellcheck disable=SC1091
. "$dir/server.env"
set +a
export ODBCSYSINI=$ZORWEX_DB_ODBCSYSINI
"$@"
exit $?
