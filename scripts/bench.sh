#!/usr/bin/env bash
# Builds the benchmarks in Release and runs them; the markdown tables go to the standard output
# and to bench/results.md (or $BENCH_OUT).
#   scripts/bench.sh [--road-only | --cold-only] [--quick] [--stand-in] [--model FILE] [--threads 8,2]
# zv_bench: the network against OpenCV DNN, the tiled run, the re-blend and engine start-up.
# zv_road: the whole road of synthetic photographs file to file through zvclean, at
# ROAD_SIZES megapixels (default 6,24,96) and ROAD_THREADS OpenCL threads (default 4);
# ROAD_BEFORE may name another build's zvclean to compare with, run by run.
# zv_cold_start: the first start with every cache empty against a warm one, at COLD_SIZES
# megapixels (default 6,24), COLD_ROUNDS rounds (default 3) and ROAD_THREADS OpenCL threads;
# --cold-only runs only this table.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BENCH_BUILD_DIR:-$root/build-bench}"
out="${BENCH_OUT:-$root/bench/results.md}"
road_only=false
cold_only=false
if [ "${1:-}" = --road-only ]; then
  road_only=true
  shift
elif [ "${1:-}" = --cold-only ]; then
  cold_only=true
  shift
fi
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZV_WERROR=ON >/dev/null
cmake --build "$build" -j"${BENCH_JOBS:-$(nproc)}" --target zv_bench zv_road zv_cold_start zvclean \
  ZorvellineQoshPlugin ZorvellineQoshPlugin_resources >/dev/null
road_table="$(mktemp)"
cold_table="$(mktemp)"
trap 'rm -f "$road_table" "$cold_table"' EXIT
cold_start() {
  "$build/bench/zv_cold_start" --sizes "${COLD_SIZES:-6,24}" --rounds "${COLD_ROUNDS:-3}" \
    --threads "${ROAD_THREADS:-4}" --out "$cold_table" >/dev/null
  {
    echo
    cat "$cold_table"
  } | tee -a "$out"
}
if $cold_only; then
  cold_start
  echo
  echo "(table written to $out)"
  exit 0
fi
if ! $road_only; then "$build/bench/zv_bench" --out "$out" "$@"; fi
before=()
if [ -n "${ROAD_BEFORE:-}" ]; then before=(--before "$ROAD_BEFORE"); fi
"$build/bench/zv_road" --sizes "${ROAD_SIZES:-6,24,96}" --threads "${ROAD_THREADS:-4}" \
  --out "$road_table" "${before[@]}" >/dev/null
{
  echo
  cat "$road_table"
} | tee -a "$out"
if ! $road_only; then cold_start; fi
echo
echo "(tables written to $out)"
