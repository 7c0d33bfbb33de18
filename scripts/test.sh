#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test against a throwaway
# PostgreSQL server that lives in a temporary folder for the length of the run.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

ensure_packages
build
BUILD_DIR=${NUBO_BUILD_DIR:-$NUBO_ROOT/build}

TMP=$(mktemp -d /tmp/nubo-test.XXXXXX)
pg_user_setup
chmod 711 "$TMP"
cleanup() {
  pg_stop "$TMP/data"
  rm -rf "$TMP"
}
trap cleanup EXIT

# Socket only: no TCP port can collide with anything else on the machine.
pg_start "$TMP/data" "$TMP" 5432 "" "-c fsync=off -c synchronous_commit=off -c full_page_writes=off" --auth=trust
export NUBO_TEST_PG="host=$TMP port=5432 user=$PG_USER"
export NUBO_TEST_TEMPLATE=nubo_template
pg_psql "$TMP" 5432 -d postgres -c "CREATE DATABASE nubo_template"
source "$NUBO_ROOT/scripts/template.sh"
prepare_template "$BUILD_DIR"

log "running the tests"
ctest --test-dir "$BUILD_DIR" -j "$(nproc)" --output-on-failure --timeout 600 "$@"
