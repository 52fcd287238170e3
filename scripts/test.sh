#!/usr/bin/env bash
# Installs what is needed, builds, and runs the whole test suite through CTest; then the
# sanitizer suites (scripts/sanitize.sh: AddressSanitizer + UndefinedBehaviorSanitizer on the
# whole suite, ThreadSanitizer on the threaded tests) and a short run of every fuzz target on its
# committed corpus (scripts/fuzz.sh). Every stage runs; the exit status is non-zero when any
# of them failed.
#   ZV_SKIP_SANITIZERS=1  skip the sanitizer suites
#   ZV_SKIP_FUZZ=1        skip the fuzz runs
#   ZV_FUZZ_SECONDS=N     seconds per fuzz target (default 60)
# Extra arguments go to the first CTest run only.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install-deps.sh" || exit 1
bash "$root/scripts/build.sh" || exit 1

declare -A result
status=0
start=$SECONDS

(cd "${BUILD_DIR:-$root/build}" && ctest --output-on-failure -j"$(nproc)" "$@")
result[tests]=$?

if [ "${ZV_SKIP_SANITIZERS:-0}" != 1 ]; then
  bash "$root/scripts/sanitize.sh" asan
  result[asan]=$?
  bash "$root/scripts/sanitize.sh" tsan
  result[tsan]=$?
fi
if [ "${ZV_SKIP_FUZZ:-0}" != 1 ]; then
  FUZZ_JOBS="${FUZZ_JOBS:-$(( $(nproc) > 1 ? 2 : 1 ))}" \
    bash "$root/scripts/fuzz.sh" "${ZV_FUZZ_SECONDS:-60}"
  result[fuzz]=$?
fi

echo "test.sh summary ($(( SECONDS - start )) s after the build):"
for stage in tests asan tsan fuzz; do
  [ -n "${result[$stage]+set}" ] || continue
  if [ "${result[$stage]}" -eq 0 ]; then
    echo "  $stage: passed"
  else
    echo "  $stage: FAILED"
    status=1
  fi
done
exit "$status"
