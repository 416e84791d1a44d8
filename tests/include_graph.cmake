# No two files and no two folders of lib/ and src/ include each other: a
# helper lives with its only user, and a folder leans only on those below it.
add_test(NAME layout.include_cycles
  COMMAND ${CMAKE_SOURCE_DIR}/tools/include-graph ${CMAKE_SOURCE_DIR})
