# The start-up benchmark of the test program runs it against a minimal C
# program that does only the mandatory work, built with the same flags.
add_executable(startup_baseline ${CMAKE_CURRENT_SOURCE_DIR}/startup_baseline.c)
set_target_properties(startup_baseline PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
add_dependencies(test_startup_bench startup_baseline test_program_in_bin)
target_compile_definitions(test_startup_bench PRIVATE
  TEST_PROGRAM_PATH="${CMAKE_BINARY_DIR}/bin/test"
  BASELINE_PROGRAM_PATH="$<TARGET_FILE:startup_baseline>")
