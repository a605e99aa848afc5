# GoogleTest for the target system. A native build uses the installed package;
# a cross build compiles Debian's googletest sources (/usr/src/googletest) with
# the cross compiler, since no prebuilt library for the target exists.
#
# Either way the targets GTest::gtest, GTest::gtest_main, GTest::gmock and
# GTest::gmock_main exist afterwards, and the GoogleTest module is loaded.
#
# A cross build lists each program's cases when ctest starts rather than right
# after linking: the programs run under the emulator (Wine), which is needed
# for testing only, not for building.
include_guard(GLOBAL)
include(GoogleTest)

if(CMAKE_CROSSCOMPILING)
  set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
  set(QUORVEL_GOOGLETEST_SOURCE_DIR /usr/src/googletest
      CACHE PATH "GoogleTest sources built for the target")
  if(NOT EXISTS ${QUORVEL_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt)
    message(FATAL_ERROR "No GoogleTest sources in ${QUORVEL_GOOGLETEST_SOURCE_DIR}")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  # The posix thread model gives GoogleTest its pthread-based pieces.
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(${QUORVEL_GOOGLETEST_SOURCE_DIR}
                   ${CMAKE_BINARY_DIR}/_deps/googletest EXCLUDE_FROM_ALL SYSTEM)
  foreach(lib gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${lib})
      add_library(GTest::${lib} ALIAS ${lib})
    endif()
  endforeach()
else()
  find_package(GTest REQUIRED)
endif()
