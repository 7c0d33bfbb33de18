#!/usr/bin/env bash
# Builds one harness as a libFuzzer program (address and undefined-behaviour checks on, the whole
# program instrumented for comparisons) and runs it on a copy of its corpus:
# fuzz/run.sh NAME [seconds]. Crash inputs land in build-fuzz/NAME-crashes; copy each one into
# fuzz/corpus/NAME once its fault is mended.
set -euo pipefail
source "$(dirname "$0")/../scripts/lib.sh"

name=${1:?usage: fuzz/run.sh NAME [seconds]}
seconds=${2:-60}
dir=$NUBO_ROOT/build-fuzz
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S "$NUBO_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNUBO_FUZZ=ON \
    -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fsanitize-coverage=trace-cmp" \
    >/dev/null || die "cmake failed"
fi
ninja -C "$dir" -j "${NUBO_JOBS:-$(nproc)}" "fuzz_$name" || die "build failed"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$NUBO_ROOT/fuzz/corpus/$name/." "$work/"
mkdir -p "$dir/$name-crashes"
"$dir/fuzz/fuzz_$name" -use_value_profile=1 -max_total_time="$seconds" -artifact_prefix="$dir/$name-crashes/" "$work"
