#!/usr/bin/env bash
# Measures how many live streams (GET /api/world/stream) one nubo-api holds while events are
# appended at a steady rate: for each number of subscribers, once all in one organisation and once
# spread over many (one organisation per ten streams), the streams that opened, the frames due and
# received, and the p50, p95 and p99 delay from an append's commit to its frame. Every append wakes
# each stream of its organisation for a page read and its scope reads on a pool of
# DATABASE_MAX_CONNECTIONS (DB_CONNS, default 32): where received falls behind due, or the delays
# climb to seconds, is where the server stops keeping up. Run on demand; not part of CI.
#   bench/stream_subscribers.sh [seconds=10] [rate per second=20] [subscribers...=100 500 1000 2000]
#
# Cluster and build as bench/cluster.sh says.
set -euo pipefail
source "$(dirname "$0")/cluster.sh"

SECS=${1:-10}
RATE=${2:-20}
shift 2 || shift $#
COUNTS=("$@")
[ ${#COUNTS[@]} -eq 0 ] && COUNTS=(100 500 1000 2000)
[[ $SECS =~ ^[1-9][0-9]*$ && $RATE =~ ^[1-9][0-9]*$ ]] || die "usage: bench/stream_subscribers.sh [seconds] [rate] [subscribers...]"
# Every stream holds a socket on both sides.
ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"
bench_cluster nubo-bench-stream

SECRET=$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')
PORT=${NUBO_BENCH_PORT:-18083}
bench_api AUTH_SECRET="$SECRET"

printf '%6s %6s %6s %10s %10s %9s %9s %9s\n' orgs subs open due received "p50 ms" "p95 ms" "p99 ms"
for subs in "${COUNTS[@]}"; do
  for orgs in 1 $(( (subs + 9) / 10 )); do
    "$NUBO_BUILD_DIR/bench/nubo-bench-stream" "$BENCH_CONNINFO" "$PORT" "$SECRET" "$orgs" "$subs" "$RATE" "$SECS"
  done
done
