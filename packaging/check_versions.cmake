# ctest: every program's --version says "NAME VERSION" on its first line,
# VERSION being project(VERSION), and names the program's licence after it.
#   cmake -DVERSION=V -DPROGRAMS="path;path" -P check_versions.cmake
foreach(program ${PROGRAMS})
  get_filename_component(name ${program} NAME_WE)
  execute_process(COMMAND ${program} --version OUTPUT_VARIABLE said RESULT_VARIABLE status
                  TIMEOUT 20)
  string(REGEX REPLACE "\n.*" "" first_line "${said}")
  if(NOT status EQUAL 0 OR NOT first_line STREQUAL "${name} ${VERSION}")
    message(FATAL_ERROR "${name} --version: exit ${status}, \"${said}\"; want \"${name} ${VERSION}\" first")
  endif()
  if(NOT said MATCHES "\nReleased under the MIT licence, with no warranty[.]\n")
    message(FATAL_ERROR "${name} --version names no licence: \"${said}\"")
  endif()
  message(STATUS "${said}")
endforeach()
