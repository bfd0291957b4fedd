#!/usr/bin/env bash
# Cross-compiles the Qt-free core for Windows (the wave-output backend
# included) with a small program that plays one tone, and links it
# statically. Fails when any of it does not compile or link.
# Usage: scripts/windows-check.sh [output directory]
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=$(mkdir -p "${1:-$repo/build/windows-check}" && cd "${1:-$repo/build/windows-check}" && pwd)
cxx=${KWEL_MINGW_CXX:-x86_64-w64-mingw32-g++}
command -v "$cxx" >/dev/null || { echo "windows-check: $cxx not found (scripts/deps.sh installs it)" >&2; exit 1; }

cd "$repo"
shopt -s nullglob
sources=(platform/*.cpp tone/Tone.cpp tone/WaveOut.cpp tone/WaveOutWindows.cpp settings/*.cpp
         tests/tools/windows_tone.cpp)
flags=(-std=c++20 -I. -O1 -Wall -Wextra)

# One compiler per source file, all at once; then one link.
pids=() objects=()
for src in "${sources[@]}"; do
  obj=$out/$(tr / _ <<<"${src%.cpp}").o
  objects+=("$obj")
  "$cxx" "${flags[@]}" -c "$src" -o "$obj" &
  pids+=($!)
done
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
((failed == 0)) || { echo "windows-check: compile failed" >&2; exit 1; }
"$cxx" "${objects[@]}" -o "$out/kwel-tone.exe" -static -lwinmm
echo "windows-check: built $out/kwel-tone.exe from ${#sources[@]} sources"
