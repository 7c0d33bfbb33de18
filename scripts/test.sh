#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test against a throwaway
# PostgreSQL server that lives in a temporary folder for the length of the run.
#   scripts/test.sh [--sanitize | --tsan | --clang] [ctest arguments...]
# --sanitize builds into build-asan/ with AddressSanitizer and UBSan and checks for leaks;
# --tsan builds into build-tsan/ with ThreadSanitizer; --clang builds into build-clang/ with
# clang instead of g++. nubo-api, which the end-to-end tests start, is built the same way.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

SANITIZERS=$NUBO_ROOT/scripts/sanitizers
case "${1:-}" in
  --sanitize)
    shift
    NUBO_BUILD_DIR=${NUBO_BUILD_DIR:-$NUBO_ROOT/build-asan}
    NUBO_CMAKE_OPTIONS=(-DNUBO_SANITIZE=address)
    export ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_odr_violation=2
    export LSAN_OPTIONS=suppressions=$SANITIZERS/lsan.supp:print_suppressions=0
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    ;;
  --tsan)
    shift
    NUBO_BUILD_DIR=${NUBO_BUILD_DIR:-$NUBO_ROOT/build-tsan}
    NUBO_CMAKE_OPTIONS=(-DNUBO_SANITIZE=thread)
    export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$SANITIZERS/tsan.supp
    ;;
  --clang)
    shift
    ensure_packages "${NUBO_CLANG_PACKAGES[@]}"
    NUBO_BUILD_DIR=${NUBO_BUILD_DIR:-$NUBO_ROOT/build-clang}
    NUBO_CMAKE_OPTIONS=(-DCMAKE_CXX_COMPILER=$NUBO_CLANGXX -DCMAKE_C_COMPILER=$NUBO_CLANG)
    ;;
esac

ensure_packages
# The live stream's check with a real SSE client runs on Node, with packages from its lock file.
command -v npm >/dev/null || ensure_packages nodejs npm
log "installing the Node test client's packages"
npm ci --prefix "$NUBO_ROOT/api/tests/live_stream_client" --no-audit --no-fund --loglevel=error >/dev/null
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
