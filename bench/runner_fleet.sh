#!/usr/bin/env bash
# Many simulated devices against one real nubo-api and its PostgreSQL (nubo-bench-fleet): each
# holds a wake stream, beats every 15 s and polls on every wake, while work arrives for a share of
# them. For each fleet size prints the latencies, and the CPU seconds nubo-api and PostgreSQL
# spent and nubo-api's memory. Run on demand; not part of CI.
#   bench/runner_fleet.sh [seconds=60] [share_percent=20] [sizes="100 1000 5000"]
# DATABASE_MAX_CONNECTIONS is nubo-api's pool (default 10, as in production). With
# NUBO_BENCH_STATEMENTS=1 the cluster loads pg_stat_statements and the statements that took the
# most database time are listed after each size.
set -euo pipefail
source "$(dirname "$0")/cluster.sh"

SECS=${1:-60}
SHARE=${2:-20}
SIZES=${3:-100 1000 5000}
ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"
[ "${NUBO_BENCH_STATEMENTS:-0}" = 1 ] &&
  export NUBO_BENCH_PG_OPTIONS="${NUBO_BENCH_PG_OPTIONS:--c fsync=off} -c shared_preload_libraries=pg_stat_statements -c pg_stat_statements.track_planning=on"
bench_cluster nubo-bench-fleet

PORT=${NUBO_BENCH_PORT:-18083}
API_PID=""
trap '[ -n "$API_PID" ] && kill "$API_PID" 2>/dev/null; pg_stop "$BENCH_TMP/data"; rm -rf "$BENCH_TMP"' EXIT
for size in $SIZES; do
  pg_psql "$BENCH_TMP" 5432 -d postgres -c "DROP DATABASE IF EXISTS fleet" -c "CREATE DATABASE fleet TEMPLATE nubo" >/dev/null
  CONNINFO="host=$BENCH_TMP port=5432 user=$PG_USER dbname=fleet"
  if [ "${NUBO_BENCH_STATEMENTS:-0}" = 1 ]; then
    pg_psql "$BENCH_TMP" 5432 -d fleet -c "CREATE EXTENSION IF NOT EXISTS pg_stat_statements" \
      -c "SELECT pg_stat_statements_reset()" >/dev/null
  fi
  DATABASE_URL=$CONNINFO DATABASE_MAX_CONNECTIONS=${DB_CONNS:-10} PORT=$PORT NO_COLOR=1 SPDLOG_LEVEL=warn \
    "$NUBO_BUILD_DIR/api/nubo-api" >"$BENCH_TMP/api-$size.log" 2>&1 &
  API_PID=$!
  for _ in $(seq 1 300); do curl -fsS "http://127.0.0.1:$PORT/ready" >/dev/null 2>&1 && break; sleep 0.1; done
  kill -0 "$API_PID" 2>/dev/null || { cat "$BENCH_TMP/api-$size.log"; die "nubo-api did not start"; }
  PG_PIDS=$(pg_pids)
  api_before=$(cpu_secs "$API_PID")
  pg_before=$(cpu_secs $PG_PIDS)
  log "$size devices for ${SECS}s, ${SHARE}% with work"
  "$NUBO_BUILD_DIR/bench/nubo-bench-fleet" "$CONNINFO" "$PORT" "$size" "$SECS" "$SHARE"
  PG_PIDS=$(pg_pids)
  echo "CPU seconds: nubo-api $(echo "$(cpu_secs "$API_PID") - $api_before" | bc)," \
    "PostgreSQL $(echo "$(cpu_secs $PG_PIDS) - $pg_before" | bc) (over ${SECS}s);" \
    "nubo-api resident memory $(awk '/VmRSS/ {print $2 " " $3}' "/proc/$API_PID/status")"
  if [ "${NUBO_BENCH_STATEMENTS:-0}" = 1 ]; then
    pg_psql "$BENCH_TMP" 5432 -d fleet -c "SELECT calls, round(total_exec_time::numeric, 0) AS exec_ms,
      round(total_plan_time::numeric, 0) AS plan_ms, left(regexp_replace(query, '\s+', ' ', 'g'), 100) AS query
      FROM pg_stat_statements ORDER BY total_exec_time + total_plan_time DESC LIMIT 10"
  fi
  kill "$API_PID"
  wait "$API_PID" 2>/dev/null || true
  API_PID=""
done
