#!/usr/bin/env bash
# Builds KWEL without its tests and starts it in its working folder,
# ${XDG_DATA_HOME:-~/.local/share}/kwel, which holds its two icon files and the
# settings it saves. Run it as yourself, at your desktop. The packages building
# needs are installed by root first (scripts/deps.sh run); run as root without a
# desktop, this script installs them and says what to do next.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"

if ((EUID == 0)) && [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
  # Root at a text console or after su: KWEL belongs to the user at the desktop, with
  # their settings; building here as root would leave files that user cannot replace.
  bash scripts/deps.sh run
  cat >&2 <<EOF
run: the packages KWEL needs are installed. KWEL itself runs as the user at the
run: desktop, not as root: as that user, in a terminal of the desktop, run
run:   $repo/scripts/run.sh
EOF
  exit 0
fi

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
