# Install rules: headers, both libraries (shared, or static with
# BUILD_SHARED_LIBS=OFF), a CMake package, a pkg-config file, the default
# error template, the license and the documents.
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
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/htmlbuilder)
# The documents, beside the license (CMAKE_INSTALL_DOCDIR is
# share/doc/htmlbuilder unless set); `htmlbuild --help` points there.
file(GLOB HTMLBUILDER_DOCUMENTS ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${HTMLBUILDER_DOCUMENTS} README.md CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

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

# The .pc file names the prefix it is installed under, as an absolute path
# (-L/usr/local/lib, not a path that climbs out of lib/pkgconfig): it is
# written at install time, so `cmake --install --prefix DIR` gets DIR.
# A static build's users also need its definitions; its libraries need no
# others than those Libs names (so no Libs.private).
if(BUILD_SHARED_LIBS)
  set(HTMLBUILDER_PC_CFLAGS "")
else()
  set(HTMLBUILDER_PC_CFLAGS " -DHTMLBUILDER_STATIC -DCPP_PLATFORM_STATIC")
endif()
set(HTMLBUILDER_PC_PREFIX "@HTMLBUILDER_PC_PREFIX@")  # filled in at install time
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(HTMLBUILDER_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  set(HTMLBUILDER_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(HTMLBUILDER_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(HTMLBUILDER_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
set(HTMLBUILDER_PC_TEMPLATE ${CMAKE_CURRENT_BINARY_DIR}/htmlbuilder.pc.prefixless)
configure_file(cmake/htmlbuilder.pc.in ${HTMLBUILDER_PC_TEMPLATE} @ONLY)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(HTMLBUILDER_PC_DIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
else()
  set(HTMLBUILDER_PC_DIR "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig")
endif()
install(CODE "
  set(HTMLBUILDER_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(pc \"\$ENV{DESTDIR}${HTMLBUILDER_PC_DIR}/htmlbuilder.pc\")
  message(STATUS \"Installing: \${pc}\")
  configure_file(\"${HTMLBUILDER_PC_TEMPLATE}\" \"\${pc}\" @ONLY)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${pc}\")
")
