# GoogleTest for a cross build: compiled from Debian's source package
# (googletest) with the cross toolchain, as static libraries. The tests are
# listed when CTest runs (through the cross-compiling emulator), not while
# building.
set(HTMLBUILDER_GTEST_SOURCE_DIR /usr/src/googletest
    CACHE PATH "GoogleTest sources to build for the target")
if(NOT EXISTS ${HTMLBUILDER_GTEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources at ${HTMLBUILDER_GTEST_SOURCE_DIR} "
                      "(install the Debian package googletest)")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_SHARED_LIBS OFF)
add_subdirectory(${HTMLBUILDER_GTEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
