#!/usr/bin/env bash
# Takes the README's pictures of the real programs in the headless desktop of
# the end-to-end tests and writes them to docs/screenshots (or the folder
# given): KWEL's window and its tray menu, on Linux and under Wine
# (tests/e2e/screenshots.py). Builds both trees first, with their tests: the
# desktop's helpers and the Windows window reader are built with them.
# Usage: scripts/screenshots.sh [output folder]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

out=$(realpath -m "${1:-docs/screenshots}")
bash scripts/build.sh -DKWEL_BUILD_TESTS=ON
bash scripts/build-windows.sh
build=$(realpath "${KWEL_BUILD_DIR:-build}")
win_build=$(realpath "${KWEL_WIN_BUILD_DIR:-build-win}")

source scripts/clean-env.sh
cd tests/e2e
KWEL_BUILD_DIR=$build KWEL_TOOLS_DIR=$build/tests/tools KWEL_WIN_BUILD_DIR=$win_build \
  PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 screenshots.py "$out"
