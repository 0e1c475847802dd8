# The GCC run-time DLLs of a MinGW build, copied beside the programs and DLLs
# of the build (so tests run under Wine or Windows) and installed with them.
set(HTMLBUILDER_MINGW_RUNTIME "")
foreach(dll libgcc_s_dw2-1.dll libgcc_s_seh-1.dll libstdc++-6.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(IS_ABSOLUTE "${found}" AND EXISTS "${found}")
    list(APPEND HTMLBUILDER_MINGW_RUNTIME ${found})
  endif()
endforeach()
if(NOT HTMLBUILDER_MINGW_RUNTIME)
  message(WARNING "MinGW run-time DLLs not found; programs may not start")
endif()
file(COPY ${HTMLBUILDER_MINGW_RUNTIME} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
if(HTMLBUILDER_INSTALL)
  install(FILES ${HTMLBUILDER_MINGW_RUNTIME} DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
