#!/usr/bin/env bash
# Builds the benchmarks in Release and runs them; the markdown tables go to the standard output
# and to bench/results.md (or $BENCH_OUT).
#   scripts/bench.sh [--road-only] [--quick] [--stand-in] [--model FILE] [--threads 8,2]
# zv_bench: the network against OpenCV DNN, the tiled run, the re-blend and engine start-up.
# zv_road: the whole road of synthetic photographs file to file through zvclean, at
# ROAD_SIZES megapixels (default 6,24,96) and ROAD_THREADS OpenCL threads (default 4);
# ROAD_BEFORE may name another build's zvclean to compare with, run by run.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BENCH_BUILD_DIR:-$root/build-bench}"
out="${BENCH_OUT:-$root/bench/results.md}"
road_only=false
if [ "${1:-}" = --road-only ]; then
  road_only=true
  shift
fi
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZV_WERROR=ON >/dev/null
cmake --build "$build" -j"${BENCH_JOBS:-$(nproc)}" --target zv_bench zv_road zvclean \
  ZorvellineQoshPlugin ZorvellineQoshPlugin_resources >/dev/null
road_table="$(mktemp)"
trap 'rm -f "$road_table"' EXIT
if ! $road_only; then "$build/bench/zv_bench" --out "$out" "$@"; fi
before=()
if [ -n "${ROAD_BEFORE:-}" ]; then before=(--before "$ROAD_BEFORE"); fi
"$build/bench/zv_road" --sizes "${ROAD_SIZES:-6,24,96}" --threads "${ROAD_THREADS:-4}" \
  --out "$road_table" "${before[@]}" >/dev/null
{
  echo
  cat "$road_table"
} | tee -a "$out"
echo
echo "(tables written to $out)"
