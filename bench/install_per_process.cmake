# The per-process and compare-mode benchmarks run the built install against
# one minimal C program, built with the same flags, that installs one file or
# leaves an identical one alone.
add_executable(install_per_process_baseline
  ${CMAKE_CURRENT_SOURCE_DIR}/install_per_process_baseline.c)
set_target_properties(install_per_process_baseline PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
foreach(bench install_per_process_bench install_compare_bench)
  add_dependencies(${bench} install_per_process_baseline install_program_in_bin)
  target_compile_definitions(${bench} PRIVATE
    INSTALL_PROGRAM_PATH="${CMAKE_BINARY_DIR}/bin/install"
    BASELINE_PROGRAM_PATH="$<TARGET_FILE:install_per_process_baseline>")
endforeach()
