# How the two libraries control what they export, written once for both:
# hidden visibility for everything (set for the whole project), the export
# macro on what is offered (HTMLBUILDER_API, CPP_API), and on Linux a linker
# version script made here from the scopes a library offers, so that
# standard-library template instantiations, which the compiler marks
# visible, stay out of the dynamic symbol table. A static build gets the
# definition that empties its macro, for itself and for every user.

# htmlbuilder_export_scopes(TARGET STATIC_DEFINITION SCOPE...)
#   SCOPE: a class, a namespace or a function at global scope whose members
#   and itself are exported, e.g. HtmlBuilder, htmlbuilder, hashString.
function(htmlbuilder_export_scopes target static_definition)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "STATIC_LIBRARY")
    target_compile_definitions(${target} PUBLIC ${static_definition})
    return()
  endif()
  if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
    return()  # Windows: only what the macro marks dllexport is exported
  endif()
  set(patterns "")
  foreach(scope IN LISTS ARGN)
    string(LENGTH "${scope}" length)
    set(name "${length}${scope}")
    # Members (const ones too), a global function, and a class's vtable,
    # type_info and its name, at global scope or inside a namespace scope.
    foreach(prefix _ZN _ZNK _Z _ZTI _ZTS _ZTV _ZTIN _ZTSN _ZTVN)
      string(APPEND patterns "    ${prefix}${name}*;\n")
    endforeach()
  endforeach()
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}.map")
  file(WRITE "${script}.new"
    "/* Made by cmake/Exports.cmake: the symbols that ${target} exports. */\n"
    "{\n  global:\n${patterns}  local:\n    *;\n};\n")
  configure_file("${script}.new" "${script}" COPYONLY)  # rewritten only when it changes
  # -Bsymbolic-functions: the library's calls to its own exported functions
  # (addItem's find calling KeyMapHash, say) go straight to them, not
  # through the procedure linkage table; nothing may replace them anyway.
  target_link_options(${target} PRIVATE "-Wl,--version-script=${script}" "-Wl,-Bsymbolic-functions")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${script}")
endfunction()
