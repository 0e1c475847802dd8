# Runs one of the documents' programs in the current folder and checks it: it
# must exit with status 0, and when README_EXPECTED names a file, print
# exactly that file's bytes. A difference is shown as a diff.
# Usage: cmake -DPROGRAM=exe -DDOCUMENT=file.md -DLINE=n [-DEMULATOR=a|b] [-DARGS=a|b]
#          [-DCRLF_OUTPUT=ON] -P RunProgram.cmake
string(REPLACE "|" ";" emulator "${EMULATOR}")
string(REPLACE "|" ";" arguments "${ARGS}")
execute_process(COMMAND ${emulator} ${PROGRAM} ${arguments}
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${DOCUMENT}:${LINE}: the program ended with ${status}; it wrote\n"
                      "${output}\n${errors}")
endif()
if(DEFINED ENV{README_EXPECTED})
  file(READ "$ENV{README_EXPECTED}" expected)
  if(CRLF_OUTPUT)
    string(REPLACE "\r\n" "\n" output "${output}")
  endif()
  if(NOT output STREQUAL expected)
    set(printed "${PROGRAM}.printed")
    file(WRITE "${printed}" "${output}")
    execute_process(COMMAND diff -u "$ENV{README_EXPECTED}" "${printed}")
    message(FATAL_ERROR "${DOCUMENT}:${LINE}: the program printed ${printed}, "
                        "not what the document shows ($ENV{README_EXPECTED})")
  endif()
endif()
