#!/usr/bin/env bash
# Loads a real nubo-api over loopback with many connections and prints requests per second and
# latency percentiles (wrk): /ready, then /health and an unknown path through nubo-api's full
# layer stack (CORS with an allowed origin, metrics recording, compression offered) beside
# the same /health handler and a 404 on a router without layers (nubo-bench-bare-router).
# Then the main road: messages posted by the signed-in person (the local app session) through
# every layer, each one stored with its event and inbox item, from 1, 8 and 32 clients, to one
# agent and spread over 64 agents.
# Run on demand; not part of CI.
#   bench/http_load.sh [connections=256] [seconds=10]
set -euo pipefail
source "$(dirname "$0")/../scripts/lib.sh"

CONNS=${1:-256}
SECS=${2:-10}
ensure_packages
command -v wrk >/dev/null || { [ "$(id -u)" -eq 0 ] && apt-get install -y -qq wrk >/dev/null; } || die "wrk is needed"
NUBO_BUILD_TYPE=Release build nubo-api nubo-bench-bare-router
BUILD_DIR=${NUBO_BUILD_DIR:-$NUBO_ROOT/build}

TMP=$(mktemp -d /tmp/nubo-bench.XXXXXX)
pg_user_setup
chmod 711 "$TMP"
API_PID=""
BARE_PID=""
cleanup() {
  [ -n "$API_PID" ] && kill "$API_PID" 2>/dev/null || true
  [ -n "$BARE_PID" ] && kill "$BARE_PID" 2>/dev/null || true
  pg_stop "$TMP/data"
  rm -rf "$TMP"
}
trap cleanup EXIT
pg_start "$TMP/data" "$TMP" 5432 "" "-c fsync=off" --auth=trust
pg_psql "$TMP" 5432 -d postgres -c "CREATE DATABASE nubo"

PORT=${NUBO_BENCH_PORT:-18081}
APP_SESSION=$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')
BARE_PORT=${NUBO_BENCH_BARE_PORT:-18082}
# Metrics are recorded as in production; nothing listens at the push address, so the pushes
# only fail (one warning in the log).
DATABASE_URL="host=$TMP port=5432 user=$PG_USER dbname=nubo" DATABASE_MAX_CONNECTIONS=${DB_CONNS:-32} \
  PORT=$PORT AUTH_DISABLED=true NUBO_APP_SESSION_SECRET=$APP_SESSION NO_COLOR=1 SPDLOG_LEVEL=warn WORLD_METRICS_URL=http://127.0.0.1:9 \
  "$BUILD_DIR/api/nubo-api" >"$TMP/api.log" 2>&1 &
API_PID=$!
"$BUILD_DIR/bench/nubo-bench-bare-router" "$BARE_PORT" >"$TMP/bare.log" 2>&1 &
BARE_PID=$!
for _ in $(seq 1 300); do
  curl -fsS "http://127.0.0.1:$PORT/health" >/dev/null 2>&1 && curl -fsS "http://127.0.0.1:$BARE_PORT/health" \
    >/dev/null 2>&1 && break
  sleep 0.1
done
curl -fsS "http://127.0.0.1:$PORT/ready" >/dev/null || { cat "$TMP/api.log"; die "nubo-api did not become ready"; }
curl -fsS "http://127.0.0.1:$BARE_PORT/health" >/dev/null || { cat "$TMP/bare.log"; die "the bare router did not start"; }

