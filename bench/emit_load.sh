#!/usr/bin/env bash
# Measures appends to the world's event log on a throwaway PostgreSQL cluster, migrated by the real
# nubo-api: events::emit_in (every trigger of the log, and its notification) without and with an
# inbox item, beside a bare INSERT of the same payload into a plain table with one pg_notify per
# commit, from 1, 8 and 32 writers, each writer on its own connection and one commit per event.
# All sides run in one process against the same cluster and settings (printed first).
# Run on demand; not part of CI.
#   bench/emit_load.sh [seconds per run=10] [writers...=1 8 32]
#
# Reading the table: events/s counts appends committed in the measured window (after a warm-up),
# p50 and p99 are the latency of one whole transaction (BEGIN to COMMIT) as a writer sees it, and
# ratio/bare is the side's events/s over the bare insert's at the same number of writers: what
# the log's triggers and the inbox item cost next to the least an append with a wake-up can cost.
# Every notifying commit takes PostgreSQL's one notify lock, so neither side scales with writers
# past the point where that lock is busy; a flat or falling line from 8 to 32 writers is that lock,
# not the log. Runs that share the machine with builds are noisy: compare ratios of one run, and
# rerun before reading much into a change of a few percent.
#
# The cluster runs with PostgreSQL's defaults plus NUBO_BENCH_PG_OPTIONS (default "-c fsync=off",
# so that the disk is out of the figures; "-c fsync=on" measures with it). The build is a Release
# build in build-release/ (or $NUBO_BUILD_DIR).
set -euo pipefail
source "$(dirname "$0")/cluster.sh"

SECS=${1:-10}
shift || true
[[ $SECS =~ ^[1-9][0-9]*$ ]] || die "usage: bench/emit_load.sh [seconds] [writers...]"
bench_cluster nubo-bench-emit

log "appending for ${SECS}s per run (server options: $PG_OPTIONS)"
"$NUBO_BUILD_DIR/bench/nubo-bench-emit" "$BENCH_CONNINFO" "$SECS" "$@"
