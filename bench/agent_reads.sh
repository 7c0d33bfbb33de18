#!/usr/bin/env bash
# Measures how fast agents are read on a throwaway PostgreSQL cluster migrated by the real
# nubo-api: agents::get_agent_in, which the per-agent guard runs on every request it admits, and
# agents::list_agents_in, the agent list, over one organisation of 200 agents with 200,000 runs of
# which 2,000 are open background jobs. Prints p50 and p99 of each read and the plan of one
# agent's read, the jobs subquery included. Run on demand; not part of CI.
#   bench/agent_reads.sh [reads=5000] [lists=300]
#
# The reads run one after another on one connection, as a pooled read runs, after a warm-up, so
# the figures are the time of one statement and its decoding with the data in the server's cache.
# The cluster runs with PostgreSQL's defaults plus NUBO_BENCH_PG_OPTIONS (default "-c fsync=off",
# which only speeds up the filling). The build is a Release build in build-release/ (or
# $NUBO_BUILD_DIR).
set -euo pipefail
source "$(dirname "$0")/cluster.sh"

READS=${1:-5000}
LISTS=${2:-300}
[[ $READS =~ ^[1-9][0-9]*$ && $LISTS =~ ^[1-9][0-9]*$ ]] || die "usage: bench/agent_reads.sh [reads] [lists]"
bench_cluster nubo-bench-agents

log "reading agents ($READS single reads, $LISTS lists; server options: $PG_OPTIONS)"
"$NUBO_BUILD_DIR/bench/nubo-bench-agents" "$BENCH_CONNINFO" "$READS" "$LISTS"
