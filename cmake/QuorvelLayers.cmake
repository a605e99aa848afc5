# Each layer's library exports one include folder that holds only that layer:
# a link named after the layer, to its source folder. "#include "usb/..."
# then compiles only in a target that links the usb layer, so an include
# against the layering (the platform reaching up into usb, say) fails to
# build instead of slipping in.
include_guard(GLOBAL)

# Inside a layer, the order of its files, lowest first, where one is stated:
# a file (x.h and x.cpp together) includes only files of its own layer that
# come before it. usb/: what a request asks of the device, the device list,
# the thread's binding, then discovery and the channel, which read the
# binding, and last ThreadDevice, which sets it. A file of the layer that is
# not listed fails the check too.
set(quorvel_file_order_usb
    device_contract
    request_status
    listed_device
    thread_binding
    discovery
    usb_channel
    thread_device)

# platform/linux/: errors; the handle table; events; the Stream every
# read/write handle is; its two kinds, a file or node (files opens it, io
# moves its data) and a raw USB device; the enumeration; debug output; the
# backend that puts them behind platform/os.h. The last nine stand alone.
set(quorvel_file_order_platform_linux
    errors
    handles
    events
    stream
    files
    io
    shared_libraries
    usb_device
    sysfs_enumeration
    debug_output
    native_backend
    advice
    console
    device_watch
    stop_signals
    sha256
    append_only_file
    identity
    file_reading
    journal
    service)

# Checks the includes inside a layer's folder, or one of its subfolders
# ("platform/linux"), against its file order (check_file_order.cmake) before
# the target builds, and again whenever one of its files changes.
function(quorvel_file_order target layer)
  set(folder ${PROJECT_SOURCE_DIR}/${layer})
  set(script ${PROJECT_SOURCE_DIR}/cmake/check_file_order.cmake)
  file(GLOB files CONFIGURE_DEPENDS ${folder}/*.h ${folder}/*.cpp)
  string(REPLACE "/" "_" key "${layer}")
  string(REPLACE ";" "," order "${quorvel_file_order_${key}}")
  set(stamp ${PROJECT_BINARY_DIR}/layers/${key}.file_order)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DFOLDER=${folder} -DLAYER=${layer} -DORDER=${order} -P ${script}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${files} ${script}
    COMMENT "Checking the file order inside ${layer}/"
    VERBATIM)
  add_custom_target(${target}_${key}_file_order DEPENDS ${stamp})
  add_dependencies(${target} ${target}_${key}_file_order)
endfunction()

function(quorvel_layer_includes target layer)
  set(dir ${PROJECT_BINARY_DIR}/layers/${layer})
  if(NOT EXISTS ${dir}/${layer})
    file(MAKE_DIRECTORY ${dir})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${layer} ${dir}/${layer} SYMBOLIC)
  endif()
  target_include_directories(${target} PUBLIC ${dir})
  if(DEFINED quorvel_file_order_${layer})
    quorvel_file_order(${target} ${layer})
  endif()
endfunction()
