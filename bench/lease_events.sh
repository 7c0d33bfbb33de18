#!/usr/bin/env bash
# Running jobs posting event batches to their leases through one real nubo-api and its
# PostgreSQL (nubo-bench-lease-events): for 1, 16 and 256 concurrent leases, batches of 100 events
# and of 1 event. Prints batches and events per second, p50 and p99 of a post, and the CPU
# seconds nubo-api and PostgreSQL spent. Run on demand; not part of CI.
#   bench/lease_events.sh [seconds=20] [leases="1 16 256"] [batches="100 1"]
# DB_CONNS is nubo-api's pool (default 32).
set -euo pipefail
source "$(dirname "$0")/cluster.sh"

SECS=${1:-20}
LEASES=${2:-1 16 256}
BATCHES=${3:-100 1}
ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"
bench_cluster nubo-bench-lease-events
bench_api
PORT=${NUBO_BENCH_PORT:-18083}
for leases in $LEASES; do
  for batch in $BATCHES; do
    pids=$(pg_pids)
    api_before=$(cpu_secs "$BENCH_API_PID")
    pg_before=$(cpu_secs $pids)
    "$NUBO_BUILD_DIR/bench/nubo-bench-lease-events" "$BENCH_CONNINFO" "$PORT" "$leases" "$SECS" "$batch"
    pids=$(pg_pids)
    echo "     CPU seconds over ${SECS}s: nubo-api $(echo "$(cpu_secs "$BENCH_API_PID") - $api_before" | bc)," \
      "PostgreSQL $(echo "$(cpu_secs $pids) - $pg_before" | bc)"
  done
done
