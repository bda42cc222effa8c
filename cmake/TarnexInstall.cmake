# `cmake --install`: the static library, its headers (under include/tarnex, in the same
# folders as in src/, so that #include "engine/zip_engine.h" works), the `tarnex` program,
# a pkg-config file (tarnex.pc) and a CMake package (find_package(Tarnex) gives the
# imported target Tarnex::tarnex).
#
# The package describes the installed files itself instead of exporting the build's
# targets, so the library's build settings (its source-tree include folder and the
# project's warning options) never reach the programs that use it.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(TARNEX_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/Tarnex")
set(TARNEX_INSTALL_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}/tarnex")

install(TARGETS tarnex ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT development)
install(TARGETS tarnex_cli RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT runtime)
install(DIRECTORY "${PROJECT_SOURCE_DIR}/src/"
        DESTINATION "${TARNEX_INSTALL_INCLUDEDIR}"
        COMPONENT development
        FILES_MATCHING PATTERN "*.h")

# A library built with the sanitizers needs them when it is linked into a program.
set(TARNEX_INSTALL_LINK_OPTIONS "")
set(TARNEX_PC_LINK_OPTIONS "")
if(TARNEX_SANITIZE)
  set(TARNEX_INSTALL_LINK_OPTIONS "-fsanitize=address,undefined")
  set(TARNEX_PC_LINK_OPTIONS " -fsanitize=address,undefined")
endif()

configure_package_config_file(
  "${CMAKE_CURRENT_LIST_DIR}/install/TarnexConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/install/TarnexConfig.cmake"
  INSTALL_DESTINATION "${TARNEX_INSTALL_CMAKEDIR}"
  PATH_VARS CMAKE_INSTALL_LIBDIR TARNEX_INSTALL_INCLUDEDIR)
write_basic_package_version_file(
  "${PROJECT_BINARY_DIR}/install/TarnexConfigVersion.cmake"
  VERSION "${PROJECT_VERSION}"
  COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/install/TarnexConfig.cmake"
              "${PROJECT_BINARY_DIR}/install/TarnexConfigVersion.cmake"
        DESTINATION "${TARNEX_INSTALL_CMAKEDIR}"
        COMPONENT development)

# pkg-config paths are written relative to ${pcfiledir}, so the installed tree may move.
file(RELATIVE_PATH TARNEX_PC_TO_PREFIX
     "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" TARNEX_PC_TO_PREFIX "${TARNEX_PC_TO_PREFIX}")
configure_file("${CMAKE_CURRENT_LIST_DIR}/install/tarnex.pc.in"
               "${PROJECT_BINARY_DIR}/install/tarnex.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/install/tarnex.pc"
        DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig"
        COMPONENT development)
