#!/usr/bin/env bash
# A private database server for the demo and the tests: a MariaDB or a
# PostgreSQL instance in a folder of its own, on a local socket only (no
# TCP port), run as an unprivileged user, with a database "module" and a
# user "zorwex" whose password is made up for this run.
#
#   dbserver.sh start mariadb|postgresql DIR [OWNER_PID]
#   dbserver.sh stop DIR
#
# DIR must be an empty folder with a short path (socket paths are limited to
# about 100 bytes) that the server's user can reach, e.g. from
# `mktemp -d /tmp/zorwex-db.XXXXXX`. start leaves in DIR:
#   server.env         shell assignments to source (user, password, socket,
#                      ODBCINI, ODBCSYSINI for each architecture, MYSQL_HOME)
#   odbc.ini           the data source "MODULE MDB" on this server
#   odbc/<arch>/odbcinst.ini   the server's ODBC driver for x86_64 and, when
#                      installed, i386 (the Windows build under Wine)
#   my.cnf             (MariaDB) the connector's own option file, read through
#                      MYSQL_HOME, which takes connection texts without a
#                      socket to this server
# With OWNER_PID, a watchdog stops the server once that process is gone, so
# that a test run killed outright does not leave the server behind.
# stop ends the server and removes DIR; it is harmless to call it twice.
set -euo pipefail

SELF=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/$(basename "${BASH_SOURCE[0]}")
DB_NAME=module
DB_USER=zorwex
LIB64=/usr/lib/x86_64-linux-gnu/odbc
LIB32=/usr/lib/i386-linux-gnu/odbc

die() {
    printf 'dbserver: %s\n' "$*" >&2
    exit 1
}

usage() {
    echo "usage: dbserver.sh start mariadb|postgresql DIR [OWNER_PID] | stop DIR" >&2
    exit 2
}

is_root() { [ "$(id -u)" -eq 0 ]; }

# Runs a command as the account that owns the server's files.
as_owner() {
    local account=$1
    shift
    if is_root; then
        runuser -u "$account" -- "$@"
    else
        "$@"
    fi
}

pg_bin() {
    local dir
    dir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
    [ -n "$dir" ] && [ -x "$dir/initdb" ] ||
        die "PostgreSQL is not installed (no /usr/lib/postgresql/*/bin/initdb); run ./run setup"
    printf '%s' "$dir"
}

# Waits up to $1 tenths of a second for a command to succeed.
wait_for() {
    local tenths=$1
    shift
    local i
    for ((i = 0; i < tenths; i++)); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    return 1
}

# Whether PID is still a process of this server (its command line names
# TEXT): a pid file outlives its process, and the kernel hands the number
# on to any process, another test run's as well.
is_ours() {
    [[ "$1" =~ ^[0-9]+$ ]] && tr '\0' '\n' <"/proc/$1/cmdline" 2>/dev/null | grep -qF -- "$2"
}
# Sends SIGNAL to PID while it is ours, waits up to 30 s for it to end, then
# kills it.
stop_ours() {
    local sig=$1 pid=$2 text=$3
    is_ours "$pid" "$text" || return 0
    kill "-$sig" "$pid" 2>/dev/null || true
    wait_for 300 gone "$pid" "$text" || { is_ours "$pid" "$text" && kill -9 "$pid" 2>/dev/null; }
    return 0
}
gone() { ! is_ours "$1" "$2"; }

show_log() {
    [ -f "$1" ] && tail -n 20 "$1" | sed 's/^/    /' >&2
    return 0
}

write_odbcinst() {
    local dir=$1 name=$2 file=$3
    mkdir -p "$dir/odbc/x86_64" "$dir/odbc/i386"
    [ -f "$LIB64/$file" ] || die "the ODBC driver $LIB64/$file is not installed; run ./run setup"
    printf '[%s]\nDriver=%s\n' "$name" "$LIB64/$file" >"$dir/odbc/x86_64/odbcinst.ini"
    if [ -f "$LIB32/$file" ]; then
        printf '[%s]\nDriver=%s\n' "$name" "$LIB32/$file" >"$dir/odbc/i386/odbcinst.ini"
    else
        : >"$dir/odbc/i386/odbcinst.ini"
    fi
}

