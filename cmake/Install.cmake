# Install rules: headers, both shared libraries, a CMake package, a
# pkg-config file and the default error template.
include(CMakePackageConfigHelpers)

install(TARGETS htmlbuilder htmlbuilder_platform
  EXPORT htmlbuilder-targets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
)
install(DIRECTORY include/htmlbuilder DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY src/platform/include/cpp DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The default error template, for applications to copy into their data
# directory.
install(FILES data/builderr_en.template DESTINATION ${CMAKE_INSTALL_DATADIR}/htmlbuilder)

set(HTMLBUILDER_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/htmlbuilder)
install(EXPORT htmlbuilder-targets
  NAMESPACE htmlbuilder::
  FILE htmlbuilder-targets.cmake
  DESTINATION ${HTMLBUILDER_CMAKE_DIR}
)
configure_package_config_file(cmake/htmlbuilder-config.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/htmlbuilder-config.cmake
  INSTALL_DESTINATION ${HTMLBUILDER_CMAKE_DIR}
)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/htmlbuilder-config-version.cmake
  COMPATIBILITY SameMajorVersion
)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/htmlbuilder-config.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/htmlbuilder-config-version.cmake
  DESTINATION ${HTMLBUILDER_CMAKE_DIR}
)

# The .pc file finds its prefix from its own place, so the package works
# wherever `cmake --install --prefix` puts it.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(HTMLBUILDER_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH HTMLBUILDER_PC_UP "/root/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/root")
  set(HTMLBUILDER_PC_PREFIX "\${pcfiledir}/${HTMLBUILDER_PC_UP}")
endif()
configure_file(cmake/htmlbuilder.pc.in ${CMAKE_CURRENT_BINARY_DIR}/htmlbuilder.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/htmlbuilder.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
)
