#!/usr/bin/env bash
# Builds the benchmarks in Release and runs them; the markdown tables go to the standard output
# and to bench/results.md (or $BENCH_OUT).
#   scripts/bench.sh [--road-only | --network-only | --cold-only] [--wide] [--quick] [--stand-in]
#                    [--model FILE] [--threads 8,2]
# zv_bench: the network against OpenCV DNN, the tiled run, the re-blend and engine start-up.
# zv_road: the whole road of synthetic photographs file to file through zvclean, at
# ROAD_SIZES megapixels (default 6,24,96) and ROAD_THREADS OpenCL threads (default 4);
# ROAD_BEFORE may name another build's zvclean to compare with, run by run.
# --network-only: only zv_bench's network, tiled-run and layer tables, to the standard output
# (and to $BENCH_OUT only if it is set). --wide: the wider network of the training checkpoint
# tools/training/checkpoints/stage8.pt is timed beside the model (exported with
# tools/training/export.py, which needs scripts/install-training-deps.sh).
# zv_cold_start: the first start with every cache empty against a warm one, at COLD_SIZES
# megapixels (default 6,24), COLD_ROUNDS rounds (default 3) and ROAD_THREADS OpenCL threads, and
# a third start per round with the programs compiled as `cmake --install` does (zvprograms);
# --cold-only runs only this table.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BENCH_BUILD_DIR:-$root/build-bench}"
road_only=false
network_only=false
cold_only=false
wide=false
while [ $# -gt 0 ]; do
  case "$1" in
    --road-only) road_only=true ;;
    --network-only) network_only=true ;;
    --cold-only) cold_only=true ;;
    --wide) wide=true ;;
    *) break ;;
  esac
  shift
done
if $network_only; then
  out="${BENCH_OUT:-}"
else
  out="${BENCH_OUT:-$root/bench/results.md}"
fi
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
bench_args=()
if [ -n "$out" ]; then bench_args+=(--out "$out"); fi
if $network_only; then bench_args+=(--network-tables); fi
if $wide; then
  /usr/bin/python3 "$root/tools/training/export.py" "$root/tools/training/checkpoints/stage8.pt" \
    --widths 32,48,64,80 --candidate "$scratch/stage8.cnn" >/dev/null
  bench_args+=(--wide-model "$scratch/stage8.cnn")
fi
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZV_WERROR=ON >/dev/null
cmake --build "$build" -j"${BENCH_JOBS:-$(nproc)}" --target zv_bench zv_road zv_cold_start zvclean \
  zvprograms ZorvellineQoshPlugin ZorvellineQoshPlugin_resources >/dev/null
cold_start() {
  "$build/bench/zv_cold_start" --sizes "${COLD_SIZES:-6,24}" --rounds "${COLD_ROUNDS:-3}" \
    --threads "${ROAD_THREADS:-4}" --installed --out "$scratch/cold.md" >/dev/null
  {
    echo
    cat "$scratch/cold.md"
  } | tee -a "$out"
}
if $cold_only; then
  cold_start
  echo
  echo "(table written to $out)"
  exit 0
fi
if ! $road_only; then "$build/bench/zv_bench" "${bench_args[@]}" "$@"; fi
if $network_only; then exit 0; fi
road_table="$scratch/road.md"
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
