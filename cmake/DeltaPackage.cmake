# The Debian package: `cpack -G DEB` in the build directory makes deltagen_<version>_<arch>.deb,
# one package with everything `cmake --install` installs (the programs, their manual pages,
# libdelta.so.1 and libdelta.a, delta.h and libdelta.3, the CMake package and delta.pc) and the
# licence as share/doc/deltagen/copyright. Its Depends line is worked out by dpkg-shlibdeps from
# the libraries the binaries need (Debian: dpkg-dev and file), and it declares libdelta.so.1 in a
# shlibs file of its own. scripts/check-package builds it and checks it.
#
# Included from the top-level CMakeLists.txt after cmake/DeltaInstall.cmake, once every install
# rule is known.

if(NOT PROJECT_VERSION)
  message(FATAL_ERROR "cmake/DeltaPackage.cmake needs the version in project(... VERSION x.y.z)")
endif()
include(GNUInstallDirs)

set(CPACK_PACKAGE_NAME "deltagen")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "the deltagen and deltaply authors")
set(CPACK_PACKAGE_CONTACT "the deltagen and deltaply authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "make and apply build files: compact differences between files")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "${CPACK_PACKAGE_NAME}")
set(CPACK_STRIP_FILES ON)

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "the deltagen and deltaply authors")
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# CPack puts the summary first and indents each line of the rest by one space, as Debian's
# control files have it; an empty line separates paragraphs.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "deltagen compares an old file with its new version and writes a build file: the
new file described as copies of runs from the old one plus the bytes that are
new, compressed with zlib. deltaply checks that a file is exactly the old
version, replays the build file into a temporary file, checks the result's
length and CRC-32, and only then puts it in place with one atomic rename.

The package also holds the library libdelta (shared and static), its C header
delta.h, a CMake package (find_package(delta)), a pkg-config file and the
manual pages deltagen(1), deltaply(1) and libdelta(3).")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# Linking libdelta.a needs zlib's, liblzma's and libdeflate's development files (delta.pc requires
# their .pc files); the shared library does not.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "zlib1g-dev, liblzma-dev, libdeflate-dev, pkgconf")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Debian keeps a package's licence as /usr/share/doc/<package>/copyright.
install(FILES "${CPACK_RESOURCE_FILE_LICENSE}"
  DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_PACKAGE_NAME}" RENAME copyright
  COMPONENT delta_Runtime)

include(CPack)
