#!/usr/bin/env bash
# Installs what is missing, builds KWEL with its benchmarks into build-bench/
# and runs them in a private headless desktop (X server, window manager, tray,
# sound server). Prints one Markdown table and writes it to bench/RESULTS.md.
# Every goal is a ratio against a baseline measured in the same run.
#   scripts/bench.sh [--quick]     (a full run takes a few minutes)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

build_dir=${KWEL_BUILD_DIR:-build-bench}
[[ $build_dir == /* ]] || build_dir=$PWD/$build_dir
export KWEL_BUILD_DIR=$build_dir
# Optimized like a release; the test helpers provide the tray check.
KWEL_BUILD_TYPE=${KWEL_BUILD_TYPE:-RelWithDebInfo} \
  bash scripts/build.sh -DKWEL_BUILD_BENCH=ON -DKWEL_BUILD_TESTS=ON

source scripts/clean-env.sh
export KWEL_TOOLS_DIR=${KWEL_TOOLS_DIR:-$build_dir/tests/tools}
export PYTHONDONTWRITEBYTECODE=1
exec /usr/bin/python3 bench/run_bench.py "$@"
