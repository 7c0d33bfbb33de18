#!/usr/bin/env bash
# Measures the agent list and an agent's detail over HTTP, GET /api/world/agents and
# GET /api/world/agents/{id}, as a real nubo-api serves them to a plain member signed in with the
# website's session token, over the organisation of bench/agent_org.hpp (200 agents, 200,000
# runs). Each is loaded from 1 and 16 clients (wrk; the detail goes round the agents); prints
# p50 and p99 of each. Run on demand; not part of CI.
#   bench/agent_routes.sh [seconds=10]
#
# Cluster and build as bench/cluster.sh says; nubo-api runs with its defaults and a pool of 32
# connections (DB_CONNS).
set -euo pipefail
source "$(dirname "$0")/cluster.sh"

SECS=${1:-10}
[[ $SECS =~ ^[1-9][0-9]*$ ]] || die "usage: bench/agent_routes.sh [seconds]"
command -v wrk >/dev/null || { [ "$(id -u)" -eq 0 ] && ensure_packages wrk; } || die "wrk is needed"
bench_cluster nubo-bench-agent-routes

SECRET=$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')
log "filling the organisation"
"$NUBO_BUILD_DIR/bench/nubo-bench-agent-routes" "$BENCH_CONNINFO" "$SECRET" "$BENCH_TMP"
bench_api AUTH_SECRET="$SECRET"
echo /api/world/agents >"$BENCH_TMP/list.paths"

# Every request carries the member's token and takes the next path of the file in turn.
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

# The member sees all 200 agents; a refused token would show here rather than as fast 401s.
count=$(curl -fsS -H "authorization: Bearer $(cat "$BENCH_TMP/token")" "$BENCH_API/api/world/agents" \
  | grep -o '"pending_switch"' | wc -l || true)
[ "$count" -eq 200 ] || die "the member's list holds $count agents, not 200"

SUMMARY=()
for read in list detail; do
  for clients in 1 16; do
    threads=$(( $(nproc) / 2 ))
    [ "$threads" -gt "$clients" ] && threads=$clients
    log "$read: $clients clients, ${SECS}s"
    out=$(NUBO_BENCH_PATHS="$BENCH_TMP/$read.paths" NUBO_BENCH_TOKEN="$BENCH_TMP/token" \
      wrk -t "$threads" -c "$clients" -d "${SECS}s" --latency -s "$BENCH_TMP/paths.lua" "$BENCH_API")
    grep -E 'Requests/sec|50%|99%|requests in|Non-2xx' <<<"$out"
    grep -q 'Non-2xx' <<<"$out" && die "$read: some requests were refused"
    SUMMARY+=("$(printf '%-8s %8s %12s %10s %10s' "$read" "$clients" "$(awk '/Requests\/sec/ {print $2}' <<<"$out")" \
      "$(awk '$1 == "50%" {print $2}' <<<"$out")" "$(awk '$1 == "99%" {print $2}' <<<"$out")")")
  done
done

printf '\n%-8s %8s %12s %10s %10s\n' "read" "clients" "requests/s" "p50" "p99"
printf '%s\n' "${SUMMARY[@]}"
