#!/usr/bin/env bash
# Runs a Windows program under Wine, headless and private.
#
#   wine-run.sh PROGRAM.exe [ARGS...]   run it (CTest's emulator for cross-built tests)
#   wine-run.sh --init DIR              make DIR a ready Wine prefix, to be shared by
#                                       the runs that name it in KWEL_WINEPREFIX or
#                                       copied by those that name it in KWEL_WINE_TEMPLATE
#   wine-run.sh --clone TEMPLATE DIR    a private prefix in DIR made from TEMPLATE
#
# A run with KWEL_WINEPREFIX set uses that prefix (its wine server stays up
# between runs when started with `wineserver -p`). Otherwise the run gets a
# prefix of its own in a temporary directory, copied from KWEL_WINE_TEMPLATE
# when that is set, and the directory is removed afterwards, wine server and all.
# Wine's sound goes through its ALSA driver, which takes the 32-bit PCM format.
set -uo pipefail

export WINEDEBUG=${KWEL_WINEDEBUG:--all}
# No downloads of Mono or Gecko when a prefix is made.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

init_prefix() {  # DIR
  mkdir -p "$1"
  # The wine server's socket lies under TMPDIR: in a folder that goes again.
  local server_tmp rc=0
  server_tmp=$(mktemp -d "${TMPDIR:-/tmp}/kwel-wine-init.XXXXXX") || return 1
  if ! TMPDIR=$server_tmp init_prefix_in "$1"; then
    rc=1
    WINEPREFIX=$1 TMPDIR=$server_tmp wineserver -k 2>/dev/null
    WINEPREFIX=$1 TMPDIR=$server_tmp wineserver -w 2>/dev/null
  fi
  rm -rf "$server_tmp"
  return $rc
}

init_prefix_in() {  # DIR
  WINEPREFIX=$1 wineboot -i >/dev/null 2>&1 || return 1
  WINEPREFIX=$1 wine reg add 'HKCU\Software\Wine\Drivers' /v Audio /d alsa /f >/dev/null 2>&1 || return 1
  # Tahoma, as every Windows has it (fonts-wine's copy is outside Wine's
  # font path on Debian, and Wine would take another face in its place).
  local font
  for font in /usr/share/wine/fonts/tahoma.ttf /usr/share/wine/fonts/tahomabd.ttf; do
    [[ -f $font ]] && cp "$font" "$1/drive_c/windows/Fonts/"
  done
  WINEPREFIX=$1 wineserver -w
}

clone_prefix() {  # TEMPLATE DIR
  # The files of the prefix are shared by hard links, except the registry,
  # which Wine rewrites.
  cp -al "$1" "$2" || return 1
  local reg
  for reg in "$2"/*.reg; do
    cp --remove-destination "$1/$(basename "$reg")" "$reg" || return 1
  done
}

case ${1:-} in
  --init)
    init_prefix "$2"
    exit
    ;;
  --clone)
    clone_prefix "$2" "$3"
    exit
    ;;
esac

if [[ -n ${KWEL_WINEPREFIX:-} ]]; then
  WINEPREFIX=$KWEL_WINEPREFIX exec wine "$@"
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/kwel-wine.XXXXXX")
chmod 700 "$tmp"
export HOME=$tmp XDG_RUNTIME_DIR=$tmp WINEPREFIX=$tmp/prefix TMPDIR=$tmp
if [[ -n ${KWEL_WINE_TEMPLATE:-} ]]; then
  clone_prefix "$KWEL_WINE_TEMPLATE" "$WINEPREFIX"
else
  init_prefix "$WINEPREFIX"
fi || { echo "wine-run: no Wine prefix" >&2; rm -rf "$tmp"; exit 1; }
wine "$@"
rc=$?
wineserver -k 2>/dev/null
wineserver -w 2>/dev/null
rm -rf "$tmp"
exit $rc
