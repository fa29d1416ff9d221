# Windows libraries that a program loads only when it first calls into
# them (delay loading). Under Wine the file dialogs' library (and the shell
# it brings), the device setup libraries of the port list and the
# multimedia timer's take some 40 ms to load, at every start that never
# uses them. Each library's delay-import library is made by dlltool from
# the list of the functions the program calls (cmake/delay/NAME.def): a
# function called that the list lacks is an undefined reference when
# linking, never a library loaded at start again.
find_program(VMTR_DLLTOOL NAMES ${CMAKE_CXX_COMPILER_TARGET}-dlltool x86_64-w64-mingw32-dlltool REQUIRED)

# Makes the imported library NAME_delay, linked instead of NAME.
function(vmtr_delay_loaded name)
  if(TARGET ${name}_delay)
    return()
  endif()
  set(def ${PROJECT_SOURCE_DIR}/cmake/delay/${name}.def)
  set(lib ${PROJECT_BINARY_DIR}/delay/lib${name}_delay.a)
  add_custom_command(OUTPUT ${lib}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/delay
    COMMAND ${VMTR_DLLTOOL} --input-def ${def} --output-delaylib ${lib}
    DEPENDS ${def} COMMENT "Delay-import library of ${name}.dll")
  add_custom_target(${name}_delay_lib DEPENDS ${lib})
  add_library(${name}_delay STATIC IMPORTED GLOBAL)
  set_target_properties(${name}_delay PROPERTIES IMPORTED_LOCATION ${lib})
  add_dependencies(${name}_delay ${name}_delay_lib)
endfunction()
