# Sourced by the benchmark scripts: builds nubo-api and the given benchmark programs as a Release
# build in build-release/ (or $NUBO_BUILD_DIR), starts a throwaway PostgreSQL cluster with
# PostgreSQL's defaults plus NUBO_BENCH_PG_OPTIONS (default "-c fsync=off"), migrates a database
# "nubo" with the real nubo-api, and stops and removes the cluster when the script exits. Leaves
# BENCH_CONNINFO (the database), PG_OPTIONS and NUBO_BUILD_DIR set.
#   source "$(dirname "$0")/cluster.sh"; bench_cluster nubo-bench-NAME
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
  trap 'pg_stop "$BENCH_TMP/data"; rm -rf "$BENCH_TMP"' EXIT
  pg_start "$BENCH_TMP/data" "$BENCH_TMP" 5432 "" "$PG_OPTIONS" --auth=trust
  pg_psql "$BENCH_TMP" 5432 -d postgres -c "CREATE DATABASE nubo"
  NUBO_TEST_PG="host=$BENCH_TMP port=5432 user=$PG_USER" NUBO_TEST_TEMPLATE=nubo prepare_template "$NUBO_BUILD_DIR"
  BENCH_CONNINFO="host=$BENCH_TMP port=5432 user=$PG_USER dbname=nubo"
}
