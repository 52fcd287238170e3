#!/usr/bin/env bash
# Builds the benchmarks in Release and runs the side-by-side benchmark; the markdown table goes
# to the standard output and to bench/results.md (or $BENCH_OUT).
#   scripts/bench.sh [--quick] [--stand-in] [--model FILE] [--threads 8,2]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BENCH_BUILD_DIR:-$root/build-bench}"
out="${BENCH_OUT:-$root/bench/results.md}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZV_WERROR=ON >/dev/null
cmake --build "$build" -j"${BENCH_JOBS:-$(nproc)}" --target zv_bench >/dev/null
"$build/bench/zv_bench" --out "$out" "$@"
echo
echo "(table written to $out)"
