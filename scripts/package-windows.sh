#!/usr/bin/env bash
# Makes the portable Windows zip, KWEL-<version>-win64.zip, in ./out: KWEL.exe,
# the two tray icon files, a first settings.ini (600 s, 40 Hz) and README.txt,
# in a folder KWEL-<version>. Installs what is missing (scripts/deps.sh
# windows-package: what building KWEL needs, the cross compiler and zip), then
# cross-builds KWEL.exe without its tests into build-win-package
# (scripts/build-windows.sh; the icons are rendered by a tool of the build
# machine's tree, which is configured first when there is none).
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
KWEL_WIN_BUILD_DIR=$win_dir bash scripts/build-windows.sh -DKWEL_BUILD_TESTS=OFF
version=$(sed -n 's/^project(KWEL VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[[ -n $version ]] || { echo "package-windows: no version in CMakeLists.txt" >&2; exit 1; }

name=KWEL-$version
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/$name" "$out"
cp "$win_dir/win32/KWEL.exe" "$win_dir/KWEL.ico" "$win_dir/KWELwarning.ico" "$stage/$name/"
# Windows line ends for the files a user may open in Notepad.
sed 's/\r$//; s/$/\r/' resources/settings.ini >"$stage/$name/settings.ini"
sed "s/@PROJECT_VERSION@/$version/; s/\r$//; s/$/\r/" resources/README-windows.txt \
  >"$stage/$name/README.txt"
zip_path=$(cd "$out" && pwd)/$name-win64.zip
rm -f "$zip_path"
(cd "$stage" && TZ=UTC zip -q -X -r "$zip_path" "$name")
echo "package-windows: $zip_path"
zip -sf "$zip_path"
