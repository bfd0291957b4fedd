#!/usr/bin/env bash
# Long-running check: KWEL in the tray with a tone every 2 s, its memory, open
# files and every tone watched (default 30 minutes; --minutes 1440 for 24 h).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/build.sh
source scripts/clean-env.sh
build_dir=$(cd "${KWEL_BUILD_DIR:-build}" && pwd)
KWEL_BUILD_DIR=$build_dir KWEL_TOOLS_DIR=$build_dir/tests/tools \
  exec /usr/bin/python3 tests/soak/soak.py "$@"
