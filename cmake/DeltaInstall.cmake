# Install rules: deltagen and deltaply, the delta library (libdelta.so and libdelta.a) and its
# header delta.h, with what other builds need to find the library:
#   - a CMake package: find_package(delta CONFIG) gives delta::delta (shared) and
#     delta::delta_static (static);
#   - a pkg-config file, delta.pc;
#   - the manual pages of docs/man: deltagen.1 and deltaply.1 beside the programs, libdelta.3
#     beside the header, with a page for each call of delta.h that leads to libdelta.3.
# Every installed file finds the others relative to where it lies, so a tree installed with
# `cmake --install <build> --prefix <dir>` works from <dir>, and keeps working when moved.
#
# Included at the end of the top-level CMakeLists.txt, after every target is defined.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

if(NOT PROJECT_VERSION)
  message(FATAL_ERROR "cmake/DeltaInstall.cmake needs the version in project(... VERSION x.y.z)")
endif()
foreach(_delta_target IN ITEMS delta_shared delta_static)
  if(NOT TARGET ${_delta_target})
    message(FATAL_ERROR "cmake/DeltaInstall.cmake: there is no target ${_delta_target} to install")
  endif()
endforeach()
set(_delta_programs "")
foreach(_delta_target IN ITEMS deltagen deltaply)
  if(TARGET ${_delta_target})
    list(APPEND _delta_programs ${_delta_target})
  else()
    message(WARNING "cmake/DeltaInstall.cmake: there is no target ${_delta_target}; it is not installed")
  endif()
endforeach()

