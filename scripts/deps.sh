#!/usr/bin/env bash
# Installs the Debian packages KWEL needs to build, run and test it; only
# what is missing, so a second run takes a fraction of a second.
set -euo pipefail

# One list for everything; add new needs here.
KWEL_PACKAGES=(
  # build
  cmake g++ make pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev
  libpulse-dev libasound2-dev libx11-dev libsm-dev libice-dev
  # unit tests, benchmarks, fuzzing and checkers
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev valgrind
  # Windows build (KWEL.exe) and its tests under Wine
  mingw-w64 g++-mingw-w64-x86-64 g++-mingw-w64-x86-64-posix googletest
  wine wine64 libasound2-plugins zip
  # the fonts the window is laid out for; locale data for number formats
  fonts-wine locales
  # headless desktop for the end-to-end tests
  xvfb openbox trayer dunst dbus dbus-x11 x11-utils xdotool
  pulseaudio pulseaudio-utils sox imagemagick
  python3 python3-gi at-spi2-core gir1.2-atspi-2.0
  # checks of the desktop entry and metainfo
  desktop-file-utils appstream
)

# One dpkg-query for the whole list: the names that are installed (a package
# unknown to dpkg is only mentioned on stderr, and so counts as missing).
installed=$(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${KWEL_PACKAGES[@]}" 2>/dev/null \
              | awk '$2 == "installed" {print $1}' || true)
missing=()
for p in "${KWEL_PACKAGES[@]}"; do
  grep -qxF "$p" <<<"$installed" || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "deps: installing ${missing[*]}" >&2
sudo=()
if ((EUID != 0)); then
  command -v sudo >/dev/null || { echo "deps: need root or sudo to install packages" >&2; exit 1; }
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]+"${sudo[@]}"}" apt-get update -q
"${sudo[@]+"${sudo[@]}"}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -q --no-install-recommends "${missing[@]}"
