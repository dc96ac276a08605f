#!/usr/bin/env bash
# Runs every benchmark program that was built, then the comparison scripts in bench/.
set -euo pipefail
BUILD=${1:-build}
for b in "$BUILD"/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_counters_tabular=true
done
for s in bench/*.sh; do
  [ -x "$s" ] || continue
  echo "== $s"
  "$s" "$BUILD"
done
