#!/usr/bin/env bash
# Cross-builds KWEL.exe and its tests for 64-bit Windows into ./build-win with
# the MinGW toolchain file. The icons are rendered by the build machine's
# kwel_iconbake, so the build machine's tree (./build) is built first.
# Extra arguments go to the configure step.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

host_dir=$(realpath -m "${KWEL_BUILD_DIR:-build}")
win_dir=${KWEL_WIN_BUILD_DIR:-build-win}
jobs=${KWEL_JOBS:-$(nproc)}
cmake --build "$host_dir" -j"$jobs" --target kwel_iconbake
# The tests run helpers of the build machine's tree; a build without them is not told of it
# (CMake would warn of a variable nobody reads).
tests=ON
for arg in "$@"; do
  case $arg in -DKWEL_BUILD_TESTS=* | -DKWEL_BUILD_TESTS:BOOL=*) tests=${arg#*=} ;; esac
done
host_arg=()
case ${tests^^} in OFF | 0 | FALSE | NO | N) ;; *) host_arg=(-DKWEL_HOST_BUILD_DIR="$host_dir") ;; esac
cmake -S . -B "$win_dir" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE="${KWEL_WIN_BUILD_TYPE:-Release}" \
  -DKWEL_ICONBAKE_EXECUTABLE="$host_dir/resources/kwel_iconbake" \
  "${host_arg[@]}" -DKWEL_BUILD_TESTS=ON "$@"
cmake --build "$win_dir" -j"$jobs"
