#!/usr/bin/env bash
# The Windows part of the test command: cross-builds KWEL.exe with its tests
# (scripts/build-windows.sh) and runs them with CTest, under Wine: the unit
# tests of the core and the front end, and the end-to-end tests of KWEL.exe
# in a private headless desktop each. One Wine prefix is made for the run;
# each test gets a private copy of it, which goes again with the test.
# Extra arguments go to ctest; a filter that matches no test fails, unless
# KWEL_WIN_NONE_OK=1 (the test command sets it when its own part ran tests),
# which says so and runs nothing. Expects the build machine's tree to be built.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

start=$SECONDS
bash scripts/build-windows.sh
echo "test-windows: built in $((SECONDS - start)) s" >&2

win_dir=${KWEL_WIN_BUILD_DIR:-build-win}
if (($# > 0)); then
  # ctest itself passes a run that found nothing ("No tests were found!!!").
  matched=$(ctest --test-dir "$win_dir" -N "$@" | sed -n 's/^Total Tests: //p')
  if [[ ${matched:-0} == 0 ]]; then
    if [[ ${KWEL_WIN_NONE_OK:-0} == 1 ]]; then
      echo "test-windows: no Windows test matches '$*': none run" >&2
      exit 0
    fi
    echo "test-windows: no Windows test matches '$*'" >&2
    exit 1
  fi
fi

source scripts/clean-env.sh
run=$(mktemp -d "${TMPDIR:-/tmp}/kwel-wine-run.XXXXXX")
chmod 700 "$run"
# The template's wine server has ended with its making (wine-run.sh --init
# waits for it), and each test stops the server of its own copy.
trap 'rm -rf "$run"' EXIT
export HOME=$run XDG_RUNTIME_DIR=$run
tests/wine/wine-run.sh --init "$run/template"
echo "test-windows: Wine prefix made after $((SECONDS - start)) s" >&2

KWEL_WINE_TEMPLATE=$run/template \
  ctest --test-dir "$win_dir" --output-on-failure --no-tests=error \
        -j"${KWEL_JOBS:-4}" "$@"
echo "test-windows: passed in $((SECONDS - start)) s" >&2
