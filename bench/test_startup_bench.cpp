// Start-up cost of the test program: `test -f FILE` is started again and
// again, alternating with a minimal C program that does only the mandatory
// work, eagerly (it selects the locale first, registers the closing of the
// standard streams at exit, makes one stat). The ratio of their total times
// is the figure that matters; both run in the C.UTF-8 locale.
#include "startup_timing.h"

namespace
{

void test_program_start_up(benchmark::State &state)
{
    char *file = const_cast<char *>(BASELINE_PROGRAM_PATH);
    char *program[] = {const_cast<char *>(TEST_PROGRAM_PATH), const_cast<char *>("-f"), file,
                       nullptr};
    char *baseline[] = {const_cast<char *>(BASELINE_PROGRAM_PATH), const_cast<char *>("-f"), file,
                        nullptr};
    startup_timing::alternate_starts(state, "test", program, baseline, nullptr);
}

} // namespace

BENCHMARK(test_program_start_up)->Iterations(4000)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    return startup_timing::run_in_c_utf8(argc, argv);
}
