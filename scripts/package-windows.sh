#!/usr/bin/env bash
# Makes the portable Windows zip, KWEL-<version>-win64.zip, in ./out: KWEL.exe,
# the two tray icon files, a first settings.ini (600 s, 40 Hz) and README.txt,
# in a folder KWEL-<version>. Cross-builds KWEL.exe first
# (scripts/build-windows.sh, which needs the build machine's tree).
# Usage: scripts/package-windows.sh [output directory]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

win_dir=${KWEL_WIN_BUILD_DIR:-build-win}
out=${1:-out}
if [[ ! -x ${KWEL_BUILD_DIR:-build}/resources/kwel_iconbake ]]; then
  bash scripts/build.sh -DKWEL_BUILD_TESTS=OFF
fi
bash scripts/build-windows.sh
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
unzip -l "$zip_path"