start_mariadb() {
    local dir=$1 password=$2
    local d=$dir/mariadb
    command -v mariadbd >/dev/null || [ -x /usr/sbin/mariadbd ] ||
        die "MariaDB is not installed (no mariadbd); run ./run setup"
    local mariadbd
    mariadbd=$(command -v mariadbd || echo /usr/sbin/mariadbd)
    mkdir -p "$d"
    local user_opt=()
    if is_root; then
        chown mysql:mysql "$d"
        user_opt=(--user=mysql)
    fi
    # Native asynchronous I/O draws on a machine-wide pool of contexts that
    # other servers on the machine may have used up; these instances are small
    # enough to do without it. A bootstrap that still fails is tried again in
    # a fresh folder before the run gives up, and its errors are shown first.
    local attempt
    for attempt in 1 2 3; do
        rm -rf "$d/data"
        if mariadb-install-db --no-defaults "${user_opt[@]}" --datadir="$d/data" \
            --auth-root-authentication-method=normal --skip-test-db --skip-name-resolve \
            --innodb-use-native-aio=0 >"$d/install.log" 2>&1; then
            break
        fi
        grep -i -E '\[ERROR\]|error' "$d/install.log" | head -n 10 | sed 's/^/    /' >&2 || true
        if [ "$attempt" = 3 ]; then
            show_log "$d/install.log"
            die "mariadb-install-db failed in $d (log: $d/install.log)"
        fi
        sleep 1
    done
    # Its own session, so that a terminal's signals reach it only through stop.
    setsid "$mariadbd" --no-defaults "${user_opt[@]}" --datadir="$d/data" \
        --socket="$d/mysqld.sock" --skip-networking --pid-file="$d/mysqld.pid" \
        --log-error="$d/error.log" --character-set-server=utf8mb4 \
        --collation-server=utf8mb4_general_ci --skip-log-bin --innodb-buffer-pool-size=32M \
        --innodb-flush-log-at-trx-commit=0 --innodb-use-native-aio=0 --max-connections=40 \
        </dev/null >/dev/null 2>&1 &
    # setsid runs in place of the background shell here, so this is the
    # server's own pid, for stop before the server has written its pid file.
    echo $! >"$d/server.pid"
    if ! wait_for 300 mariadb-admin --no-defaults --socket="$d/mysqld.sock" -uroot ping; then
        show_log "$d/error.log"
        die "MariaDB did not start in $d (log: $d/error.log)"
    fi
    mariadb --no-defaults --socket="$d/mysqld.sock" -uroot <<SQL
CREATE DATABASE $DB_NAME CHARACTER SET utf8mb4;
CREATE USER '$DB_USER'@'localhost' IDENTIFIED BY '$password';
GRANT ALL ON $DB_NAME.* TO '$DB_USER'@'localhost';
SQL
    # The connection text of the database helpers names the driver so.
    write_odbcinst "$dir" "MySQL ODBC 3.51 Driver" libmaodbc.so
    cat >"$dir/odbc.ini" <<INI
[MODULE MDB]
Driver=MySQL ODBC 3.51 Driver
Server=localhost
Socket=$d/mysqld.sock
Database=$DB_NAME
UID=$DB_USER
PWD=$password
CHARSET=gbk
INI
    printf '[odbc]\nprotocol=socket\nsocket=%s\n' "$d/mysqld.sock" >"$dir/my.cnf"
    printf 'ZORWEX_DB_SOCKET=%q\nMYSQL_HOME=%q\n' "$d/mysqld.sock" "$dir" >>"$dir/server.env"
}

start_postgresql() {
    local dir=$1 password=$2
    local d=$dir/postgresql bin
    bin=$(pg_bin)
    mkdir -p "$d"
    is_root && chown postgres:postgres "$d"
    if ! as_owner postgres "$bin/initdb" -D "$d/data" -E UTF8 --locale=C -U postgres \
        --auth-local=trust --auth-host=reject >"$dir/initdb.log" 2>&1; then
        show_log "$dir/initdb.log"
        die "initdb failed in $d (log: $dir/initdb.log)"
    fi
    # The superuser needs no password on this private socket; everyone else does.
    printf 'local all postgres trust\nlocal all all scram-sha-256\n' |
        as_owner postgres tee "$d/data/pg_hba.conf" >/dev/null
    if ! as_owner postgres "$bin/pg_ctl" -D "$d/data" -l "$d/server.log" -w -t 30 \
        -o "-k $d -c listen_addresses='' -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c shared_buffers=16MB -c max_connections=40" \
        start >"$dir/pg_ctl.log" 2>&1 </dev/null; then
        show_log "$d/server.log"
        die "PostgreSQL did not start in $d (log: $d/server.log)"
    fi
    "$bin/psql" -X -q -h "$d" -U postgres -d postgres -v ON_ERROR_STOP=1 >/dev/null <<SQL
CREATE ROLE $DB_USER LOGIN PASSWORD '$password';
CREATE DATABASE $DB_NAME OWNER $DB_USER ENCODING 'UTF8' TEMPLATE template0;
SQL
    write_odbcinst "$dir" "PostgreSQL ANSI" psqlodbca.so
    cat >"$dir/odbc.ini" <<INI
[MODULE MDB]
Driver=PostgreSQL ANSI
Servername=$d
Port=5432
Database=$DB_NAME
Username=$DB_USER
Password=$password
ConnSettings=SET client_encoding TO 'GBK'
INI
    printf 'ZORWEX_DB_SOCKET=%q\n' "$d" >>"$dir/server.env"
}

