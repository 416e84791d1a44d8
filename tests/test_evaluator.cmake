# Unit tests of the test program's own modules link its evaluator.
if(TARGET decimal_integers_test)
  target_link_libraries(decimal_integers_test PRIVATE test_evaluator)
endif()
