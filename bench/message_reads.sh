#!/usr/bin/env bash
# Measures how fast an agent's conversation is read on a throwaway PostgreSQL cluster migrated by
# the real nubo-api: a page of messages and a thread, as the agent's owner and as a guest, over
# one agent with 100,000 messages and 2,000 threads. Prints p50 and p99 of each read and the plan
# of the page statement for both readers. Run on demand; not part of CI.
#   bench/message_reads.sh [reads=2000]
#
# The reads run one after another on one connection after a warm-up, so the figures are the time
# of the statements and their decoding with the data in the server's cache. Cluster and build as
# bench/cluster.sh says.
set -euo pipefail
source "$(dirname "$0")/cluster.sh"

READS=${1:-2000}
[[ $READS =~ ^[1-9][0-9]*$ ]] || die "usage: bench/message_reads.sh [reads]"
bench_cluster nubo-bench-messages

log "reading the conversation ($READS reads each; server options: $PG_OPTIONS)"
"$NUBO_BUILD_DIR/bench/nubo-bench-messages" "$BENCH_CONNINFO" "$READS"
