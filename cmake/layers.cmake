# The layers of src/ and what each may include. Sources name a layer's
# headers as "layer/x.h". No target has src/ itself on its include path:
# each layer has a folder of the build's own that holds a link to that
# layer's folder alone, and a library is given that folder PUBLIC, so that
# what links it (and only that) finds its headers. A source of a layer thus
# finds its own layer and the layers its library links, directly or through
# them, and an include of any other layer does not compile.
set(VMTR_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/../src)
cmake_path(NORMAL_PATH VMTR_SOURCE_DIR)

# The include folder of `layer` (made once, in the build folder).
function(vmtr_layer_folder layer out)
  set(folder ${CMAKE_BINARY_DIR}/layers/${layer})
  if(NOT EXISTS ${folder}/${layer})
    file(MAKE_DIRECTORY ${folder})
    file(CREATE_LINK ${VMTR_SOURCE_DIR}/${layer} ${folder}/${layer} SYMBOLIC)
  endif()
  set(${out} ${folder} PARENT_SCOPE)
endfunction()

# Gives `target` the headers of `layers`, PUBLIC or PRIVATE.
function(vmtr_use_layers target scope)
  foreach(layer ${ARGN})
    vmtr_layer_folder(${layer} folder)
    target_include_directories(${target} ${scope} ${folder})
  endforeach()
endfunction()

# A layer's library: vmtr_layer(NAME LAYER SOURCES ... LINKS ...). Its
# sources are relative to src/.
function(vmtr_layer name layer)
  cmake_parse_arguments(arg "" "" "SOURCES;LINKS" ${ARGN})
  list(TRANSFORM arg_SOURCES PREPEND ${VMTR_SOURCE_DIR}/)
  add_library(${name} STATIC ${arg_SOURCES})
  vmtr_use_layers(${name} PUBLIC ${layer})
  target_link_libraries(${name} PUBLIC ${arg_LINKS})
endfunction()
