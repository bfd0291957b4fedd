#!/usr/bin/env bash
# Installs what is missing, builds KWEL with its tests and runs every test
# headless: unit, widget and end-to-end tests, all registered in CTest; then
# the Windows program and its tests, cross-built and run under Wine
# (scripts/test-windows.sh); then the unit and widget tests again with
# AddressSanitizer and UBSan, a short run of every fuzz target, and the real
# program under valgrind. Each end-to-end test starts its own private
# X server, session bus and sound server, so nothing else needs to run.
# Extra arguments go to ctest (e.g. -L e2e, -R tone); a filter must match a
# test in at least one of the two parts, and a part it matches nothing in
# says so and runs nothing.
# The whole run is watched by scripts/reaper.py: a process any test leaves
# running is listed at the end and ended, and the run fails.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

if [[ -z ${KWEL_TEST_REAPER:-} ]]; then
  bash scripts/deps.sh test   # Debian's python3 runs the reaper
  KWEL_TEST_REAPER=$$ exec /usr/bin/python3 scripts/reaper.py bash scripts/test.sh "$@"
fi

start=$SECONDS
bash scripts/build.sh -DKWEL_BUILD_TESTS=ON ${KWEL_CMAKE_ARGS:-}
build_dir=${KWEL_BUILD_DIR:-build}
echo "test: built in $((SECONDS - start)) s" >&2

# Nothing of the caller's desktop may leak into the tests.
source scripts/clean-env.sh
export QT_QPA_PLATFORM=offscreen

linux_tests=$(ctest --test-dir "$build_dir" -N "$@" | sed -n 's/^Total Tests: //p')
if [[ ${linux_tests:-0} == 0 ]]; then
  echo "test: no Linux test matches '$*': none run" >&2
else
  ctest --test-dir "$build_dir" --output-on-failure --no-tests=error \
        -j"${KWEL_JOBS:-$(nproc)}" "$@"
  echo "test: ctest passed after $((SECONDS - start)) s" >&2
fi

# Without a Linux test, the filter must find a Windows one.
KWEL_WIN_NONE_OK=$((linux_tests > 0 ? 1 : 0)) bash scripts/test-windows.sh "$@"
echo "test: Windows part done after $((SECONDS - start)) s" >&2

# With arguments only the chosen CTest tests run; the full run goes on with
# the sanitizer build, a short fuzz run over the corpora and valgrind.
if (($# == 0)); then
  bash scripts/sanitize.sh
  echo "test: sanitizer build passed after $((SECONDS - start)) s" >&2
  bash scripts/fuzz.sh
  echo "test: fuzzing passed after $((SECONDS - start)) s" >&2
  KWEL_BUILD_DIR=$build_dir bash scripts/valgrind-kwel.sh
  echo "test: valgrind passed after $((SECONDS - start)) s" >&2
fi
echo "test: all tests passed in $((SECONDS - start)) s" >&2
