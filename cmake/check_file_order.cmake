# Fails when a file of one layer's folder includes a file of the same layer
# that comes after it in the layer's order, or when a file has no place in it.
#   cmake -DFOLDER=<layer folder> -DLAYER=<name> -DORDER=<lowest>,...,<highest>
#         -P check_file_order.cmake
# A file is named without its ending: x.h and x.cpp share x's place.
string(REPLACE "," ";" order "${ORDER}")
file(GLOB files RELATIVE ${FOLDER} ${FOLDER}/*.h ${FOLDER}/*.cpp)
list(SORT files)
set(problems "")
foreach(file IN LISTS files)
  string(REGEX REPLACE "\\.(h|cpp)$" "" unit "${file}")
  list(FIND order "${unit}" place)
  if(place EQUAL -1)
    string(APPEND problems "\n  ${LAYER}/${file} has no place in ${LAYER}'s file order")
    continue()
  endif()
  file(STRINGS ${FOLDER}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"${LAYER}/")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[^\"]*\"${LAYER}/([^\"]*)\\.h\".*$" "\\1" included "${line}")
    list(FIND order "${included}" included_place)
    if(included_place GREATER place)
      string(APPEND problems "\n  ${LAYER}/${file} includes ${LAYER}/${included}.h, "
             "which comes after it in ${LAYER}'s file order")
    endif()
  endforeach()
endforeach()
if(problems)
  message(FATAL_ERROR "The files inside ${LAYER}/ reach up:${problems}\n"
                      "(the order is stated in cmake/QuorvelLayers.cmake)")
endif()