# load NAME URL [HEADER...]: runs wrk, shows its summary and keeps "NAME req/s p50 p99" for the
# table. WRK_CONNS and WRK_SCRIPT, when set, replace the connections and add a Lua script.
SUMMARY=()
load() {
  local name=$1 url=$2 out conns=${WRK_CONNS:-$CONNS} args=()
  shift 2
  for h in "$@"; do args+=(-H "$h"); done
  [ -n "${WRK_SCRIPT:-}" ] && args+=(-s "$WRK_SCRIPT")
  local threads=$(( $(nproc) / 2 ))
  [ "$threads" -gt "$conns" ] && threads=$conns
  log "$name: $conns connections, ${SECS}s"
  out=$(wrk -t "$threads" -c "$conns" -d "${SECS}s" --latency "${args[@]}" "$url")
  grep -E 'Requests/sec|Latency|50%|75%|90%|99%|requests in|Non-2xx' <<<"$out"
  if [ -n "${WRK_SCRIPT:-}" ] && grep -q 'Non-2xx' <<<"$out"; then die "$name: some requests were refused"; fi
  SUMMARY+=("$(printf '%-44s %12s %10s %10s' "$name" "$(awk '/Requests\/sec/ {print $2}' <<<"$out")" \
    "$(awk '$1 == "50%" {print $2}' <<<"$out")" "$(awk '$1 == "99%" {print $2}' <<<"$out")")")
}

ORIGIN="origin: http://localhost:3000"
ENCODING="accept-encoding: gzip, br"
load "GET /ready (one database query)" "http://127.0.0.1:$PORT/ready"
load "GET /health, all layers" "http://127.0.0.1:$PORT/health" "$ORIGIN" "$ENCODING"
load "GET /api/nothing (404), all layers" "http://127.0.0.1:$PORT/api/nothing" "$ORIGIN" "$ENCODING"
load "GET /health, no layers" "http://127.0.0.1:$BARE_PORT/health" "$ORIGIN" "$ENCODING"
load "GET /nothing (404), no layers" "http://127.0.0.1:$BARE_PORT/nothing" "$ORIGIN" "$ENCODING"

# The local person owns 64 agents of the default organisation; every request posts one message
# (201 with the stored message), spread over the agents' paths in turn.
LOCAL_USER=00000000-0000-0000-0000-000000000000
pg_psql "$TMP" 5432 -d nubo -c "INSERT INTO agent_profiles (slug, name, cli, model, owner_user_id, org_id)
  SELECT 'bench-' || g, 'Bench ' || g, 'codex', 'm', '$LOCAL_USER', world_default_org()
    FROM generate_series(1, 64) g" >/dev/null
pg_psql "$TMP" 5432 -d nubo -c "SELECT '/api/world/agents/' || id || '/messages' FROM agent_profiles
  WHERE slug LIKE 'bench-%' ORDER BY slug" >"$TMP/many.paths"
head -n 1 "$TMP/many.paths" >"$TMP/one.paths"
cat >"$TMP/post.lua" <<'LUA'
local paths = {}
for line in io.lines(os.getenv("NUBO_BENCH_PATHS")) do paths[#paths + 1] = line end
wrk.method = "POST"
wrk.body = '{"body":"hello from the benchmark","options":{"fast":true}}'
wrk.headers["content-type"] = "application/json"
wrk.headers["x-nubo-app-session"] = os.getenv("NUBO_BENCH_SESSION")
local n = math.random(#paths)
request = function()
  n = n % #paths + 1
  return wrk.format(nil, paths[n])
end
LUA
export NUBO_BENCH_SESSION=$APP_SESSION
for target in one many; do
  for clients in 1 8 32; do
    NUBO_BENCH_PATHS="$TMP/$target.paths" WRK_CONNS=$clients WRK_SCRIPT="$TMP/post.lua" \
      load "POST message, $clients clients, $target agent$([ $target = many ] && echo s)" \
      "http://127.0.0.1:$PORT" "$ORIGIN" "$ENCODING"
  done
done
log "$(pg_psql "$TMP" 5432 -d nubo -c "SELECT count(*) || ' messages, ' || (SELECT count(*) FROM agent_inbox)
  || ' inbox items' FROM agent_messages")"

printf '\n%-44s %12s %10s %10s\n' "request" "requests/s" "p50" "p99"
printf '%s\n' "${SUMMARY[@]}"
