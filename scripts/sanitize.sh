#!/usr/bin/env bash
# Builds everything (core, window, tests) with AddressSanitizer, LeakSanitizer
# and UBSan into ./build-asan and runs the unit and widget tests there. Any
# sanitizer report fails the test it happens in. The end-to-end tests (label
# e2e), the Windows compile check (label windows) and the build of the core
# without Qt (label core) are left out: the first drive the normally built
# program, the others build code of ours in trees of their own.
# Installs nothing (scripts/deps.sh does). Extra arguments go to ctest.
#
# Environment: KWEL_SANITIZE_CXX and KWEL_SANITIZE_CC (default g++ and gcc),
# KWEL_SANITIZE_BUILD_DIR (default build-asan; give another one for another
# compiler, since changing it in place rebuilds everything).
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"

cxx=${KWEL_SANITIZE_CXX:-g++}
cc=${KWEL_SANITIZE_CC:-gcc}
for tool in "$cc" "$cxx" cmake ctest; do
  command -v "$tool" >/dev/null ||
    { echo "sanitize: $tool not found (scripts/deps.sh installs it)" >&2; exit 1; }
done

start=$SECONDS
build_dir=${KWEL_SANITIZE_BUILD_DIR:-$repo/build-asan}
cmake -S . -B "$build_dir" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKWEL_BUILD_TESTS=ON \
  -DKWEL_SANITIZE=address,undefined >/dev/null
cmake --build "$build_dir" -j"${KWEL_JOBS:-$(nproc)}"
echo "sanitize: built in $((SECONDS - start)) s" >&2

# Nothing of the caller's desktop may leak into the tests.
source scripts/clean-env.sh
export QT_QPA_PLATFORM=offscreen

asan=detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1
export ASAN_OPTIONS=$asan
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

tests_start=$SECONDS
ctest --test-dir "$build_dir" --output-on-failure -j"${KWEL_JOBS:-$(nproc)}" -LE '^(e2e|windows|core)$' "$@"
echo "sanitize: unit and widget tests clean under ASan, LSan and UBSan" \
     "(tests $((SECONDS - tests_start)) s, all $((SECONDS - start)) s)" >&2
