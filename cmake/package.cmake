# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The vomra-tarn developers

# A Debian package of what "cmake --install" puts in place: "cpack -G DEB"
# in the build directory. The package installs under the configured prefix
# and data directory; for a system package configure with
#   -DCMAKE_INSTALL_PREFIX=/usr -DVOMRA_DATA_DIR=/usr/share/vomra-tarn
# and set VOMRA_MAINTAINER and VOMRA_HOMEPAGE (see CMakeLists.txt).

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "vomra-tarn")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${VOMRA_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VOMRA_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${VOMRA_HOMEPAGE}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "look-ahead peak limiter for JACK")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "vomra-tarn limits the peaks of 1 to 16 channels of live audio to an
adjustable threshold, with one gain shared by all channels and a
look-ahead of 1.33 ms at 48 kHz. A small X11 window has knobs for the
input gain, the threshold and the release time, and a gain-reduction
meter. The same limiter comes as LV2 plugins for plugin hosts (mono,
stereo, 5.1 and 7.1).")
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The package's architecture is the target's: cpack would otherwise ask dpkg
# for the build machine's, and label a cross build amd64.
if(CMAKE_CROSSCOMPILING AND NOT CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
  execute_process(
    COMMAND dpkg-architecture -t${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
    OUTPUT_VARIABLE deb_arch OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE deb_arch_status ERROR_QUIET)
  if(NOT deb_arch_status EQUAL 0 OR deb_arch STREQUAL "")
    message(FATAL_ERROR "no Debian architecture for target ${CMAKE_LIBRARY_ARCHITECTURE}: "
                        "set CPACK_DEBIAN_PACKAGE_ARCHITECTURE")
  endif()
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${deb_arch}")
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION "sound")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_COMPRESSION_TYPE "xz")
# Depends comes from dpkg-shlibdeps, with the versions the binaries need,
# so the package cannot install where the program could not start.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The program never starts a JACK server itself; which server runs is the
# user's choice. jackd2 also brings jack_connect and jack_lsp.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "jackd2 | pipewire-jack")

# A stripped install ("cmake --install --strip", and the package) also
# loses the .comment and .note sections of every ELF file installed, as
# Debian's own packages do: the compiler's version and the like, which
# nothing at run time reads. This rule comes after all others, so it sees
# every file installed.
install(CODE "set(vomra_strip \"${CMAKE_STRIP}\")")
install(CODE [[
  if(CMAKE_INSTALL_DO_STRIP AND vomra_strip)
    foreach(installed IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
      # The list names the files without DESTDIR.
      set(f "$ENV{DESTDIR}${installed}")
      if(NOT IS_SYMLINK "${f}" AND EXISTS "${f}")
        file(READ "${f}" magic LIMIT 4 HEX)
        if(magic STREQUAL "7f454c46")
          execute_process(COMMAND "${vomra_strip}" --remove-section=.comment
                                  --remove-section=.note "${f}"
                          COMMAND_ERROR_IS_FATAL ANY)
        endif()
      endif()
    endforeach()
  endif()
]])