# Where the package files go, under the prefix.
set(DELTA_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/delta")
set(DELTA_INSTALL_PKGCONFIGDIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig")

# --- The programs -------------------------------------------------------------------------------

# A program that links the shared library finds it beside itself, from bin/ to lib/, wherever the
# tree is installed (a relative RUNPATH, and none for a program that does not need one).
file(RELATIVE_PATH _delta_bin_to_lib "${CMAKE_INSTALL_FULL_BINDIR}" "${CMAKE_INSTALL_FULL_LIBDIR}")
foreach(_delta_program IN LISTS _delta_programs)
  get_target_property(_delta_links ${_delta_program} LINK_LIBRARIES)
  get_target_property(_delta_rpath ${_delta_program} INSTALL_RPATH)
  if(_delta_links AND "delta_shared" IN_LIST _delta_links AND NOT _delta_rpath)
    set_target_properties(${_delta_program} PROPERTIES INSTALL_RPATH "$ORIGIN/${_delta_bin_to_lib}")
  endif()
endforeach()

if(_delta_programs)
  install(TARGETS ${_delta_programs}
    RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT delta_Runtime)
endif()

# --- The library --------------------------------------------------------------------------------

# Consumers see the two as delta::delta and delta::delta_static.
set_target_properties(delta_shared PROPERTIES EXPORT_NAME delta)
set_target_properties(delta_static PROPERTIES EXPORT_NAME delta_static)

# Two export sets, so that a consumer of the shared library alone does not need zlib's and the
# thread library's development files: only the static one brings them to its consumers' links.
install(TARGETS delta_shared EXPORT deltaSharedTargets
  LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
    COMPONENT delta_Runtime NAMELINK_COMPONENT delta_Development
  INCLUDES DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
install(TARGETS delta_static EXPORT deltaStaticTargets
  ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT delta_Development
  INCLUDES DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
install(FILES "${PROJECT_SOURCE_DIR}/include/delta.h"
  DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}" COMPONENT delta_Development)

# The library's code is C++, so a static link of it from C needs the C++ runtime besides zlib and
# threads: the libraries the C++ compiler adds to its own links (libstdc++ and libm with g++), less
# those that every C link has. The pkg-config file lists them, and the CMake package adds them
# for a consumer that has not enabled CXX (one that has links with the C++ compiler).
set(DELTA_CXX_RUNTIME_LIBRARIES "")
if(CMAKE_CXX_COMPILER_LOADED)
  set(DELTA_CXX_RUNTIME_LIBRARIES ${CMAKE_CXX_IMPLICIT_LINK_LIBRARIES})
  list(REMOVE_ITEM DELTA_CXX_RUNTIME_LIBRARIES c gcc gcc_s gcc_eh pthread
       ${CMAKE_C_IMPLICIT_LINK_LIBRARIES})
  list(REMOVE_DUPLICATES DELTA_CXX_RUNTIME_LIBRARIES)
endif()

# --- The CMake package --------------------------------------------------------------------------

install(EXPORT deltaSharedTargets NAMESPACE delta:: FILE deltaSharedTargets.cmake
  DESTINATION "${DELTA_INSTALL_CMAKEDIR}" COMPONENT delta_Development)
install(EXPORT deltaStaticTargets NAMESPACE delta:: FILE deltaStaticTargets.cmake
  DESTINATION "${DELTA_INSTALL_CMAKEDIR}" COMPONENT delta_Development)

configure_package_config_file("${CMAKE_CURRENT_LIST_DIR}/deltaConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/delta-package/deltaConfig.cmake"
  INSTALL_DESTINATION "${DELTA_INSTALL_CMAKEDIR}")
# 1.x serves whoever asks for 1.y with y <= x; 2.0 will not pass for 1.x.
write_basic_package_version_file("${PROJECT_BINARY_DIR}/delta-package/deltaConfigVersion.cmake"
  VERSION "${PROJECT_VERSION}" COMPATIBILITY SameMajorVersion)
install(FILES
    "${PROJECT_BINARY_DIR}/delta-package/deltaConfig.cmake"
    "${PROJECT_BINARY_DIR}/delta-package/deltaConfigVersion.cmake"
  DESTINATION "${DELTA_INSTALL_CMAKEDIR}" COMPONENT delta_Development)

# --- The pkg-config file ------------------------------------------------------------------------

# prefix is found from the .pc file's own place (${pcfiledir}, which pkg-config and pkgconf both
# define), so the file holds no absolute path; a directory given absolute stays as given.
file(RELATIVE_PATH _delta_pc_to_prefix
  "${CMAKE_INSTALL_PREFIX}/${DELTA_INSTALL_PKGCONFIGDIR}" "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "/$" "" _delta_pc_to_prefix "${_delta_pc_to_prefix}")
set(DELTA_PC_PREFIX "\${pcfiledir}/${_delta_pc_to_prefix}")
foreach(_delta_dir IN ITEMS LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${_delta_dir}}")
    set(DELTA_PC_${_delta_dir} "${CMAKE_INSTALL_${_delta_dir}}")
  else()
    set(DELTA_PC_${_delta_dir} "\${prefix}/${CMAKE_INSTALL_${_delta_dir}}")
  endif()
endforeach()

set(DELTA_PC_LIBS_PRIVATE "-lz -pthread")
foreach(_delta_lib IN LISTS DELTA_CXX_RUNTIME_LIBRARIES)
  if(_delta_lib MATCHES "^-" OR IS_ABSOLUTE "${_delta_lib}")
    string(APPEND DELTA_PC_LIBS_PRIVATE " ${_delta_lib}")
  else()
    string(APPEND DELTA_PC_LIBS_PRIVATE " -l${_delta_lib}")
  endif()
endforeach()

configure_file("${CMAKE_CURRENT_LIST_DIR}/delta.pc.in" "${PROJECT_BINARY_DIR}/delta-package/delta.pc"
  @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/delta-package/delta.pc"
  DESTINATION "${DELTA_INSTALL_PKGCONFIGDIR}" COMPONENT delta_Development)

# --- The manual pages ---------------------------------------------------------------------------

# A program's page goes with the program, libdelta.3 with the header. scripts/lint-man-pages (the
# test ManPages.RenderWithoutWarnings) checks them.
set(_delta_man_dir "${PROJECT_SOURCE_DIR}/docs/man")
foreach(_delta_program IN LISTS _delta_programs)
  if(EXISTS "${_delta_man_dir}/${_delta_program}.1")
    install(FILES "${_delta_man_dir}/${_delta_program}.1"
      DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT delta_Runtime)
  else()
    message(WARNING "cmake/DeltaInstall.cmake: docs/man/${_delta_program}.1 is missing; it is not installed")
  endif()
endforeach()
if(EXISTS "${_delta_man_dir}/libdelta.3")
  install(FILES "${_delta_man_dir}/libdelta.3"
    DESTINATION "${CMAKE_INSTALL_MANDIR}/man3" COMPONENT delta_Development)
  # `man delta_make` and the like: one page per call that delta.h exports, each a `.so` request
  # for libdelta.3, taken from the header so that a new call gets its page too.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    "${PROJECT_SOURCE_DIR}/include/delta.h")
  file(STRINGS "${PROJECT_SOURCE_DIR}/include/delta.h" _delta_api_lines REGEX "^DELTA_API ")
  set(_delta_call_pages "")
  foreach(_delta_line IN LISTS _delta_api_lines)
    if(_delta_line MATCHES "([A-Za-z_][A-Za-z0-9_]*)\\(")
      set(_delta_page "${PROJECT_BINARY_DIR}/delta-man/${CMAKE_MATCH_1}.3")
      file(GENERATE OUTPUT "${_delta_page}" CONTENT ".so man3/libdelta.3\n")
      list(APPEND _delta_call_pages "${_delta_page}")
    endif()
  endforeach()
  install(FILES ${_delta_call_pages}
    DESTINATION "${CMAKE_INSTALL_MANDIR}/man3" COMPONENT delta_Development)
endif()
