#!/usr/bin/env bash
# Installs what is missing, then configures and builds KWEL into ./build.
# Extra arguments go to the configure step (e.g. -DKWEL_BUILD_TESTS=OFF).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/deps.sh
build_dir=${KWEL_BUILD_DIR:-build}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE="${KWEL_BUILD_TYPE:-RelWithDebInfo}" "$@"
cmake --build "$build_dir" -j"${KWEL_JOBS:-$(nproc)}"
