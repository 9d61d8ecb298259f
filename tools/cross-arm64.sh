#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The vomra-tarn developers
#
# Builds vomra-tarn for 64-bit ARM on an x86-64 Debian machine, with Debian's
# g++-aarch64-linux-gnu and qemu-user-static (both in tools/deps.sh):
#   engine   the engine and its tests, run under qemu through ctest
#            (build-arm64-engine/); needs no arm64 library;
#   program  the whole program and its benchmarks, against a sysroot of arm64
#            libraries, with no warning allowed; its help printed under
#            qemu; then its package build-arm64/vomra-tarn_<version>_arm64.deb
#            (for /usr, as a system package);
#   suite    program, with the whole test suite compiled too (not run:
#            the tests need servers that do not run under qemu-user);
#   all      engine and program (the default; what CI runs).
#
# The sysroot is unpacked from arm64 packages that a private apt (its own
# lists and state under the cache directory, the machine's dpkg untouched)
# downloads from Debian's mirror. It is kept in $VOMRA_CACHE_DIR (default
# ~/.cache/vomra-tarn/arm64) and made again only when the package list below
# changes; delete that directory to take newer packages.
set -e
cd "$(dirname "$0")/.."
what=${1:-all}
jobs=${VOMRA_JOBS:-$(nproc)}

for tool in aarch64-linux-gnu-g++ qemu-aarch64-static; do
  command -v $tool >/dev/null || { echo "cross-arm64.sh: $tool not found (sh tools/deps.sh)" >&2; exit 1; }
done

engine() {
  cmake --no-warn-unused-cli -S . -B build-arm64-engine --toolchain cmake/aarch64-linux-gnu.cmake \
    -DCMAKE_BUILD_TYPE=Release -DVOMRA_ENGINE_ONLY=ON -DCMAKE_CXX_FLAGS=-Werror
  cmake --build build-arm64-engine -j"$jobs"
  ctest --test-dir build-arm64-engine --output-on-failure -j"$jobs" --timeout 900
}

# Everything the program, its tests and benchmarks link or include for
# arm64: the -dev packages of the pkg-config modules and of what their .pc
# files require, and the libraries those link. The C and C++ runtime come
# with the cross compiler.
PACKAGES="
libjack-jackd2-dev libjack-jackd2-0 libdb5.3
libx11-dev libx11-6 libxau-dev libxau6 libxdmcp-dev libxdmcp6 libbsd0 libmd0
libxcb1-dev libxcb1 libxcb-render0-dev libxcb-render0 libxcb-shm0-dev libxcb-shm0
x11proto-dev libxext-dev libxext6 libxrender-dev libxrender1
libxft-dev libxft2 libfontconfig-dev libfontconfig1 libexpat1-dev libexpat1
libfreetype-dev libfreetype6 libbrotli-dev libbrotli1 libpng-dev libpng16-16
zlib1g-dev zlib1g
libcairo2-dev libcairo2 libpixman-1-dev libpixman-1-0
libglib2.0-dev libglib2.0-0 libffi-dev libffi8 libpcre2-dev libpcre2-8-0
libxtst-dev libxtst6 libxi-dev libxi6 libxfixes-dev libxfixes3
libbenchmark-dev libbenchmark1debian
"

