#!/usr/bin/env bash
# Runs the real program under valgrind's memcheck in a private headless
# session (X server, window manager, tray host, session bus and a sound
# server with a null sink, from tests/e2e/harness.py): it starts in a fresh
# working directory with the two icon files of the build and a settings file
# with Timer=1 and Frequency=440, plays three tones and is ended with File >
# Exit. Then it reports the leaks valgrind calls "definitely lost" and the
# memory errors, each judged by its first frame outside the C and C++
# runtime: in KWEL's own sources (or what the build generates from them) it
# is ours, else it lies inside a system library. Fails when one is ours.
# Part of the full scripts/test.sh run.
#
# Usage: scripts/valgrind-kwel.sh
# Environment: KWEL_BUILD_DIR (default ./build, holding app/kwel and the
# icons; build without sanitizers), KWEL_VALGRIND_LOG (where the full
# valgrind log goes; default <build dir>/valgrind-kwel.log),
# KWEL_VALGRIND_ARGS (more valgrind options, e.g.
# --show-leak-kinds=definite,possible).
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=$(cd "${KWEL_BUILD_DIR:-$repo/build}" && pwd)
export KWEL_REPO=$repo KWEL_BUILD_DIR=$build_dir
export KWEL_VALGRIND_LOG=${KWEL_VALGRIND_LOG:-$build_dir/valgrind-kwel.log}

for tool in valgrind python3 xdotool pactl Xvfb openbox trayer; do
  command -v "$tool" >/dev/null ||
    { echo "valgrind-kwel: $tool not found (scripts/deps.sh installs it)" >&2; exit 1; }
done
[[ -x $build_dir/app/kwel ]] ||
  { echo "valgrind-kwel: $build_dir/app/kwel is missing: build first (scripts/build.sh)" >&2; exit 1; }
if grep -qa __asan_init "$build_dir/app/kwel"; then
  echo "valgrind-kwel: $build_dir/app/kwel is built with AddressSanitizer; valgrind needs a plain build" >&2
  exit 1
fi

exec python3 "$repo/scripts/valgrind_kwel.py"
