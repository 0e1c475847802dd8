# Runs ports/htmlbuilder/portfile.cmake as vcpkg would, with stand-ins for
# vcpkg's helper functions: the release and the debug build configured with
# the port's options and vcpkg's own (build type, prefix, library kind, lib
# and bin folders), built and installed; the CMake package moved to
# share/<port> as vcpkg_cmake_config_fixup moves it. Then checks the tree as
# vcpkg's post-build checks would, and that a consumer finds the package.
# vcpkg itself is not needed.
# Usage: cmake -DPORT_DIR=ports/htmlbuilder -DWORK=dir -DLINKAGE=dynamic|static
#          -DCXX=c++ -DMAKE_PROGRAM=ninja -DCONSUMER=tests/package/consumer
#          -DPROJECT_CMAKELISTS=CMakeLists.txt -P vcpkg-port.cmake
cmake_minimum_required(VERSION 3.19)
set(PORT htmlbuilder)
set(CURRENT_PACKAGES_DIR ${WORK}/packages/${PORT})
set(VCPKG_LIBRARY_LINKAGE ${LINKAGE})
file(REMOVE_RECURSE ${WORK})

file(READ ${PORT_DIR}/vcpkg.json manifest)
string(JSON VERSION GET "${manifest}" version)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "${command}: ${status}\n${out}")
  endif()
endfunction()

function(vcpkg_cmake_configure)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "SOURCE_PATH" "OPTIONS;OPTIONS_RELEASE;OPTIONS_DEBUG")
  if(VCPKG_LIBRARY_LINKAGE STREQUAL "dynamic")
    set(shared ON)
  else()
    set(shared OFF)
  endif()
  foreach(type Release Debug)
    if(type STREQUAL "Release")
      set(prefix ${CURRENT_PACKAGES_DIR})
      set(extra ${arg_OPTIONS_RELEASE})
    else()
      set(prefix ${CURRENT_PACKAGES_DIR}/debug)
      set(extra ${arg_OPTIONS_DEBUG})
    endif()
    run(${CMAKE_COMMAND} -S ${arg_SOURCE_PATH} -B ${WORK}/build-${type} -G Ninja
        -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_CXX_COMPILER=${CXX}
        -DCMAKE_BUILD_TYPE=${type} -DCMAKE_INSTALL_PREFIX=${prefix} -DBUILD_SHARED_LIBS=${shared}
        -DCMAKE_INSTALL_LIBDIR:STRING=lib -DCMAKE_INSTALL_BINDIR:STRING=bin
        -DFETCHCONTENT_FULLY_DISCONNECTED=ON ${arg_OPTIONS} ${extra})
  endforeach()
endfunction()

function(vcpkg_cmake_install)
  foreach(type Release Debug)
    run(${CMAKE_COMMAND} --build ${WORK}/build-${type} --target install -j 2)
  endforeach()
endfunction()