sysroot() {
  cache=${VOMRA_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/vomra-tarn/arm64}
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  key=$(echo "$codename" $PACKAGES | sha256sum | cut -c1-12)
  SYSROOT=$cache/sysroot-$key
  [ -f "$SYSROOT/.complete" ] && return 0

  apt=$cache/apt
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/sources.d"
  : >"$apt/status"
  keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  cat >"$apt/sources.list" <<EOF
deb [arch=arm64 signed-by=$keyring] http://deb.debian.org/debian $codename main
deb [arch=arm64 signed-by=$keyring] http://deb.debian.org/debian $codename-updates main
deb [arch=arm64 signed-by=$keyring] http://deb.debian.org/debian-security $codename-security main
EOF
  set -- -o APT::Architecture=arm64 -o APT::Architectures=arm64 \
    -o Dir::State="$apt" -o Dir::State::Lists="$apt/lists" -o Dir::State::status="$apt/status" \
    -o Dir::Cache="$apt/cache" -o Dir::Etc::SourceList="$apt/sources.list" \
    -o Dir::Etc::SourceParts="$apt/sources.d" -o Debug::NoLocking=1 -o APT::Sandbox::User=root
  apt-get "$@" -q update
  # The .debs are kept: only those missing (new packages or versions) are
  # fetched, and those no longer wanted are dropped.
  debs=$cache/debs
  mkdir -p "$debs"
  # shellcheck disable=SC2086
  # (in a directory without .debs: apt leaves out those it finds in place)
  (cd "$apt" && apt-get "$@" -q --print-uris download $PACKAGES) | awk '{print $2}' >"$apt/wanted"
  [ -s "$apt/wanted" ] || { echo "cross-arm64.sh: apt found no arm64 packages" >&2; exit 1; }
  missing=$(cd "$debs" && while read -r f; do [ -f "$f" ] || echo "${f%%_*}"; done <"$apt/wanted")
  # shellcheck disable=SC2086
  [ -z "$missing" ] || (cd "$debs" && apt-get "$@" -q download $missing)
  for f in "$debs"/*.deb; do grep -qxF "${f##*/}" "$apt/wanted" || rm -f "$f"; done

  rm -rf "$cache"/sysroot-*
  mkdir -p "$SYSROOT"
  while read -r f; do dpkg-deb -x "$debs/$f" "$SYSROOT"; done <"$apt/wanted"
  rm -rf "$SYSROOT/usr/share/doc" "$SYSROOT/usr/share/man" "$SYSROOT/usr/share/locale"
  # Links such as libz.so -> /lib/aarch64-linux-gnu/libz.so.1 would point
  # into the build machine: make them relative, inside the sysroot.
  find "$SYSROOT" -type l | while read -r link; do
    target=$(readlink "$link")
    case $target in
      /*) ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$SYSROOT$target")" "$link" ;;
    esac
  done
  touch "$SYSROOT/.complete"
  rm -rf "$apt/lists" "$apt/cache"
}

# program [ON|OFF]: the program and benchmarks, and the test suite if ON.
program() {
  sysroot
  cmake --no-warn-unused-cli -S . -B build-arm64 --toolchain cmake/aarch64-linux-gnu.cmake \
    -DCMAKE_BUILD_TYPE=Release -DVOMRA_ENGINE_ONLY=OFF -DVOMRA_SYSROOT="$SYSROOT" \
    -DVOMRA_BUILD_TESTS="${1:-OFF}" -DVOMRA_BUILD_BENCH=ON \
    -DCMAKE_INSTALL_PREFIX=/usr -DVOMRA_DATA_DIR=/usr/share/vomra-tarn \
    -DCMAKE_C_FLAGS=-Werror -DCMAKE_CXX_FLAGS=-Werror \
    -DCMAKE_EXE_LINKER_FLAGS=-Wl,--fatal-warnings
  cmake --build build-arm64 -j"$jobs"
  (cd build-arm64 && cpack -G DEB)
  version=$(sed -n 's/^project(vomra-tarn VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
  deb=build-arm64/vomra-tarn_${version}_arm64.deb
  dpkg-deb --info "$deb" | grep -qx ' Architecture: arm64' || { echo "cross-arm64.sh: $deb is not an arm64 package" >&2; exit 1; }
  readelf -h build-arm64/vomra-tarn | grep -q 'Machine: *AArch64' || { echo "cross-arm64.sh: build-arm64/vomra-tarn is not an arm64 program" >&2; exit 1; }
  # The program starts on arm64: under qemu, with the sysroot's libraries,
  # it prints its help.
  lib=$SYSROOT/usr/lib/aarch64-linux-gnu:$SYSROOT/lib/aarch64-linux-gnu
  help=$(qemu-aarch64-static -L /usr/aarch64-linux-gnu -E LD_LIBRARY_PATH="$lib" build-arm64/vomra-tarn -h 2>&1 || true)
  echo "$help" | grep -qx "vomra-tarn-$version" || { echo "cross-arm64.sh: the arm64 program does not start: $help" >&2; exit 1; }
  echo "cross-arm64.sh: made $deb"
}

case $what in
  engine) engine ;;
  program) program ;;
  suite) program ON ;;
  all) engine; program ;;
  *) echo "usage: sh tools/cross-arm64.sh [engine|program|suite|all]" >&2; exit 2 ;;
esac
