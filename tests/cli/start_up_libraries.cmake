# ctest: the command line's start-up loads no library that only some paths
# use. libusb, libudev, libcrypto and libsystemd are loaded by the first
# call that needs them (platform/linux/shared_libraries.h); linked in, the
# dynamic loader would bind them and what they bring at every start, and a
# Read through the printer driver's node, which needs none, would pay for it.
#   cmake -DPROGRAM=path -DREADELF=path -P start_up_libraries.cmake
execute_process(COMMAND ${READELF} --dynamic ${PROGRAM} OUTPUT_VARIABLE dynamic
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${READELF} --dynamic ${PROGRAM}: exit ${status}")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]+\\]" needed "${dynamic}")
if(NOT needed)
  message(FATAL_ERROR "${PROGRAM} needs no library at all? ${dynamic}")
endif()
foreach(line ${needed})
  if(line MATCHES "\\[(libusb|libudev|libcrypto|libssl|libsystemd)[^]]*\\]")
    message(FATAL_ERROR "${PROGRAM} is linked to a library it loads when needed: ${line}")
  endif()
endforeach()
message(STATUS "${needed}")
