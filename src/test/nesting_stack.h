// Room for deep nesting: each "(" of a command line can add a level of
// recursion, and a command line may hold hundreds of thousands of them,
// more than the process stack of an ordinary limit can take.
#pragma once

// evaluate_command_line(count, words), on a stack sized for `count` levels
// of nesting: the process stack for short command lines, a stack of its own
// otherwise. Returns its exit status; lack of memory for that stack ends
// the run with "memory exhausted".
int evaluate_with_room_for_nesting(int count, char **words);
