#!/usr/bin/env bash
# Sanitizer suites:
#   asan  builds everything but the benchmarks with AddressSanitizer + UndefinedBehaviorSanitizer
#         (-O1) into build-asan/ and runs the whole CTest suite;
#   tsan  builds the engine, platform and shell suites with ThreadSanitizer into build-tsan/ and runs
#         them without the tests on the OpenCL device (see TSAN_EXCLUDE).
#   scripts/sanitize.sh [asan|tsan|all] [extra ctest arguments]     (default: all)
# BUILD_JOBS and CTEST_JOBS set the parallelism of the build and the test run (default: nproc).
# Exit status is non-zero when a build or any test fails.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
mode="${1:-all}"
shift || true
jobs="${BUILD_JOBS:-$(nproc)}"
supp="$root/tests/sanitizers"

# ThreadSanitizer runs the engine, platform and shell suites: the processing thread beside the
# window's frames, the blend and brushing-preview row bands, GUI textures made on other
# threads, the concurrent settings writers (threads and processes), the photo upload's thread
# beside the frames and the upload tests' local servers. The
# suites that run networks on the OpenCL device stay out: PoCL's worker threads lock and unlock
# their mutexes across threads inside the uninstrumented runtime, which TSan reports as misuse.
# The application itself (ShellWindow under Xvfb, ShellStartup) runs in the plain and ASan builds only.
# FeedbackUpload.DataLimit... moves 40 MiB through the test's server, which takes most of a minute
# under TSan; the other upload tests run the same server thread.
TSAN_LABELS="${TSAN_LABELS:-engine|platform|shell}"
TSAN_EXCLUDE="${TSAN_EXCLUDE:-^(ModelStartup|SaveEndToEnd|SourcePhotograph|ShellWindow|ShellStartup)\.|^FeedbackUpload\.DataLimit}"

# Each test process compiles its kernels into a PoCL cache of its own (the tests' main makes one
# when POCL_CACHE_DIR is unset), as in the plain run: PoCL does not guard a cache folder that
# several processes fill at once, and a program binary read back while another process was still
# writing the same kernel's folder stopped a test inside PoCL (pocl_binary.c, "len > 0").

# These builds are for the tests only: the bundles get no programs compiled for this machine
# (the step would run the compiler under the sanitizer for nothing).
configure_and_build() {  # folder sanitizers targets...
  local build="$1" sanitizers="$2"
  shift 2
  cmake -S "$root" -B "$build" -DZV_SANITIZE="$sanitizers" -DZV_BUILD_BENCH=OFF -DZV_WERROR=ON \
    -DZV_INSTALL_PROGRAMS=OFF \
    -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="-O1" -DCMAKE_C_FLAGS="-O1" >/dev/null
  if [ $# -gt 0 ]; then
    cmake --build "$build" -j"$jobs" --target "$@"
  else
    cmake --build "$build" -j"$jobs"
  fi
}

status=0

if [ "$mode" = asan ] || [ "$mode" = all ]; then
  build="${ASAN_BUILD_DIR:-$root/build-asan}"
  echo "sanitize: AddressSanitizer + UndefinedBehaviorSanitizer suite in $build"
  if configure_and_build "$build" address,undefined; then
    (
      cd "$build"
      # allocator_may_return_null: non-throwing new[] of an impossible size gives null as in a
      # normal build (the engine reports it) instead of stopping the test.
      # use_sigaltstack=0: PoCL compiles kernels with LLVM on the thread that first runs them, and
      # LLVM puts its own alternate signal stack on that thread; AddressSanitizer would unmap it
      # as its own when the thread ends (several engines on threads of their own, the tests of
      # concurrent instances) and stop with "unable to unmap".
      export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:allocator_may_return_null=1:strict_string_checks=1:check_initialization_order=1:use_sigaltstack=0"
      # use_tls=0: LeakSanitizer's stop-the-world scan crashes on the thread-local storage of a
      # shared object that was loaded and closed again (the resource-probe and plug-in tests).
      export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0:use_tls=0"
      export UBSAN_OPTIONS="suppressions=$supp/ubsan.supp:print_stacktrace=1:halt_on_error=1"
      unset POCL_CACHE_DIR
      ctest --output-on-failure --timeout 600 -j"${CTEST_JOBS:-$(nproc)}" "$@"
    ) || status=1
  else
    echo "sanitize: ASan build FAILED"
    status=1
  fi
fi

if [ "$mode" = tsan ] || [ "$mode" = all ]; then
  build="${TSAN_BUILD_DIR:-$root/build-tsan}"
  echo "sanitize: ThreadSanitizer run of the threaded tests in $build"
  if configure_and_build "$build" thread test_engine test_platform test_shell; then
    (
      cd "$build"
      export TSAN_OPTIONS="suppressions=$supp/tsan.supp:halt_on_error=1:second_deadlock_stack=1:allocator_may_return_null=1"
      unset POCL_CACHE_DIR
      ctest --output-on-failure --timeout 600 -j"${CTEST_JOBS:-$(nproc)}" -L "$TSAN_LABELS" -E "$TSAN_EXCLUDE" "$@"
    ) || status=1
  else
    echo "sanitize: TSan build FAILED"
    status=1
  fi
fi

exit "$status"
