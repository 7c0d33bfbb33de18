#!/usr/bin/env bash
# Measures how long building the job of a claimed run takes, on a throwaway PostgreSQL cluster
# migrated by the real nubo-api: a turn whose message attaches eight pictures and a quest's task
# run, for one agent with a full kit (rules and approved actions, a team, skills, tool servers).
# Each run is claimed as the claim endpoint claims it; only RunnerCoordinator::build_job is timed.
# Prints p50 and p99 of each kind and the statements one build runs (from pg_stat_statements,
# utility statements such as BEGIN and COMMIT left out). Run on demand; not part of CI.
#   bench/job_build.sh [rounds=300]
#
# The cluster runs with PostgreSQL's defaults plus NUBO_BENCH_PG_OPTIONS (default "-c fsync=off")
# and pg_stat_statements. The build is a Release build in build-release/ (or $NUBO_BUILD_DIR).
set -euo pipefail
source "$(dirname "$0")/cluster.sh"

ROUNDS=${1:-300}
[[ $ROUNDS =~ ^[1-9][0-9]*$ ]] || die "usage: bench/job_build.sh [rounds]"
NUBO_BENCH_PG_OPTIONS="${NUBO_BENCH_PG_OPTIONS:--c fsync=off} -c shared_preload_libraries=pg_stat_statements -c pg_stat_statements.track_utility=off"
bench_cluster nubo-bench-job-build
pg_psql "$BENCH_TMP" 5432 -d nubo -c "CREATE EXTENSION IF NOT EXISTS pg_stat_statements" >/dev/null

log "building jobs ($ROUNDS of each kind; server options: $PG_OPTIONS)"
SPDLOG_LEVEL=error "$NUBO_BUILD_DIR/bench/nubo-bench-job-build" "$BENCH_CONNINFO" "$ROUNDS"
