#!/usr/bin/env bash
# Installs the Debian packages KWEL needs; only what is missing, so a second
# run takes a fraction of a second.
#
#   scripts/deps.sh run      what building and running KWEL needs (scripts/run.sh)
#   scripts/deps.sh package  that and what building the Debian package needs (scripts/package.sh)
#   scripts/deps.sh windows-package
#                            what building KWEL needs and the cross compiler and zip for the
#                            Windows package (scripts/package-windows.sh)
#   scripts/deps.sh release  everything the release needs (scripts/release.sh)
#   scripts/deps.sh test     all of that and everything the tests need (scripts/test.sh; the default)
#   scripts/deps.sh --list run|package|windows-package|release|test
#                            prints the names, one a line, installs nothing
#
# Works as root (a minimal Debian has no sudo) and as a user who may use sudo.
set -euo pipefail

# Building and running: the compiler and CMake, Qt and the sound libraries
# with their headers, and the fonts the window is laid out for.
KWEL_RUN_PACKAGES=(
  cmake g++ make pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev
  # Qt 6 was built with xkbcommon, so its CMake package Qt6Gui looks for it
  # (an optional dependency: Qt6::GuiPrivate links it). Debian's qt6-base-dev
  # does not bring the headers, and without them configuring prints
  # "Could NOT find XKB"; with them the look succeeds.
  libxkbcommon-dev
  libpulse-dev libasound2-dev
  # the session client (log-off and shut-down questions)
  libsm-dev libice-dev
  fonts-wine
)

# Building the Debian package: dpkg-shlibdeps computes its dependencies, of the files CPack
# finds to be programs with file.
KWEL_PACKAGE_PACKAGES=(
  dpkg-dev file
)

# The Windows package: KWEL.exe cross-compiled with mingw-w64 (its icons are rendered by a
# tool built for this machine, which needs what building KWEL needs), zipped.
KWEL_WINDOWS_PACKAGE_PACKAGES=(
  g++-mingw-w64-x86-64-posix zip nsis
)

# A release: both packages, and the source archive and checksums (git, coreutils).
KWEL_RELEASE_PACKAGES=(
  git
)

# Testing: everything above, plus these. Add new test needs here.
KWEL_TEST_PACKAGES=(
  # unit tests, benchmarks, fuzzing and checkers; Xlib for the test helpers
  libx11-dev libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev valgrind
  # Windows build (KWEL.exe) and its tests under Wine; the zip and the setup
  # (NSIS) of scripts/package-windows.sh
  mingw-w64 g++-mingw-w64-x86-64 g++-mingw-w64-x86-64-posix googletest
  wine wine64 libasound2-plugins zip nsis
  # locale data for number formats
  locales
  # headless desktop for the end-to-end tests
  xvfb openbox trayer dunst dbus dbus-x11 x11-utils xdotool
  pulseaudio pulseaudio-utils sox imagemagick
  python3 python3-gi at-spi2-core gir1.2-atspi-2.0
  pipewire pipewire-pulse wireplumber xfce4-panel xfconf weston xwayland qt6-wayland
  # a real session manager that saves and restores its clients: log-out and log-in
  xfce4-session
  # sway with its bar, waybar, and grim to see the bar's tray
  sway waybar grim
  # checks of the desktop entry and metainfo, and how desktops launch it (gio)
  desktop-file-utils appstream libglib2.0-bin
  # how the launcher tells a user that KWEL cannot start
  libnotify-bin
  # the Debian package: checking it, and a fresh Debian root to install it in
  lintian debootstrap
)

list=0
if [[ ${1:-} == --list ]]; then
  list=1
  shift
fi
case ${1:-test} in
  run) wanted=("${KWEL_RUN_PACKAGES[@]}") ;;
  package) wanted=("${KWEL_RUN_PACKAGES[@]}" "${KWEL_PACKAGE_PACKAGES[@]}") ;;
  windows-package) wanted=("${KWEL_RUN_PACKAGES[@]}" "${KWEL_WINDOWS_PACKAGE_PACKAGES[@]}") ;;
  release) wanted=("${KWEL_RUN_PACKAGES[@]}" "${KWEL_PACKAGE_PACKAGES[@]}"
                   "${KWEL_WINDOWS_PACKAGE_PACKAGES[@]}" "${KWEL_RELEASE_PACKAGES[@]}") ;;
  test) wanted=("${KWEL_RUN_PACKAGES[@]}" "${KWEL_PACKAGE_PACKAGES[@]}"
                "${KWEL_WINDOWS_PACKAGE_PACKAGES[@]}" "${KWEL_RELEASE_PACKAGES[@]}"
                "${KWEL_TEST_PACKAGES[@]}") ;;
  *) echo "usage: scripts/deps.sh [--list] [run|package|windows-package|release|test]" >&2; exit 2 ;;
esac
if ((list)); then
  printf '%s\n' "${wanted[@]}"
  exit 0
fi

# One dpkg-query for the whole list: the names that are installed (a package
# unknown to dpkg is only mentioned on stderr, and so counts as missing).
installed=$(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${wanted[@]}" 2>/dev/null \
              | awk '$2 == "installed" {print $1}' || true)
missing=()
for p in "${wanted[@]}"; do
  grep -qxF "$p" <<<"$installed" || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "deps: installing ${missing[*]}" >&2
sudo=()
if ((EUID != 0)); then
  command -v sudo >/dev/null ||
    { echo "deps: installing packages needs root: run this as root, or as a user who may use sudo" >&2
      echo "deps: e.g. su -c '$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/deps.sh ${1:-test}' (asks for root's password), then run your command again" >&2
      exit 1; }
  sudo=(sudo)
fi
"${sudo[@]+"${sudo[@]}"}" apt-get update -q
"${sudo[@]+"${sudo[@]}"}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -q --no-install-recommends "${missing[@]}"
