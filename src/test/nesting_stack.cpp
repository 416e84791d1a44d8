#include "test/nesting_stack.h"

#include "core/alloc.h"
#include "test/evaluate.h"

#include <errno.h>
#include <pthread.h>

namespace
{

// Command lines up to this many words fit any process stack.
constexpr int process_stack_words = 1024;

// Stack one word can need: a "(" costs a handful of frames, under 200 bytes
// even unoptimised or under the sanitizers; the rest is margin.
constexpr size_t stack_per_word = 512;

// Room for the frames that do not depend on the nesting (diagnostics,
// quoting, the C library).
constexpr size_t base_stack = size_t{1} << 20;

struct evaluation {
    int count;
    char **words;
    int status;
};

void *run_evaluation(void *argument)
{
    evaluation *job = static_cast<evaluation *>(argument);
    job->status = evaluate_command_line(job->count, job->words);
    return nullptr;
}

// The evaluation on a stack of `size` bytes; false with errno when the
// stack cannot be had.
bool run_on_own_stack(evaluation &job, size_t size)
{
    pthread_attr_t attributes;
    int error = pthread_attr_init(&attributes);
    if (error == 0)
        error = pthread_attr_setstacksize(&attributes, size);
    pthread_t thread;
    if (error == 0)
        error = pthread_create(&thread, &attributes, run_evaluation, &job);
    pthread_attr_destroy(&attributes);
    if (error == 0)
        error = pthread_join(thread, nullptr);
    errno = error;
    return error == 0;
}

} // namespace

int evaluate_with_room_for_nesting(int count, char **words)
{
    if (count <= process_stack_words)
        return evaluate_command_line(count, words);
    evaluation job = {count, words, 0};
    if (!run_on_own_stack(job, base_stack + static_cast<size_t>(count) * stack_per_word))
        die_memory_exhausted();
    return job.status;
}
