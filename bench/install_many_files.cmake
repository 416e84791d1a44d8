# The many-files benchmark runs the built install against rsync, tar and a
# C program that makes only the calls installing such files needs, built
# with the same flags.
add_executable(install_many_files_baseline
  ${CMAKE_CURRENT_SOURCE_DIR}/install_many_files_baseline.c)
set_target_properties(install_many_files_baseline PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
add_dependencies(install_many_files_bench install_many_files_baseline install_program_in_bin)
target_compile_definitions(install_many_files_bench PRIVATE
  INSTALL_PROGRAM_PATH="${CMAKE_BINARY_DIR}/bin/install"
  BASELINE_PROGRAM_PATH="$<TARGET_FILE:install_many_files_baseline>")
