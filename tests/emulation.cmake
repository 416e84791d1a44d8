# In a cross build every test, and every program a test starts, keeps the
# emulator from laying a library prefix over the file system: the built
# programs find their loader without one (see cmake/arm64-linux.cmake).
# Deferred to the end of this folder, so tests added after this file count.
if(CMAKE_CROSSCOMPILING)
  function(keep_file_system_unprefixed)
    get_property(cross_tests DIRECTORY PROPERTY TESTS)
    foreach(test_name ${cross_tests})
      set_property(TEST ${test_name} APPEND PROPERTY ENVIRONMENT "QEMU_LD_PREFIX=/")
    endforeach()
  endfunction()
  cmake_language(DEFER CALL keep_file_system_unprefixed)
endif()