# The package's files go to share/<port>; the debug build's per-configuration
# file joins them, naming the debug libraries. The import prefix is found
# one folder less deep.
function(vcpkg_cmake_config_fixup)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "CONFIG_PATH" "")
  set(release ${CURRENT_PACKAGES_DIR}/${arg_CONFIG_PATH})
  set(debug ${CURRENT_PACKAGES_DIR}/debug/${arg_CONFIG_PATH})
  if(NOT EXISTS ${release} OR NOT EXISTS ${debug})
    message(FATAL_ERROR "the port's CONFIG_PATH ${arg_CONFIG_PATH} is not where the build installs its package")
  endif()
  set(share ${CURRENT_PACKAGES_DIR}/share/${PORT})
  file(MAKE_DIRECTORY ${share})
  file(GLOB files ${release}/*.cmake)
  file(GLOB debug_files ${debug}/*-debug.cmake)
  foreach(file IN LISTS files debug_files)
    get_filename_component(name ${file} NAME)
    file(READ ${file} text)
    string(REPLACE "get_filename_component(_IMPORT_PREFIX \"\${_IMPORT_PREFIX}\" PATH)\nget_filename_component(_IMPORT_PREFIX \"\${_IMPORT_PREFIX}\" PATH)\n"
                   "get_filename_component(_IMPORT_PREFIX \"\${_IMPORT_PREFIX}\" PATH)\n" text "${text}")
    if(file IN_LIST debug_files)
      string(REPLACE "\${_IMPORT_PREFIX}/lib/" "\${_IMPORT_PREFIX}/debug/lib/" text "${text}")
    endif()
    file(WRITE ${share}/${name} "${text}")
  endforeach()
  file(REMOVE_RECURSE ${release} ${debug})
  foreach(folder ${release} ${debug})  # lib/cmake, when nothing else is left in it
    get_filename_component(parent ${folder} DIRECTORY)
    file(GLOB left ${parent}/*)
    if(NOT left)
      file(REMOVE_RECURSE ${parent})
    endif()
  endforeach()
endfunction()

function(vcpkg_fixup_pkgconfig)
  foreach(pc ${CURRENT_PACKAGES_DIR}/lib/pkgconfig/${PORT}.pc ${CURRENT_PACKAGES_DIR}/debug/lib/pkgconfig/${PORT}.pc)
    if(NOT EXISTS ${pc})
      message(FATAL_ERROR "no ${pc}")
    endif()
  endforeach()
endfunction()

function(vcpkg_copy_pdbs)
endfunction()

function(vcpkg_install_copyright)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "" "FILE_LIST")
  foreach(file IN LISTS arg_FILE_LIST)
    if(NOT EXISTS ${file})
      message(FATAL_ERROR "no license file ${file}")
    endif()
  endforeach()
  file(COPY_FILE ${arg_FILE_LIST} ${CURRENT_PACKAGES_DIR}/share/${PORT}/copyright)
endfunction()

include(${PORT_DIR}/portfile.cmake)

# What vcpkg's post-build checks ask of a port.
foreach(file include/htmlbuilder/HtmlBuilder.h include/cpp/lang/String.h share/${PORT}/copyright
        share/${PORT}/usage share/${PORT}/htmlbuilder-config.cmake)
  if(NOT EXISTS ${CURRENT_PACKAGES_DIR}/${file})
    message(FATAL_ERROR "the port installs no ${file}")
  endif()
endforeach()
foreach(folder debug/include debug/share bin debug/bin)
  if(EXISTS ${CURRENT_PACKAGES_DIR}/${folder})
    message(FATAL_ERROR "the port leaves ${folder}, which vcpkg refuses")
  endif()
endforeach()
file(GLOB_RECURSE folders LIST_DIRECTORIES true ${CURRENT_PACKAGES_DIR}/*)
foreach(folder IN LISTS folders)
  file(GLOB left ${folder}/*)
  if(IS_DIRECTORY ${folder} AND NOT left)
    message(FATAL_ERROR "the port leaves the empty folder ${folder}")
  endif()
endforeach()
file(GLOB_RECURSE installed LIST_DIRECTORIES false ${CURRENT_PACKAGES_DIR}/share/${PORT}/*.cmake)
foreach(file IN LISTS installed)
  file(READ ${file} text)
  string(FIND "${text}" "${WORK}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "${file} names an absolute path of the build")
  endif()
endforeach()
file(READ ${PROJECT_CMAKELISTS} top)
string(REGEX MATCH "project\\(htmlbuilder VERSION ([0-9.]+)" _ "${top}")
if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
  message(FATAL_ERROR "vcpkg.json says version ${VERSION}, the project ${CMAKE_MATCH_1}")
endif()

# A consumer of the installed tree, in each configuration.
foreach(type Release Debug)
  run(${CMAKE_COMMAND} -S ${CONSUMER} -B ${WORK}/consumer-${type} -G Ninja -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}
      -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=${type} -DCMAKE_PREFIX_PATH=${CURRENT_PACKAGES_DIR})
  run(${CMAKE_COMMAND} --build ${WORK}/consumer-${type})
  file(WRITE ${WORK}/page.html "T=[%title%]\n[%%block=rows%]\n<i>[%n%]</i>\n[%%end%]\ndone\n")
  run(${WORK}/consumer-${type}/consumer ${WORK}/page.html)
endforeach()
message(STATUS "the vcpkg port (${LINKAGE}) builds, installs and is found")
