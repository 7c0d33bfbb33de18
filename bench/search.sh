#!/usr/bin/env bash
# Measures the world search as people type, GET /api/world/search, as a real nubo-api serves it
# to a member over 200,000 conversation and channel messages and 20,000 quests
# (bench/search_fill.cpp): first without the trigram indexes (WORLD_SEARCH_INDEX=off), then with
# them, each from 1 and 16 clients (wrk, going round a few texts); prints p50 and p99 of each.
# Run on demand; not part of CI.
#   bench/search.sh [seconds=10]
set -euo pipefail
source "$(dirname "$0")/cluster.sh"

SECS=${1:-10}
[[ $SECS =~ ^[1-9][0-9]*$ ]] || die "usage: bench/search.sh [seconds]"
command -v wrk >/dev/null || { [ "$(id -u)" -eq 0 ] && ensure_packages wrk; } || die "wrk is needed"
bench_cluster nubo-bench-search-fill

SECRET=$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')
log "filling the organisation"
"$NUBO_BUILD_DIR/bench/nubo-bench-search-fill" "$BENCH_CONNINFO" "$SECRET" "$BENCH_TMP"

cat >"$BENCH_TMP/paths.lua" <<'LUA'
local paths = {}
for line in io.lines(os.getenv("NUBO_BENCH_PATHS")) do paths[#paths + 1] = line end
local token = io.open(os.getenv("NUBO_BENCH_TOKEN")):read("l")
wrk.headers["authorization"] = "Bearer " .. token
local n = math.random(#paths)
request = function()
  n = n % #paths + 1
  return wrk.format("GET", paths[n])
end
LUA

indexes() {
  pg_psql "$BENCH_TMP" 5432 -d nubo -tAc \
    "SELECT count(*) FROM pg_indexes i JOIN pg_class c ON c.relname = i.indexname
       JOIN pg_index x ON x.indexrelid = c.oid WHERE i.indexname LIKE 'idx_search_%' AND x.indisvalid"
}

SUMMARY=()
measure() {
  local label=$1
  for clients in 1 16; do
    threads=$(( $(nproc) / 2 ))
    [ "$threads" -gt "$clients" ] && threads=$clients
    log "$label: $clients clients, ${SECS}s"
    out=$(NUBO_BENCH_PATHS="$BENCH_TMP/search.paths" NUBO_BENCH_TOKEN="$BENCH_TMP/token" \
      wrk -t "$threads" -c "$clients" -d "${SECS}s" --latency -s "$BENCH_TMP/paths.lua" "$BENCH_API")
    grep -E 'Requests/sec|50%|99%|requests in|Non-2xx' <<<"$out"
    grep -q 'Non-2xx' <<<"$out" && die "$label: some requests were refused"
    SUMMARY+=("$(printf '%-10s %8s %12s %10s %10s' "$label" "$clients" "$(awk '/Requests\/sec/ {print $2}' <<<"$out")" \
      "$(awk '$1 == "50%" {print $2}' <<<"$out")" "$(awk '$1 == "99%" {print $2}' <<<"$out")")")
  done
}

bench_api AUTH_SECRET="$SECRET" WORLD_SEARCH_INDEX=off
[ "$(indexes)" -eq 0 ] || die "trigram indexes exist before the run without them"
measure "no-index"
kill "$BENCH_API_PID"; wait "$BENCH_API_PID" 2>/dev/null || true; BENCH_API_PID=""

bench_api AUTH_SECRET="$SECRET"
log "waiting for the trigram indexes"
for _ in $(seq 1 1200); do [ "$(indexes)" -eq 6 ] && break; sleep 0.5; done
[ "$(indexes)" -eq 6 ] || die "the trigram indexes were not built"
measure "indexed"

printf '\n%-10s %8s %12s %10s %10s\n' "indexes" "clients" "requests/s" "p50" "p99"
printf '%s\n' "${SUMMARY[@]}"
