# A Lua C module: only its opener leaves the library. On Windows, lua51.dll
# is linked through an import library made from LUA_DEF, the list of the
# Lua functions the module calls, so building needs no Lua build; EXPORTS_DEF
# names the opener. On ELF systems EXPORTS_MAP, a version script, keeps the
# opener alone even where a header asks for default visibility (the C++
# library's templates do); elsewhere hidden visibility is all there is.
function(vostel_lua_module target exports_def lua_def exports_map)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  if(WIN32)
    set(implib ${CMAKE_BINARY_DIR}/lib${target}-lua51-imports.a)
    add_custom_command(OUTPUT ${implib}
      COMMAND ${CMAKE_DLLTOOL} -d ${PROJECT_SOURCE_DIR}/${lua_def} -l ${implib}
      DEPENDS ${PROJECT_SOURCE_DIR}/${lua_def}
      VERBATIM)
    add_custom_target(${target}_lua51_imports DEPENDS ${implib})
    add_dependencies(${target} ${target}_lua51_imports)
    target_sources(${target} PRIVATE ${exports_def})
    target_link_libraries(${target} PRIVATE ${implib})
    target_link_options(${target} PRIVATE -static
                        "LINKER:--exclude-all-symbols"
                        $<$<CONFIG:Release,MinSizeRel>:-s>)
  else()
    set_target_properties(${target} PROPERTIES SUFFIX ".so")
    if(CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF")
      target_link_options(${target} PRIVATE
        "LINKER:--version-script=${PROJECT_SOURCE_DIR}/${exports_map}")
      set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS
        ${PROJECT_SOURCE_DIR}/${exports_map})
    endif()
  endif()
endfunction()
