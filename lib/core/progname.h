// The name of the running program as the platform knows it.
#pragma once

extern "C" {
// Returns the final component of argv[0] as the process was started with;
// an empty text when the process was started without any argv[0].
const char *getprogname(void);
}
