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
libxtst-dev libxtst6 libxi-dev libxi6 libxfixes-dev libxfixes3 libxres-dev libxres1
libbenchmark-dev libbenchmark1debian
lv2-dev
liblo-dev liblo7
"
# The target's C and C++ runtime, only for the package's Depends: unpacked
# apart from the sysroot, so the build still takes them from the cross
# compiler.
RUNTIME="libc6 libgcc-s1 libstdc++6"

# record DEB ROOT: enters the package DEB, unpacked under ROOT, as installed
# in the dpkg database $ADMINDIR, its files under ROOT. dpkg-shlibdeps asks
# that database (DPKG_ADMINDIR) which package holds each arm64 library, and
# reads the package's symbols or shlibs file for the versioned dependency.
record() {
  pkg=$(dpkg-deb -f "$1" Package)
  name=$pkg
  [ "$(dpkg-deb -f "$1" Multi-Arch)" = same ] && name=$pkg:$(dpkg-deb -f "$1" Architecture)
  { dpkg-deb -f "$1"; echo "Status: install ok installed"; echo; } >>"$ADMINDIR/status"
  dpkg-deb --fsys-tarfile "$1" | tar -t | awk -v root="$2" '{ sub(/^\./, ""); sub(/\/$/, "") } $0 != "" { print root $0 }' \
    >"$ADMINDIR/info/$name.list"
  rm -rf "$ADMINDIR/control"
  dpkg-deb -e "$1" "$ADMINDIR/control"
  for file in shlibs symbols; do
    [ ! -f "$ADMINDIR/control/$file" ] || cp "$ADMINDIR/control/$file" "$ADMINDIR/info/$name.$file"
  done
  rm -rf "$ADMINDIR/control"
}

sysroot() {
  cache=${VOMRA_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/vomra-tarn/arm64}
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  key=$(echo "$codename" $PACKAGES $RUNTIME | sha256sum | cut -c1-12)
  mkdir -p "$cache"
  cache=$(realpath "$cache")
  SYSROOT=$cache/sysroot-$key
  RUNROOT=$cache/runtime-$key
  ADMINDIR=$cache/dpkg-$key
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
  (cd "$apt" && apt-get "$@" -q --print-uris download $PACKAGES $RUNTIME) | awk '{print $2}' >"$apt/wanted"
  [ -s "$apt/wanted" ] || { echo "cross-arm64.sh: apt found no arm64 packages" >&2; exit 1; }
  missing=$(cd "$debs" && while read -r f; do [ -f "$f" ] || echo "${f%%_*}"; done <"$apt/wanted")
  # shellcheck disable=SC2086
  [ -z "$missing" ] || (cd "$debs" && apt-get "$@" -q download $missing)
  for f in "$debs"/*.deb; do grep -qxF "${f##*/}" "$apt/wanted" || rm -f "$f"; done

  rm -rf "$cache"/sysroot-* "$cache"/runtime-* "$cache"/dpkg-*
  mkdir -p "$SYSROOT" "$RUNROOT" "$ADMINDIR/info" "$ADMINDIR/updates"
  while read -r f; do
    root=$SYSROOT
    for p in $RUNTIME; do [ "${f%%_*}" = "$p" ] && root=$RUNROOT; done
    dpkg-deb -x "$debs/$f" "$root"
    record "$debs/$f" "$root"
  done <"$apt/wanted"
  for root in "$SYSROOT" "$RUNROOT"; do
    rm -rf "$root/usr/share/doc" "$root/usr/share/man" "$root/usr/share/locale"
    # Links such as libz.so -> /lib/aarch64-linux-gnu/libz.so.1 would point
    # into the build machine: make them relative, inside the tree.
    find "$root" -type l | while read -r link; do
      target=$(readlink "$link")
      case $target in
        /*) ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$root$target")" "$link" ;;
      esac
    done
  done
  echo 1 >"$ADMINDIR/info/format"
  printf '%s\narm64\n' "$(dpkg --print-architecture)" >"$ADMINDIR/arch"
  : >"$ADMINDIR/available"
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
  # dpkg-shlibdeps computes Depends from the arm64 libraries (the sysroot's
  # and the target's runtime, searched first) and the arm64 packages that
  # hold them, as the private database records them.
  dirs=
  for root in "$RUNROOT" "$SYSROOT"; do dirs="$dirs;$root/lib/aarch64-linux-gnu;$root/usr/lib/aarch64-linux-gnu"; done
  (cd build-arm64 && DPKG_ADMINDIR="$ADMINDIR" DEB_HOST_ARCH=arm64 \
    cpack -G DEB -D CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS="${dirs#;}")
  version=$(sed -n 's/^project(vomra-tarn VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
  deb=build-arm64/vomra-tarn_${version}_arm64.deb
  dpkg-deb --info "$deb" | grep -qx ' Architecture: arm64' || { echo "cross-arm64.sh: $deb is not an arm64 package" >&2; exit 1; }
  # cpack runs dpkg-shlibdeps with --ignore-missing-info, which would leave
  # out of Depends, without a word, a library whose package it did not find:
  # each library the program needs must name its package there, libc6 with
  # a version.
  depends=$(dpkg-deb -f "$deb" Depends)
  for soname in $(readelf -d build-arm64/vomra-tarn | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    pkg=$(IFS=';'; for dir in ${dirs#;}; do
            [ -e "$dir/$soname" ] && DPKG_ADMINDIR="$ADMINDIR" dpkg-query --search "$dir/$soname" && break
          done | sed -n '1s/:.*//p')
    case ", $depends," in
      *", $pkg "*|*", $pkg,"*) ;;
      *) echo "cross-arm64.sh: $deb: Depends ($depends) leaves out $soname (${pkg:-no arm64 package})" >&2; exit 1 ;;
    esac
  done
  case $depends in
    "libc6 (>= "*|*" libc6 (>= "*) ;;
    *) echo "cross-arm64.sh: $deb: Depends ($depends) has no versioned libc6" >&2; exit 1 ;;
  esac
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
