# ctest: every program prints "NAME VERSION" for --version, VERSION being
# project(VERSION).
#   cmake -DVERSION=V -DPROGRAMS="path;path" -P check_versions.cmake
foreach(program ${PROGRAMS})
  get_filename_component(name ${program} NAME_WE)
  execute_process(COMMAND ${program} --version OUTPUT_VARIABLE said RESULT_VARIABLE status
                  TIMEOUT 20)
  string(STRIP "${said}" said)
  if(NOT status EQUAL 0 OR NOT said STREQUAL "${name} ${VERSION}")
    message(FATAL_ERROR "${name} --version: exit ${status}, \"${said}\"; want \"${name} ${VERSION}\"")
  endif()
  message(STATUS "${said}")
endforeach()
