# add_program(NAME MAIN_SOURCE LIBRARY): links one of the system's programs
# and places it as bin/NAME, in the build folder and under the prefix of
# cmake --install. CMake reserves the target names "test" and
# "install", and Ninja would take an output file of either name for a second
# definition of its own rule: the program is linked as NAME_program and
# copied to bin/NAME.
function(add_program name main_source library)
  add_executable(${name}_program ${main_source})
  set_target_properties(${name}_program PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  target_link_libraries(${name}_program PRIVATE ${library})
  target_link_options(${name}_program PRIVATE ${PROGRAM_LINK_OPTIONS})
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/bin/${name}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/bin
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${name}_program> ${CMAKE_BINARY_DIR}/bin/${name}
    DEPENDS ${name}_program
    COMMENT "Placing the ${name} program as bin/${name}")
  add_custom_target(${name}_program_in_bin ALL DEPENDS ${CMAKE_BINARY_DIR}/bin/${name})
  install(PROGRAMS ${CMAKE_BINARY_DIR}/bin/${name} DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()
