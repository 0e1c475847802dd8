# Whether the tests (HTMLBUILDER_TEST) and the htmlbuild tool
# (HTMLBUILDER_TOOLS) are built. Each is ON, OFF or AUTO. AUTO, the default
# of the top-level project, builds a part when what it needs is found and
# says in one line what it left out and why, so that the library alone needs
# only a compiler and CMake. Inside another project the default is OFF. ON
# requires the part: a missing dependency stops the configure.
#
#   cmake -S . -B build                         # what can be built
#   cmake -S . -B build -DHTMLBUILDER_TEST=ON   # the tests, or an error

if(HTMLBUILDER_TOP_LEVEL)
  set(htmlbuilder_part_default AUTO)
else()
  set(htmlbuilder_part_default OFF)
endif()
# A variable a parent project set stays as it is.
if(NOT DEFINED HTMLBUILDER_TEST)
  set(HTMLBUILDER_TEST ${htmlbuilder_part_default} CACHE STRING
      "Build the tests: ON, OFF or AUTO (when GoogleTest is found)")
endif()
if(NOT DEFINED HTMLBUILDER_TOOLS)
  set(HTMLBUILDER_TOOLS ${htmlbuilder_part_default} CACHE STRING
      "Build the htmlbuild tool: ON, OFF or AUTO (when its libraries are found)")
endif()
set_property(CACHE HTMLBUILDER_TEST PROPERTY STRINGS AUTO ON OFF)
set_property(CACHE HTMLBUILDER_TOOLS PROPERTY STRINGS AUTO ON OFF)

set(htmlbuilder_left_out "")

# The tool: what tools/CMakeLists.txt requires, probed by its own calls.
# Each one-line find_package(... REQUIRED ...) and pkg_check_modules(...
# REQUIRED ...) there is run here QUIET (pkg-config's under a prefix of its
# own), so that the probe and the tool's build name the same packages.
if(HTMLBUILDER_TOOLS STREQUAL "AUTO")
  file(STRINGS ${PROJECT_SOURCE_DIR}/tools/CMakeLists.txt calls
       REGEX "^(find_package|pkg_check_modules)\\(.* REQUIRED[ )]")
  set(probe "set(missing \"\")\n")
  foreach(call IN LISTS calls)
    string(REGEX REPLACE " REQUIRED([ )])" " QUIET\\1" call "${call}")
    if(call MATCHES "^find_package\\(([A-Za-z0-9_]+)")
      set(name ${CMAKE_MATCH_1})
      string(APPEND probe "${call}\nif(NOT ${name}_FOUND)\n  list(APPEND missing ${name})\nendif()\n")
    elseif(call MATCHES "^pkg_check_modules\\(([A-Za-z0-9_]+) (.*)\\)$")
      set(prefix HTMLBUILDER_PROBE_${CMAKE_MATCH_1})
      string(REPLACE "IMPORTED_TARGET" "" arguments "${CMAKE_MATCH_2}")
      string(REGEX REPLACE "^.*QUIET +" "" module "${arguments}")
      string(STRIP "${module}" module)
      string(APPEND probe "if(PKG_CONFIG_FOUND)\n  pkg_check_modules(${prefix} ${arguments})\nendif()\n"
                          "if(NOT ${prefix}_FOUND)\n  list(APPEND missing \"${module}\")\nendif()\n")
    endif()
  endforeach()
  file(WRITE ${PROJECT_BINARY_DIR}/htmlbuilder-tool-probe.cmake "${probe}")
  include(${PROJECT_BINARY_DIR}/htmlbuilder-tool-probe.cmake)
  if(missing)
    list(JOIN missing ", " missing)
    list(APPEND htmlbuilder_left_out "the htmlbuild tool (${missing} not found)")
    set(HTMLBUILDER_TOOLS OFF)
  else()
    set(HTMLBUILDER_TOOLS ON)
  endif()
endif()

# The tests: GoogleTest (built from its sources in a cross build), and
# Python 3 for the tool's tests.
if(HTMLBUILDER_TEST STREQUAL "AUTO")
  set(missing "")
  if(CMAKE_CROSSCOMPILING)
    set(sources /usr/src/googletest)
    if(DEFINED HTMLBUILDER_GTEST_SOURCE_DIR)
      set(sources "${HTMLBUILDER_GTEST_SOURCE_DIR}")
    endif()
    if(NOT EXISTS "${sources}/CMakeLists.txt")
      list(APPEND missing "GoogleTest sources")
    endif()
  else()
    find_package(GTest QUIET)
    if(NOT GTest_FOUND)
      list(APPEND missing "GoogleTest")
    endif()
  endif()
  if(HTMLBUILDER_TOOLS)
    find_package(Python3 QUIET COMPONENTS Interpreter)
    if(NOT Python3_Interpreter_FOUND)
      list(APPEND missing "Python 3")
    endif()
  endif()
  if(missing)
    list(JOIN missing ", " missing)
    list(APPEND htmlbuilder_left_out "the tests (${missing} not found)")
    set(HTMLBUILDER_TEST OFF)
  else()
    set(HTMLBUILDER_TEST ON)
  endif()
endif()

if(htmlbuilder_left_out)
  list(JOIN htmlbuilder_left_out " and " htmlbuilder_left_out)
  message(STATUS "htmlbuilder: building without ${htmlbuilder_left_out}; "
                 "set HTMLBUILDER_TEST or HTMLBUILDER_TOOLS to ON to require them")
endif()
unset(missing)
unset(sources)
unset(calls)
unset(probe)
unset(htmlbuilder_part_default)
unset(htmlbuilder_left_out)
