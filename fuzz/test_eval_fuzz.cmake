# The evaluator under fuzzing: its syntax errors end with exit, which the
# target takes over so that each input comes back with its status.
target_link_libraries(test_eval_fuzz PRIVATE test_evaluator)
target_link_options(test_eval_fuzz PRIVATE -Wl,--wrap=exit)
