# A run's skipped cases would show only in each test's verbose output: ctest
# counts a bats file whose every case skipped as passed. Before each run
# ctest empties the reports, and after it lists the cases they say were
# skipped, with their reasons (scripts/skipped_cases). Deferred to the end
# of this folder, so the folder of every bats file's report is named.
function(list_skipped_cases_after_each_run)
  get_property(all_tests DIRECTORY PROPERTY TESTS)
  list(FILTER all_tests INCLUDE REGEX "^cli\\.")
  list(JOIN all_tests "\n" report_folders)
  file(WRITE ${SKIP_REPORTS}.names "${report_folders}\n")
  foreach(name ${all_tests})
    file(MAKE_DIRECTORY ${SKIP_REPORTS}/${name})
  endforeach()
  set(script ${CMAKE_CURRENT_SOURCE_DIR}/scripts/skipped_cases)
  file(WRITE ${CMAKE_BINARY_DIR}/CTestCustom.cmake
    "set(CTEST_CUSTOM_PRE_TEST \"${script} clear ${SKIP_REPORTS}\")\n"
    "set(CTEST_CUSTOM_POST_TEST \"${script} list ${SKIP_REPORTS}\")\n")
endfunction()
cmake_language(DEFER CALL list_skipped_cases_after_each_run)
