#!/usr/bin/env bash
# Loads /health and /ready of a real nubo-api over loopback with many connections and prints
# requests per second and latency percentiles (wrk). Run on demand; not part of CI.
#   bench/http_load.sh [connections=256] [seconds=10]
set -euo pipefail
source "$(dirname "$0")/../scripts/lib.sh"

CONNS=${1:-256}
SECS=${2:-10}
ensure_packages
command -v wrk >/dev/null || { [ "$(id -u)" -eq 0 ] && apt-get install -y -qq wrk >/dev/null; } || die "wrk is needed"
NUBO_BUILD_TYPE=Release build nubo-api
BUILD_DIR=${NUBO_BUILD_DIR:-$NUBO_ROOT/build}

TMP=$(mktemp -d /tmp/nubo-bench.XXXXXX)
pg_user_setup
chmod 711 "$TMP"
API_PID=""
cleanup() {
  [ -n "$API_PID" ] && kill "$API_PID" 2>/dev/null || true
  pg_stop "$TMP/data"
  rm -rf "$TMP"
}
trap cleanup EXIT
pg_start "$TMP/data" "$TMP" 5432 "" "-c fsync=off" --auth=trust
pg_psql "$TMP" 5432 -d postgres -c "CREATE DATABASE nubo"

PORT=${NUBO_BENCH_PORT:-18081}
DATABASE_URL="host=$TMP port=5432 user=$PG_USER dbname=nubo" DATABASE_MAX_CONNECTIONS=${DB_CONNS:-32} \
  PORT=$PORT AUTH_DISABLED=true NO_COLOR=1 SPDLOG_LEVEL=warn "$BUILD_DIR/api/nubo-api" >"$TMP/api.log" 2>&1 &
API_PID=$!
for _ in $(seq 1 300); do
  curl -fsS "http://127.0.0.1:$PORT/health" >/dev/null 2>&1 && break
  sleep 0.1
done
curl -fsS "http://127.0.0.1:$PORT/ready" >/dev/null || { cat "$TMP/api.log"; die "nubo-api did not become ready"; }

for path in /health /ready; do
  log "GET $path: $CONNS connections, ${SECS}s"
  wrk -t "$(( $(nproc) / 2 ))" -c "$CONNS" -d "${SECS}s" --latency "http://127.0.0.1:$PORT$path" \
    | grep -E 'Requests/sec|Latency|50%|75%|90%|99%|requests in|Non-2xx'
done
