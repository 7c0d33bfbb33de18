# Sourced by the benchmark scripts: builds nubo-api and the given benchmark programs as a Release
# build in build-release/ (or $NUBO_BUILD_DIR), starts a throwaway PostgreSQL cluster with
# PostgreSQL's defaults plus NUBO_BENCH_PG_OPTIONS (default "-c fsync=off"), migrates a database
# "nubo" with the real nubo-api, and stops and removes the cluster when the script exits. Leaves
# BENCH_CONNINFO (the database), PG_OPTIONS and NUBO_BUILD_DIR set. bench_api then serves that
# database with the real nubo-api, stopped when the script exits.
#   source "$(dirname "$0")/cluster.sh"; bench_cluster nubo-bench-NAME; bench_api [NAME=VALUE...]
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib.sh"
source "$NUBO_ROOT/scripts/template.sh"

bench_cluster() {
  PG_OPTIONS=${NUBO_BENCH_PG_OPTIONS:--c fsync=off}
  ensure_packages
  export NUBO_BUILD_DIR=${NUBO_BUILD_DIR:-$NUBO_ROOT/build-release}
  NUBO_BUILD_TYPE=Release build nubo-api "$@"

  BENCH_TMP=$(mktemp -d /tmp/nubo-bench.XXXXXX)
  pg_user_setup
  chmod 711 "$BENCH_TMP"
  BENCH_API_PID=""
  trap '[ -n "$BENCH_API_PID" ] && kill "$BENCH_API_PID" 2>/dev/null; pg_stop "$BENCH_TMP/data"; rm -rf "$BENCH_TMP"' EXIT
  pg_start "$BENCH_TMP/data" "$BENCH_TMP" 5432 "" "$PG_OPTIONS" --auth=trust
  pg_psql "$BENCH_TMP" 5432 -d postgres -c "CREATE DATABASE nubo"
  NUBO_TEST_PG="host=$BENCH_TMP port=5432 user=$PG_USER" NUBO_TEST_TEMPLATE=nubo prepare_template "$NUBO_BUILD_DIR"
  BENCH_CONNINFO="host=$BENCH_TMP port=5432 user=$PG_USER dbname=nubo"
}

# bench_api [NAME=VALUE...]: starts nubo-api on the benchmark's database with those settings
# besides its own (port NUBO_BENCH_PORT, default 18083; DATABASE_MAX_CONNECTIONS, default 32;
# warnings only), waits until it is ready and leaves its address in BENCH_API.
bench_api() {
  local port=${NUBO_BENCH_PORT:-18083}
  BENCH_API="http://127.0.0.1:$port"
  env DATABASE_URL="$BENCH_CONNINFO" DATABASE_MAX_CONNECTIONS=${DB_CONNS:-32} PORT=$port NO_COLOR=1 \
    SPDLOG_LEVEL=warn "$@" "$NUBO_BUILD_DIR/api/nubo-api" >"$BENCH_TMP/api.log" 2>&1 &
  BENCH_API_PID=$!
  for _ in $(seq 1 300); do
    curl -fsS "$BENCH_API/ready" >/dev/null 2>&1 && return 0
    kill -0 "$BENCH_API_PID" 2>/dev/null || break
    sleep 0.1
  done
  cat "$BENCH_TMP/api.log" >&2
  die "nubo-api did not become ready"
}

# cpu_secs PID...: the user and system seconds those processes spent, their children left out.
cpu_secs() {
  local total=0 pid
  for pid in "$@"; do
    total=$(( total + $(awk '{print $14 + $15}' "/proc/$pid/stat" 2>/dev/null || echo 0) ))
  done
  echo "scale=2; $total / $(getconf CLK_TCK)" | bc
}

# pg_pids: the benchmark cluster's own processes, the postmaster and its children.
pg_pids() {
  local main
  main=$(head -n 1 "$BENCH_TMP/data/postmaster.pid")
  echo "$main $(pgrep -d ' ' -P "$main" || true)"
}
