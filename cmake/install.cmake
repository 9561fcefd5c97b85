# Installs the library, its public header, a CMake package (ril_dovix::ril_dovix) and a
# pkg-config file. Off Android the host layer is installed beside the library, which needs it, with
# its headers (target ril_dovix::ril_dovix_host) and a pkg-config file of its own. The headers go
# to include/ril_dovix/, the directory that both export, so that a client's
# #include <HalDebug.h> and "host/log.h" name no other package's files.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(_install_targets ril_dovix)
if(NOT ANDROID)
  list(APPEND _install_targets ril_dovix_host)
  # The library finds the host layer in its own directory, wherever the two are installed.
  set_target_properties(ril_dovix PROPERTIES INSTALL_RPATH "$ORIGIN")
endif()

install(TARGETS ${_install_targets} EXPORT ril_dovixTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
)
install(FILES include/HalDebug.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/ril_dovix)
if(NOT ANDROID)
  # The host layer's interface, for a client's own host tests: property_set and the log sink.
  install(FILES src/platform/host/log.h src/platform/host/properties.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/ril_dovix/host)
endif()

set(_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/ril_dovix)
install(EXPORT ril_dovixTargets NAMESPACE ril_dovix:: DESTINATION ${_cmake_dir})
configure_package_config_file(cmake/ril_dovixConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/ril_dovixConfig.cmake
  INSTALL_DESTINATION ${_cmake_dir}
)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/ril_dovixConfigVersion.cmake
  COMPATIBILITY SameMajorVersion
)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/ril_dovixConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/ril_dovixConfigVersion.cmake
  DESTINATION ${_cmake_dir}
)

# The .pc files find the prefix from their own directory (${pcfiledir}), so that an installed tree
# still works after it is moved; an absolute CMAKE_INSTALL_LIBDIR leaves nothing to move, and the
# prefix is then the one in force at configure time.
set(_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(RIL_DOVIX_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  string(REGEX REPLACE "[^/]+" ".." _pc_up "${_pc_dir}")
  set(RIL_DOVIX_PC_PREFIX "\${pcfiledir}/${_pc_up}")
endif()
macro(_ril_dovix_pc_dir var dir)
  if(IS_ABSOLUTE "${dir}")
    set(${var} "${dir}")
  else()
    set(${var} "\${prefix}/${dir}")
  endif()
endmacro()
_ril_dovix_pc_dir(RIL_DOVIX_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
_ril_dovix_pc_dir(RIL_DOVIX_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
# A shared library brings its own dependencies; only a static link needs them named.
if(ANDROID)
  set(RIL_DOVIX_PC_PRIVATE "Libs.private: -llog -lcutils")
else()
  set(RIL_DOVIX_PC_PRIVATE "Requires.private: ril_dovix_host")
endif()
set(_pc_files ril_dovix)
if(NOT ANDROID)
  list(APPEND _pc_files ril_dovix_host)
endif()
foreach(_pc IN LISTS _pc_files)
  configure_file(cmake/${_pc}.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${_pc}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${_pc}.pc DESTINATION ${_pc_dir})
endforeach()
