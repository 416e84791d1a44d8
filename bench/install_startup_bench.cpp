// Start-up cost of install: `install --version >/dev/null` is started again
// and again, alternating with a minimal C program that selects the locale,
// registers the closing of the standard streams and prints a seven-line
// block. The ratio of their total times is the figure that matters; both
// run in the C.UTF-8 locale.
#include "startup_timing.h"

#include <fcntl.h>

namespace
{

void install_program_start_up(benchmark::State &state)
{
    posix_spawn_file_actions_t to_null;
    if (posix_spawn_file_actions_init(&to_null) != 0 ||
        posix_spawn_file_actions_addopen(&to_null, 1, "/dev/null", O_WRONLY, 0) != 0)
        abort();
    char *program[] = {const_cast<char *>(INSTALL_PROGRAM_PATH), const_cast<char *>("--version"),
                       nullptr};
    char *baseline[] = {const_cast<char *>(BASELINE_PROGRAM_PATH), const_cast<char *>("--version"),
                        nullptr};
    startup_timing::alternate_starts(state, "install", program, baseline, &to_null);
    posix_spawn_file_actions_destroy(&to_null);
}

} // namespace

BENCHMARK(install_program_start_up)->Iterations(4000)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    return startup_timing::run_in_c_utf8(argc, argv);
}
