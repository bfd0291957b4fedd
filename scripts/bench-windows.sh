#!/usr/bin/env bash
# The Windows figures: KWEL.exe's size and imports, start to first window
# under Wine against a bare Win32 program of the same shape, CPU per tone
# under Wine. Builds both trees first; prints a Markdown table and writes it
# to bench/RESULTS-windows.md.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/build.sh -DKWEL_BUILD_TESTS=ON >/dev/null
bash scripts/build-windows.sh >/dev/null
source scripts/clean-env.sh
run=$(mktemp -d "${TMPDIR:-/tmp}/kwel-wine-bench.XXXXXX")
trap 'rm -rf "$run"' EXIT
HOME=$run XDG_RUNTIME_DIR=$run tests/wine/wine-run.sh --init "$run/template"
export KWEL_WINE_TEMPLATE=$run/template
export KWEL_WIN_BUILD_DIR=$(realpath -m "${KWEL_WIN_BUILD_DIR:-build-win}")
export KWEL_BUILD_DIR=$(realpath -m "${KWEL_BUILD_DIR:-build}") PYTHONDONTWRITEBYTECODE=1
# Not exec: the trap removes the template prefix afterwards.
/usr/bin/python3 bench/win32/run_wine_bench.py "$@"
