// One evaluation of a whole command line, after the program's start-up.
#pragma once

// Evaluates the `count` words of `words` (entry 0 the program's name, entry
// `count` a null pointer) as one expression and returns the exit status:
// 0 true, 1 false or no expression. Syntax errors exit with status 2.
int evaluate_command_line(int count, char **words);
