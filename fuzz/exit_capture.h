// Code that ends the process with exit, run so that control comes back to
// the fuzzer with the status. The target is linked with -Wl,--wrap=exit,
// which sends every call of exit to __wrap_exit below; include this header
// in exactly one file of the target.
#pragma once

#include <setjmp.h>

namespace exit_capture
{

inline jmp_buf run_end;
inline bool running = false;

// Runs `body`, which returns a status or ends with exit: the returned
// status, or the one exit was called with.
template <typename Body> int run_catching_exit(Body body)
{
    int status = setjmp(run_end);
    if (status == 0) {
        running = true;
        status = body();
    } else {
        status -= 1;
    }
    running = false;
    return status;
}

} // namespace exit_capture

extern "C" [[noreturn]] void __real_exit(int status);

extern "C" [[noreturn]] void __wrap_exit(int status)
{
    if (exit_capture::running)
        longjmp(exit_capture::run_end, status + 1);
    __real_exit(status);
}
