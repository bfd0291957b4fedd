#!/usr/bin/env bash
# Installs what is missing, builds KWEL for release without its tests and
# makes the Debian package build-package/package/kwel_<version>_<arch>.deb.
# Compiled with Debian's hardening flags (dpkg-buildflags); the package's
# dependencies are computed by dpkg-shlibdeps. Install it with
#   apt-get install ./build-package/package/kwel_*.deb
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/deps.sh package
build_dir=${KWEL_BUILD_DIR:-build-package}
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKWEL_BUILD_TESTS=OFF \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" "$@"
cmake --build "$build_dir" -j"${KWEL_JOBS:-$(nproc)}"
(cd "$build_dir" && cpack --config CPackConfig.cmake)
ls "$build_dir"/package/kwel_*.deb
