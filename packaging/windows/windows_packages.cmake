# The Windows deliverables in ${PROJECT_BINARY_DIR}/dist, built with the
# programs:
#   dist/Quorvel/        the three programs, stripped, README.txt, the licence
#                        (LICENSE.txt) and the notices of the runtime parts
#                        linked into the programs (THIRD-PARTY-NOTICES.txt)
#   dist/debug/          each program's debug information (NAME.exe.debug),
#                        which the stripped program names in a .gnu_debuglink
#   dist/quorvel-VERSION-x64.msi           built by wixl from quorvel.wxs
#   dist/quorvel-VERSION-windows-x64.zip   Quorvel/ as it is
# tests/win32/installer-under-wine.sh installs, runs and removes them.
set(QUORVEL_DIST_DIR ${PROJECT_BINARY_DIR}/dist)
set(ship_dir ${QUORVEL_DIST_DIR}/Quorvel)
set(debug_dir ${QUORVEL_DIST_DIR}/debug)
set(windows_dir ${CMAKE_CURRENT_SOURCE_DIR}/windows)

if(NOT CMAKE_OBJCOPY)
  message(FATAL_ERROR "No objcopy for the Windows target: cannot split the debug information")
endif()

set(programs quorvel-cli quorvel-sim)
if(QUORVEL_BUILD_GUI)
  list(PREPEND programs quorvel)
endif()

set(shipped ${ship_dir}/README.txt ${ship_dir}/LICENSE.txt ${ship_dir}/THIRD-PARTY-NOTICES.txt)
foreach(program ${programs})
  set(exe ${ship_dir}/${program}.exe)
  set(debug ${debug_dir}/${program}.exe.debug)
  add_custom_command(
    OUTPUT ${exe} ${debug}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ship_dir} ${debug_dir}
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${program}> ${debug}
    # The link is taken from the debug file's name and checksum; gdb looks
    # for it beside the program and in its .debug folder.
    COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=${debug}
            $<TARGET_FILE:${program}> ${exe}
    DEPENDS ${program}
    COMMENT "Shipping ${program}.exe stripped, its debug information in dist/debug"
    VERBATIM)
  list(APPEND shipped ${exe})
endforeach()

add_custom_command(
  OUTPUT ${ship_dir}/README.txt
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ship_dir}
  COMMAND ${CMAKE_COMMAND} -E copy ${windows_dir}/README.txt ${ship_dir}/README.txt
  DEPENDS ${windows_dir}/README.txt
  VERBATIM)
# .txt, so that Windows opens them with a double-click.
add_custom_command(
  OUTPUT ${ship_dir}/LICENSE.txt ${ship_dir}/THIRD-PARTY-NOTICES.txt
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ship_dir}
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/LICENSE ${ship_dir}/LICENSE.txt
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/THIRD-PARTY-NOTICES.txt
          ${ship_dir}/THIRD-PARTY-NOTICES.txt
  DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/THIRD-PARTY-NOTICES.txt
  VERBATIM)

set(zip ${QUORVEL_DIST_DIR}/quorvel-${PROJECT_VERSION}-windows-x64.zip)
add_custom_command(
  OUTPUT ${zip}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${zip}
  COMMAND ${CMAKE_COMMAND} -E tar cf ${zip} --format=zip Quorvel
  WORKING_DIRECTORY ${QUORVEL_DIST_DIR}
  DEPENDS ${shipped}
  COMMENT "Zipping dist/Quorvel"
  VERBATIM)
set(packages ${zip})

find_program(QUORVEL_WIXL wixl)
if(QUORVEL_BUILD_GUI AND QUORVEL_WIXL)
  # wixl takes sources relative to where it runs.
  set(msi ${QUORVEL_DIST_DIR}/quorvel-${PROJECT_VERSION}-x64.msi)
  add_custom_command(
    OUTPUT ${msi}
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/app/res/quorvel.ico
            ${QUORVEL_DIST_DIR}/quorvel.ico
    COMMAND ${QUORVEL_WIXL} -a x64 -D Version=${PROJECT_VERSION} -D SourceDir=Quorvel
            -D IconFile=quorvel.ico -o ${msi} ${windows_dir}/quorvel.wxs
    WORKING_DIRECTORY ${QUORVEL_DIST_DIR}
    DEPENDS ${shipped} ${windows_dir}/quorvel.wxs ${PROJECT_SOURCE_DIR}/app/res/quorvel.ico
    COMMENT "Building the MSI with wixl"
    VERBATIM)
  list(APPEND packages ${msi})
elseif(QUORVEL_BUILD_GUI)
  message(STATUS "wixl not found: no MSI (scripts/install-deps.sh windows installs it)")
endif()

add_custom_target(windows-packages ALL DEPENDS ${packages})

if(QUORVEL_BUILD_TESTS AND QUORVEL_BUILD_GUI)
  # Installs the MSI in a fresh Wine prefix, runs the installed programs,
  # upgrades, uninstalls, and checks the zip; bash runs it, not Wine.
  add_test(NAME win32_installer
           COMMAND bash ${PROJECT_SOURCE_DIR}/tests/win32/installer-under-wine.sh
                   ${PROJECT_BINARY_DIR})
  set_tests_properties(win32_installer PROPERTIES TIMEOUT 300)
endif()
