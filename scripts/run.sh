#!/usr/bin/env bash
# Installs what is missing for building and running (not the test tools),
# builds KWEL without its tests and starts it in its working directory, which
# holds its two icon files and the settings it saves.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"

KWEL_DEPS=run bash scripts/build.sh -DKWEL_BUILD_TESTS=OFF
build_dir=$repo/${KWEL_BUILD_DIR:-build}
binary=$build_dir/app/kwel
[[ -x $binary ]] || { echo "run: $binary was not built" >&2; exit 1; }

workdir=${XDG_DATA_HOME:-$HOME/.local/share}/kwel
mkdir -p "$workdir"
for icon in KWEL.ico KWELwarning.ico; do
  if [[ -e $workdir/$icon ]]; then
    continue
  elif [[ -e $build_dir/$icon ]]; then
    cp "$build_dir/$icon" "$workdir/$icon"
  else
    echo "run: warning: $build_dir/$icon is missing; KWEL will complain that it cannot load it" >&2
  fi
done
# A first settings file (600 s, 40 Hz), never replacing the user's own.
[[ -e $workdir/settings.ini ]] || cp resources/settings.ini "$workdir/settings.ini"

if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
  echo "run: warning: no DISPLAY or WAYLAND_DISPLAY set; KWEL needs a desktop session" >&2
fi
cd "$workdir"
exec "$binary" "$@"
