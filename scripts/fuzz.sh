#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer + UndefinedBehaviorSanitizer) into
# build-fuzz/ (or $FUZZ_BUILD_DIR) and runs each one for a bounded time on its committed corpus
# in tests/fuzz/corpus/<target>/. New inputs go to a scratch corpus in the build folder; the
# committed corpus is only read. Crashes are written to <build>/artifacts/.
#
#   scripts/fuzz.sh [seconds per target] [target ...]     (default: 60 s, every target)
#
# FUZZ_JOBS runs that many targets at once (default 1); FUZZ_EXTRA adds libFuzzer flags (for long
# runs, e.g. "-fork=1 -ignore_crashes=1" to go on after a finding). Exit status is non-zero when any target
# finds a crash, a leak, a timeout or runs out of memory. FUZZ_SEED picks the mutation seed (default 1,
# so a short run repeats itself from one machine to the next; 0 draws a new one).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${FUZZ_BUILD_DIR:-$root/build-fuzz}"
seconds="${1:-60}"
shift || true
all_targets=(fuzz_model_stream fuzz_image_load fuzz_settings_json fuzz_settings_file fuzz_c_interface)
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then targets=("${all_targets[@]}"); fi
jobs="${FUZZ_JOBS:-1}"

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DZV_FUZZ=ON -DZV_SANITIZE=address,undefined \
  -DZV_WERROR=OFF -DZV_BUILD_TESTS=OFF -DZV_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"${BUILD_JOBS:-$(nproc)}" --target "${targets[@]}"

supp="$root/tests/sanitizers"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1:allocator_may_return_null=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$supp/lsan.supp:print_suppressions=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-suppressions=$supp/ubsan.supp:print_stacktrace=1:halt_on_error=1}"
# PoCL: the CPU device, and kernel builds cached inside the build folder, not the user's cache;
# a folder per target (see run_one).
export POCL_CACHE_DIR="$build/pocl-cache"
# The fuzz targets' private folders (settings file, temporary folder) go inside the build folder.
export TMPDIR="$build/tmp"
mkdir -p "$build/artifacts" "$build/logs" "$POCL_CACHE_DIR" "$TMPDIR"

max_len() {
  case "$1" in
    fuzz_settings_json) echo 4096 ;;
    fuzz_c_interface) echo 2048 ;;
    fuzz_settings_file) echo 16384 ;;
    *) echo 65536 ;;
  esac
}

run_one() {
  local target="$1"
  local scratch="$build/corpus/$target"
  mkdir -p "$scratch"
  local log="$build/logs/$target.log"
  # Targets running at once never share a kernel cache: PoCL does not guard a folder that several
  # processes fill together.
  local cache="$POCL_CACHE_DIR/$target"
  mkdir -p "$cache"
  echo "fuzz: $target for ${seconds}s"
  if POCL_CACHE_DIR="$cache" "$build/fuzz/$target" "$scratch" "$root/tests/fuzz/corpus/$target" \
      -seed="${FUZZ_SEED:-1}" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=4096 -max_len="$(max_len "$target")" \
      -artifact_prefix="$build/artifacts/$target-" -print_final_stats=1 ${FUZZ_EXTRA:-} >"$log" 2>&1; then
    echo "fuzz: $target ok ($(grep -a -m1 'stat::number_of_executed_units' "$log" | awk '{print $2}') runs)"
    return 0
  fi
  echo "fuzz: $target FAILED; last lines of $log:"
  tail -n 60 "$log"
  return 1
}

failed=0
pids=()
names=()
for target in "${targets[@]}"; do
  run_one "$target" &
  pids+=($!)
  names+=("$target")
  if [ ${#pids[@]} -ge "$jobs" ]; then
    wait "${pids[0]}" || failed=1
    pids=("${pids[@]:1}")
    names=("${names[@]:1}")
  fi
done
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done

if [ "$failed" -ne 0 ]; then
  echo "fuzz: FAILED (artifacts in $build/artifacts)"
  exit 1
fi
echo "fuzz: all targets ran ${seconds}s without a finding"
