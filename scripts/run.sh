#!/usr/bin/env bash
# Installs what is missing, builds, starts a PostgreSQL cluster of our own under .pg/ and runs
# nubo-api against it in local mode (AUTH_DISABLED=true). Ctrl-C stops nubo-api; the database
# keeps running for the next start (scripts/run.sh stop-db stops it).
set -euo pipefail
source "$(dirname "$0")/lib.sh"

PG_PORT=${NUBO_PG_PORT:-55432}
API_PORT=${PORT:-8081}

pg_dirs() {
  PG_HOME=$NUBO_ROOT/.pg
  pg_user_setup
  # The server runs as another user when we are root; it needs to reach its folder.
  if [ "$(id -u)" -eq 0 ] && ! runuser -u "$PG_USER" -- test -x "$NUBO_ROOT"; then
    PG_HOME=/var/lib/nubo-pg/$(printf '%s' "$NUBO_ROOT" | sha256sum | cut -c1-12)
    log "the checkout is not reachable by $PG_USER; keeping the database in $PG_HOME"
  fi
  PG_DATA=$PG_HOME/data
  # Unix socket paths are short; a deep checkout gets its socket in a private temporary folder.
  PG_SOCK=$PG_HOME/run
  if [ ${#PG_SOCK} -gt 80 ]; then
    PG_SOCK=/tmp/nubo-pg-$(printf '%s' "$PG_HOME" | sha256sum | cut -c1-12)
  fi
}

if [ "${1:-}" = "stop-db" ]; then
  pg_dirs
  pg_stop "$PG_DATA"
  exit 0
fi

ensure_packages
build nubo-api
pg_dirs
mkdir -p "$PG_HOME"
chmod 700 "$PG_HOME"
[ "$(id -u)" -eq 0 ] && chown "$PG_USER" "$PG_HOME"

# The cluster gets a random password at its first start, kept owner-only beside it.
PW_FILE=$NUBO_ROOT/.local/pg-password
if [ ! -f "$PG_DATA/PG_VERSION" ]; then
  mkdir -p "$NUBO_ROOT/.local"
  chmod 700 "$NUBO_ROOT/.local"
  (umask 077; head -c 24 /dev/urandom | base64 | tr -d '/+=' > "$PW_FILE")
  pw_tmp=$(mktemp)
  cp "$PW_FILE" "$pw_tmp"
  [ "$(id -u)" -eq 0 ] && chown "$PG_USER" "$pw_tmp"
  pg_start "$PG_DATA" "$PG_SOCK" "$PG_PORT" 127.0.0.1 "" --auth=scram-sha-256 "--pwfile=$pw_tmp"
  rm -f "$pw_tmp"
else
  pg_start "$PG_DATA" "$PG_SOCK" "$PG_PORT" 127.0.0.1 ""
fi
[ -f "$PW_FILE" ] || die "the database password file $PW_FILE is missing; remove $PG_DATA to start afresh"
PGPASSWORD=$(cat "$PW_FILE")
export PGPASSWORD
if [ -z "$(pg_psql "$PG_SOCK" "$PG_PORT" -d postgres -c "SELECT 1 FROM pg_database WHERE datname = 'nubo'")" ]; then
  pg_psql "$PG_SOCK" "$PG_PORT" -d postgres -c "CREATE DATABASE nubo"
fi

export DATABASE_URL="postgresql://$PG_USER:$PGPASSWORD@127.0.0.1:$PG_PORT/nubo"
unset PGPASSWORD
export AUTH_DISABLED=true
export PORT=$API_PORT
# Local mode answers as the one local user: keep it on loopback even inside a container, where the
# server's own default would be every interface.
export API_BIND_HOST=${API_BIND_HOST:-127.0.0.1}
log "nubo-api on http://127.0.0.1:$API_PORT (database on 127.0.0.1:$PG_PORT)"
cd "$NUBO_ROOT"
exec "${NUBO_BUILD_DIR:-$NUBO_ROOT/build}/api/nubo-api"
