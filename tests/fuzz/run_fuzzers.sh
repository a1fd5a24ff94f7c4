#!/usr/bin/env bash
# Runs the fuzz targets of a THARNWICK_FUZZ build for a bounded time each,
# starting from seeds cut from examples/, and fails if one finds a fault
# (the input that caused it is left in BUILD_DIR/fuzz-artifacts/).
#
#   tests/fuzz/run_fuzzers.sh BUILD_DIR SECONDS_PER_TARGET [WORKERS]
#
# CI runs about a minute each; run an hour or more by hand. The corpus in
# BUILD_DIR/fuzz-corpus/ grows across runs, so a later run goes on from it.
set -euo pipefail
source_dir="$(cd "$(dirname "$0")/../.." && pwd)"
build_dir="$(cd "$1" && pwd)"
seconds="$2"
workers="${3:-1}"

corpus="$build_dir/fuzz-corpus"
seeds="$build_dir/fuzz-seeds"
artifacts="$build_dir/fuzz-artifacts"
mkdir -p "$corpus/reader" "$corpus/reader-differential" "$corpus/entry" "$corpus/gmsh" "$artifacts"
"$build_dir/tests/fuzz/make_fuzz_seeds" "$seeds/reader" "$seeds/entry" "$source_dir"/examples/*.mesh

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

run() {
  local target="$1" corpus_dir="$2" seed_dir="$3"
  shift 3
  local options=("$@")
  echo "== $target: $seconds s, $workers worker(s)"
  local log="$build_dir/$target.log"
  local status=0
  if [ "$workers" -gt 1 ]; then
    # With -jobs, libFuzzer writes each worker's log as fuzz-N.log in the
    # working directory.
    (cd "$build_dir" && "$build_dir/tests/fuzz/$target" -max_total_time="$seconds" \
      -jobs="$workers" -workers="$workers" -artifact_prefix="$artifacts/" \
      -print_final_stats=1 "${options[@]}" "$corpus_dir" "$seed_dir") >"$log" 2>&1 || status=$?
    cat "$build_dir"/fuzz-*.log >>"$log" 2>/dev/null && rm -f "$build_dir"/fuzz-*.log
  else
    "$build_dir/tests/fuzz/$target" -max_total_time="$seconds" \
      -artifact_prefix="$artifacts/" -print_final_stats=1 "${options[@]}" \
      "$corpus_dir" "$seed_dir" >"$log" 2>&1 || status=$?
  fi
  grep -E "stat::number_of_executed_units|Done [0-9]+ runs|ERROR|SUMMARY|deadly signal" "$log" || true
  if [ "$status" != 0 ]; then
    echo "$target failed (status $status); log: $log" >&2
    tail -n 60 "$log" >&2
    return 1
  fi
}

run fuzz_mesh_reader "$corpus/reader" "$seeds/reader"
run fuzz_mesh_reader_differential "$corpus/reader-differential" "$seeds/reader" \
  -dict="$source_dir/tests/fuzz/mesh_reader.dict"
run fuzz_entry_points "$corpus/entry" "$seeds/entry"
if [ -x "$build_dir/tests/fuzz/fuzz_gmsh_reader" ]; then
  run fuzz_gmsh_reader "$corpus/gmsh" "$source_dir/tests/fuzz/gmsh_seeds"
fi
