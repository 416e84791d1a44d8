# The start-up benchmark of install runs `install --version` against a
# minimal C program that prints a block of the same shape, built with the
# same flags.
add_executable(install_startup_baseline ${CMAKE_CURRENT_SOURCE_DIR}/install_startup_baseline.c)
set_target_properties(install_startup_baseline PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
add_dependencies(install_startup_bench install_startup_baseline install_program_in_bin)
target_compile_definitions(install_startup_bench PRIVATE
  INSTALL_PROGRAM_PATH="${CMAKE_BINARY_DIR}/bin/install"
  BASELINE_PROGRAM_PATH="$<TARGET_FILE:install_startup_baseline>")
