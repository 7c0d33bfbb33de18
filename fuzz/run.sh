#!/usr/bin/env bash
# Builds one libFuzzer harness with clang (AddressSanitizer and UBSan on, comparisons traced for
# guidance) and runs it.
#   fuzz/run.sh NAME [SECONDS] [libFuzzer options...]   e.g. fuzz/run.sh msgpack 300
#   fuzz/run.sh --list
# New inputs that widen coverage go to build-fuzz/corpus/NAME/ (not into the repository); a
# crash is written to build-fuzz/crashes/NAME/. Copy a crash input into fuzz/corpus/NAME/ once
# it is fixed, so that the replay test keeps it fixed.
set -euo pipefail
source "$(dirname "$0")/../scripts/lib.sh"

FUZZ_DIR=$NUBO_ROOT/fuzz
if [ "${1:-}" = "--list" ] || [ $# -eq 0 ]; then
  echo "harnesses:" $(sed -n 's/^nubo_fuzz(\([a-z_0-9]*\) .*/\1/p' "$FUZZ_DIR/CMakeLists.txt")
  [ $# -eq 0 ] && { echo "usage: fuzz/run.sh NAME [SECONDS] [libFuzzer options...]" >&2; exit 2; }
  exit 0
fi
NAME=$1
shift
SECONDS_TO_RUN=60
if [[ ${1:-} =~ ^[0-9]+$ ]]; then
  SECONDS_TO_RUN=$1
  shift
fi
grep -q "^nubo_fuzz($NAME " "$FUZZ_DIR/CMakeLists.txt" || die "no harness named $NAME (fuzz/run.sh --list)"
ensure_packages
ensure_packages "${NUBO_CLANG_PACKAGES[@]}"

NUBO_BUILD_DIR=${NUBO_FUZZ_BUILD_DIR:-$NUBO_ROOT/build-fuzz}
NUBO_CMAKE_OPTIONS=(-DNUBO_SANITIZE=fuzzer -DCMAKE_CXX_COMPILER=$NUBO_CLANGXX -DCMAKE_C_COMPILER=$NUBO_CLANG)
build "fuzz_$NAME"

work=$NUBO_BUILD_DIR/corpus/$NAME
crashes=$NUBO_BUILD_DIR/crashes/$NAME
mkdir -p "$work" "$crashes"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
log "fuzzing $NAME for ${SECONDS_TO_RUN}s"
# The first folder collects what the run finds; the repository's seeds are read, never written.
exec "$NUBO_BUILD_DIR/fuzz/fuzz_$NAME" -max_total_time="$SECONDS_TO_RUN" -artifact_prefix="$crashes/" \
  -use_value_profile=1 -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 "$@" "$work" "$FUZZ_DIR/corpus/$NAME"
