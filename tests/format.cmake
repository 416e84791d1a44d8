# The committed .clang-format is the layout of every C++ file of the tree.
find_program(CLANG_FORMAT clang-format)
if(NOT CLANG_FORMAT AND "$ENV{CI}" STREQUAL "true")
  message(FATAL_ERROR "clang-format is needed for the format check")
endif()
if(CLANG_FORMAT)
  add_test(NAME format.clang_format
    COMMAND ${CMAKE_COMMAND} -DCLANG_FORMAT=${CLANG_FORMAT} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
            -P ${CMAKE_CURRENT_SOURCE_DIR}/scripts/check_format.cmake)
endif()
