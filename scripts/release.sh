#!/usr/bin/env bash
# Makes every artefact of a release from a clean checkout, in ./out (or the
# folder given):
#   kwel_<version>_<arch>.deb   the Debian package (scripts/package.sh)
#   KWEL-<version>-win64.zip    the portable Windows zip, and whatever else
#                               scripts/package-windows.sh leaves there for
#                               Windows (KWEL-<version>-*)
#   kwel-<version>.tar.gz       the source archive of the checked-out commit
#   SHA256SUMS                  their SHA-256 sums: sha256sum -c SHA256SUMS
# Installs what is missing first (scripts/deps.sh release). Refuses a work tree
# with changes or new files: the packages are built from the files, the source
# archive from the commit, and they must be the same.
# Usage: scripts/release.sh [output directory]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

out=${1:-out}
bash scripts/deps.sh release
if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "release: $(pwd) is not a git checkout; the source archive is made from one" >&2
  exit 1
fi
if [[ -n $(git status --porcelain) ]]; then
  echo "release: the work tree differs from its commit; commit the changes or start from a clean checkout:" >&2
  git status --short >&2
  exit 1
fi
version=$(sed -n 's/^project(KWEL VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[[ -n $version ]] || { echo "release: no version in CMakeLists.txt" >&2; exit 1; }
arch=$(dpkg --print-architecture)

mkdir -p "$out"
out=$(cd "$out" && pwd)
# This version's artefacts are made anew; other files in the folder stay.
rm -f "$out/kwel_${version}_$arch.deb" "$out"/KWEL-"$version"-* "$out/kwel-$version.tar.gz" \
  "$out/SHA256SUMS"

deb_dir=build-package
KWEL_BUILD_DIR=$deb_dir bash scripts/package.sh
cp "$deb_dir/package/kwel_${version}_$arch.deb" "$out/"

# The icons of KWEL.exe are rendered by a tool that tree has built already.
KWEL_BUILD_DIR=$deb_dir bash scripts/package-windows.sh "$out"

git archive --format=tar.gz --prefix="kwel-$version/" -o "$out/kwel-$version.tar.gz" HEAD

cd "$out"
artefacts=("kwel_${version}_$arch.deb" KWEL-"$version"-* "kwel-$version.tar.gz")
sha256sum -- "${artefacts[@]}" >SHA256SUMS
echo "release: KWEL $version, commit $(git -C "$OLDPWD" rev-parse --short HEAD), in $out:" >&2
cat SHA256SUMS
