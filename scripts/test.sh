#!/usr/bin/env bash
# Installs what is needed, builds, and runs the whole test suite through CTest; then the
# sanitizer suites (scripts/sanitize.sh: AddressSanitizer + UndefinedBehaviorSanitizer on the
# whole suite, ThreadSanitizer on the threaded tests) and a short run of every fuzz target on its
# committed corpus (scripts/fuzz.sh). Every stage runs; the exit status is non-zero when any
# of them failed.
#   ZV_SKIP_SANITIZERS=1  skip the sanitizer suites
#   ZV_SKIP_FUZZ=1        skip the fuzz runs
#   ZV_FUZZ_SECONDS=N     seconds per fuzz target (default: 60 on 4 or more cores, 20 below)
# Extra arguments go to the first CTest run only.
# Each stage's output also goes to <build>/test-logs/<stage>.log; the summary at the end names the
# tests a failed stage lost and their first failure lines, so that the end of the output says why.
#
# Sized to the cores found (nproc), so that the whole run stays well inside an hour and a half on
# a 2-core machine: builds and test runs use every core, the fuzz targets run two at a time, and
# below 4 cores each fuzz target gets 20 s instead of 60 and the AddressSanitizer suite leaves
# out the suites that run only inside PoCL's kernels (below).
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install-deps.sh" || exit 1
bash "$root/scripts/build.sh" || exit 1

declare -A result took
status=0
start=$SECONDS
cores="$(nproc)"
export BUILD_JOBS="${BUILD_JOBS:-$cores}"
export CTEST_JOBS="${CTEST_JOBS:-$cores}"

logs="${BUILD_DIR:-$root/build}/test-logs"
mkdir -p "$logs"
run_stage() {  # stage command...: runs it with its output shown and kept in the stage's log
  local stage="$1" stage_start=$SECONDS
  shift
  "$@" 2>&1 | tee "$logs/$stage.log"
  result[$stage]=${PIPESTATUS[0]}
  took[$stage]=$(( SECONDS - stage_start ))
}

run_stage tests bash -c 'cd "$1" && shift && ctest --output-on-failure -j"$CTEST_JOBS" "$@"' \
  ctest "${BUILD_DIR:-$root/build}" "$@"

# Below 4 cores the AddressSanitizer suite leaves out the suites whose work runs in PoCL's
# compiled kernels, which the sanitizer does not see: the layer and kernel suites (parameterised
# ones included, e.g. Layers/BlurLayerTest) and the shipped networks' parity and evaluation (about
# half of its time together). The host code around them is covered under the sanitizer by the
# model-loader, graph, backend, engine and host suites, and the kernels by the plain suite.
asan_scope=()
if [ "$cores" -lt 4 ]; then
  asan_scope=(-E '(^|/)(AllLayerCodes|[A-Za-z]*(Layer|LayerTest|KernelTest)|SmallEvaluation|ShippedNetworks|ShippedModel)\.')
fi

if [ "${ZV_SKIP_SANITIZERS:-0}" != 1 ]; then
  run_stage asan bash "$root/scripts/sanitize.sh" asan "${asan_scope[@]}"
  run_stage tsan bash "$root/scripts/sanitize.sh" tsan
fi
if [ "${ZV_SKIP_FUZZ:-0}" != 1 ]; then
  run_stage fuzz env FUZZ_JOBS="${FUZZ_JOBS:-$(( cores > 1 ? 2 : 1 ))}" \
    bash "$root/scripts/fuzz.sh" "${ZV_FUZZ_SECONDS:-$(( cores >= 4 ? 60 : 20 ))}"
fi

# What a failed stage lost: CTest's list of failed tests and the first lines that say why (a
# failed expectation, a sanitizer's report, a script's FAIL, a timeout, a fuzzer's finding).
why_failed() {  # log
  sed -n '/The following tests FAILED/,/^Errors while running/p' "$1" | head -n 40
  grep -E -m 25 '(: Failure$|^FAIL|ERROR: [A-Za-z]*Sanitizer|runtime error:|\*\*\*Timeout|\*\*\*Exception|^(sanitize|fuzz): .*FAILED)' "$1" |
    cut -c1-300
}

echo "test.sh summary ($(( SECONDS - start )) s after the build, $cores cores):"
for stage in tests asan tsan fuzz; do
  [ -n "${result[$stage]+set}" ] || continue
  if [ "${result[$stage]}" -eq 0 ]; then
    echo "  $stage: passed (${took[$stage]} s)"
  else
    echo "  $stage: FAILED (${took[$stage]} s)"
    why_failed "$logs/$stage.log" | sed 's/^/    /'
    status=1
  fi
done
exit "$status"