stop_server() {
    local dir=$1
    [ -d "$dir" ] || return 0
    # The watchdog first, unless it is the one stopping.
    if [ -f "$dir/watchdog.pid" ]; then
        local w
        w=$(cat "$dir/watchdog.pid")
        [ "$w" != "$$" ] && is_ours "$w" "$dir" && kill "$w" 2>/dev/null || true
    fi
    if [ -f "$dir/mariadb/server.pid" ]; then
        stop_ours TERM "$(cat "$dir/mariadb/server.pid")" "--datadir=$dir/mariadb/data"
    fi
    if [ -f "$dir/postgresql/data/postmaster.pid" ]; then
        # Fast shutdown: sessions are ended, nothing is waited for.
        stop_ours INT "$(head -n 1 "$dir/postgresql/data/postmaster.pid")" "$dir/postgresql/data"
    fi
    if [ -z "${ZORWEX_DB_KEEP:-}" ]; then
        rm -rf "$dir"
    fi
}

cmd_start() {
    [ $# -ge 2 ] || usage
    local kind=$1 dir=$2 owner=${3:-}
    case "$kind" in mariadb | postgresql) ;; *) usage ;; esac
    [ -d "$dir" ] || die "$dir is not a folder"
    dir=$(cd "$dir" && pwd)
    [ ${#dir} -le 60 ] || die "$dir is too long for a socket path; use a folder under /tmp"
    [ -z "$(ls -A "$dir")" ] || die "$dir is not empty"
    chmod 711 "$dir"
    if is_root; then
        local account=postgres
        [ "$kind" = mariadb ] && account=mysql
        id "$account" >/dev/null 2>&1 || die "there is no user $account; run ./run setup"
        runuser -u "$account" -- test -x "$dir" ||
            die "the user $account cannot reach $dir; use a folder under /tmp"
    fi
    local password
    password=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
    {
        printf 'ZORWEX_DB_DIR=%q\nZORWEX_DB_KIND=%q\nZORWEX_DB_NAME=%q\n' "$dir" "$kind" "$DB_NAME"
        printf 'ZORWEX_DB_USER=%q\nZORWEX_DB_PASSWORD=%q\n' "$DB_USER" "$password"
        printf 'ODBCINI=%q\n' "$dir/odbc.ini"
        printf 'ZORWEX_DB_ODBCSYSINI=%q\n' "$dir/odbc/x86_64"
        printf 'ZORWEX_DB_ODBCSYSINI_I386=%q\n' "$dir/odbc/i386"
    } >"$dir/server.env"
    chmod 600 "$dir/server.env"
    # From here on, a failure must not leave a half-started server behind.
    trap 'stop_server "$dir"' EXIT
    "start_$kind" "$dir" "$password"
    trap - EXIT
    chmod 600 "$dir/odbc.ini"
    if [ -n "$owner" ]; then
        setsid bash -c 'while kill -0 "$1" 2>/dev/null; do sleep 1; done; exec bash "$2" stop "$3"' \
            watchdog "$owner" "$SELF" "$dir" </dev/null >/dev/null 2>&1 &
        echo $! >"$dir/watchdog.pid"
    fi
}

[ $# -ge 1 ] || usage
command=$1
shift
case "$command" in
start) cmd_start "$@" ;;
stop)
    [ $# -eq 1 ] || usage
    stop_server "$1"
    ;;
*) usage ;;
esac
