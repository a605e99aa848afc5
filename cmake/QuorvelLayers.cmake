# Each layer's library exports one include folder that holds only that layer:
# a link named after the layer, to its source folder. "#include "usb/..."
# then compiles only in a target that links the usb layer, so an include
# against the layering (the platform reaching up into usb, say) fails to
# build instead of slipping in.
include_guard(GLOBAL)

function(quorvel_layer_includes target layer)
  set(dir ${PROJECT_BINARY_DIR}/layers/${layer})
  if(NOT EXISTS ${dir}/${layer})
    file(MAKE_DIRECTORY ${dir})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${layer} ${dir}/${layer} SYMBOLIC)
  endif()
  target_include_directories(${target} PUBLIC ${dir})
endfunction()
