# A Debian package of what "cmake --install" puts in place: "cpack -G DEB"
# in the build directory. The package installs under the configured prefix
# and data directory; for a system package configure with
#   -DCMAKE_INSTALL_PREFIX=/usr -DVOMRA_DATA_DIR=/usr/share/vomra-tarn
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "vomra-tarn")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "vomra-tarn maintainers <maintainers@users.noreply.c-seed-5b59f639.example>")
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
set(CPACK_DEBIAN_PACKAGE_SECTION "sound")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libjack-jackd2-0 | libjack0, libx11-6, libxft2, libcairo2, libpng16-16, libstdc++6, libgcc-s1, libc6")
# The program never starts a JACK server itself; which server runs is the
# user's choice.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "jackd2 | jackd1")
