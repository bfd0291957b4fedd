#!/usr/bin/env bash
# Makes KWEL for Windows in ./out, both from the same files:
#   KWEL-<version>-setup.exe   the setup (NSIS): a per-user installation with
#                              Start menu entry and uninstaller
#   KWEL-<version>-win64.zip   the portable zip: KWEL.exe, the two tray icon
#                              files, a first settings.ini (600 s, 40 Hz) and
#                              README.txt, in a folder KWEL-<version>
# Installs what is missing (scripts/deps.sh windows-package: what building KWEL
# needs, the cross compiler, zip and NSIS), then cross-builds KWEL.exe and the
# setup without the tests into build-win-package (scripts/build-windows.sh; the
# icons are rendered by a tool of the build machine's tree, which is
# configured first when there is none). The version is the project's, from
# CMakeLists.txt.
# Usage: scripts/package-windows.sh [output directory]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/deps.sh windows-package
win_dir=${KWEL_WIN_BUILD_DIR:-build-win-package}
out=${1:-out}
host_dir=${KWEL_BUILD_DIR:-build}
if [[ ! -f $host_dir/CMakeCache.txt ]]; then
  cmake -S . -B "$host_dir" -DKWEL_BUILD_TESTS=OFF
fi
if ! command -v makensis >/dev/null; then
  echo "package-windows: makensis is missing (Debian package nsis; scripts/deps.sh windows-package)" >&2
  exit 1
fi
KWEL_WIN_BUILD_DIR=$win_dir bash scripts/build-windows.sh -DKWEL_BUILD_TESTS=OFF
version=$(sed -n 's/^project(KWEL VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[[ -n $version ]] || { echo "package-windows: no version in CMakeLists.txt" >&2; exit 1; }

name=KWEL-$version
setup=$win_dir/$name-setup.exe
[[ -f $setup ]] || { echo "package-windows: the build made no $setup" >&2; exit 1; }
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/$name" "$out"
# The files the setup installs: README.txt and settings.ini with Windows line
# ends, made by the build.
cp "$win_dir/win32/KWEL.exe" "$win_dir/setup/KWEL.ico" "$win_dir/setup/KWELwarning.ico" \
   "$win_dir/setup/settings.ini" "$win_dir/setup/README.txt" "$stage/$name/"
zip_path=$(cd "$out" && pwd)/$name-win64.zip
rm -f "$zip_path"
(cd "$stage" && TZ=UTC zip -q -X -r "$zip_path" "$name")
cp "$setup" "$out/"
echo "package-windows: $zip_path"
echo "package-windows: $(cd "$out" && pwd)/$name-setup.exe"
zip -sf "$zip_path"
