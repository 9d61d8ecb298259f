# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The vomra-tarn developers
#
# Cross build for 64-bit ARM with Debian's g++-aarch64-linux-gnu; ctest runs
# the test binaries under qemu-user (qemu-user-static).
#
# The engine and its tests need no arm64 library:
#   cmake -S . -B build-arm64 --toolchain cmake/aarch64-linux-gnu.cmake -DVOMRA_ENGINE_ONLY=ON
# The whole program needs its libraries for arm64: VOMRA_SYSROOT names a
# directory with arm64 Debian packages unpacked into it (tools/cross-arm64.sh
# makes one). The C library comes from the cross compiler, not from there.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static -L /usr/aarch64-linux-gnu)

set(VOMRA_SYSROOT "" CACHE PATH "Directory with the arm64 libraries unpacked")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VOMRA_SYSROOT)

set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu ${VOMRA_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads only the target's .pc files, and prefixes their paths.
if(VOMRA_SYSROOT)
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "${VOMRA_SYSROOT}")
  set(ENV{PKG_CONFIG_LIBDIR}
      "${VOMRA_SYSROOT}/usr/lib/aarch64-linux-gnu/pkgconfig:${VOMRA_SYSROOT}/usr/share/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
endif()

if(VOMRA_SYSROOT)
  # pkg-config leaves out the standard directories, which for the target lie
  # in the sysroot (it holds no C library headers, so those of the cross
  # compiler still win); and the linker must find the libraries' own
  # dependencies there. Set here, not in the flags, so that flags given on
  # the command line add to them.
  foreach(lang C CXX)
    set(CMAKE_${lang}_STANDARD_INCLUDE_DIRECTORIES
        ${VOMRA_SYSROOT}/usr/include/aarch64-linux-gnu ${VOMRA_SYSROOT}/usr/include)
    set(CMAKE_${lang}_STANDARD_LIBRARIES
        "-Wl,-rpath-link,${VOMRA_SYSROOT}/usr/lib/aarch64-linux-gnu -Wl,-rpath-link,${VOMRA_SYSROOT}/lib/aarch64-linux-gnu")
  endforeach()
endif()
