#include "install/spawn_with_path_search.h"

#include "fs/working_directory.h"

#include <alloca.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

const int cannot_execute_status = 127;
const unsigned largest_flags = 127;

// Errors after which the next directory of the search may still hold the
// program.
bool search_goes_on(int error)
{
    return error == ENOENT || error == EACCES || error == ENOTDIR || error == ESTALE;
}

// What the child needs, all prepared before it exists: a vfork child only
// writes into `buffer` and makes system calls.
struct child_plan {
    const char *program;
    const char *path;   // the list to search, or null to execute program as it is
    const char *origin; // the absolute name relative names are taken against, or null
    char *buffer;       // room for origin, "/", the longest element, "/", program
    const spawn_file_actions *actions;
    const spawn_attributes *attributes;
    char *const *argv;
    char *const *envp;
};

// Appends `length` bytes of `text` at `at`; returns the end.
char *append(char *at, const char *text, size_t length)
{
    memcpy(at, text, length);
    return at + length;
}

// The name to execute for the directory `element` (`length` bytes, none for
// program as it is): the element and the program, behind the origin when
// the element is relative.
const char *candidate(const child_plan &plan, const char *element, size_t length)
{
    bool relative = length == 0 || element[0] != '/';
    if (length == 0 && !plan.origin)
        return plan.program;
    char *at = plan.buffer;
    if (relative && plan.origin) {
        at = append(at, plan.origin, strlen(plan.origin));
        *at++ = '/';
    }
    if (length) {
        at = append(at, element, length);
        *at++ = '/';
    }
    at = append(at, plan.program, strlen(plan.program) + 1);
    return plan.buffer;
}

// In the child: tries the program in each element of the plan's path.
// Never returns.
[[noreturn]] void execute_searching(const child_plan &plan)
{
    const char *element = plan.path;
    for (;;) {
        const char *end = strchrnul(element, ':');
        size_t length = static_cast<size_t>(end - element);
        execve(candidate(plan, element, length), plan.argv, plan.envp);
        if (*end == '\0' || !search_goes_on(errno))
            _exit(cannot_execute_status);
        element = end + 1;
    }
}

// In the child: the default action back for each signal of `signals`. A
// vfork child has a table of actions of its own: the parent's is untouched.
bool restore_default_actions(const sigset_t &signals)
{
    struct sigaction default_action = {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal)
        if (sigismember(&signals, signal) == 1 && sigaction(signal, &default_action, nullptr) != 0)
            return false;
    return true;
}

// In the child: the file actions, the signal actions and mask, then the
// program.
[[noreturn]] void start_program(const child_plan &plan)
{
    if (plan.actions && plan.actions->working_dir_fd >= 0 &&
        fchdir(plan.actions->working_dir_fd) != 0)
        _exit(cannot_execute_status);
    const spawn_attributes *attributes = plan.attributes;
    if (attributes && (attributes->flags & child_signal_defaults) &&
        !restore_default_actions(attributes->default_signals))
        _exit(cannot_execute_status);
    if (attributes && (attributes->flags & child_signal_mask) &&
        sigprocmask(SIG_SETMASK, &attributes->signal_mask, nullptr) != 0)
        _exit(cannot_execute_status);
    if (attributes && (attributes->flags & child_file_mode_mask))
        umask(attributes->file_mode_mask);
    if (plan.path)
        execute_searching(plan);
    bool relative = plan.program[0] != '/';
    execve(relative ? candidate(plan, nullptr, 0) : plan.program, plan.argv, plan.envp);
    _exit(cannot_execute_status);
}

bool wants_vfork(const spawn_attributes *attributes)
{
    return attributes == nullptr || attributes->flags == 0 ||
           (attributes->flags & child_by_vfork) != 0;
}

// Creates the child. 0 or the creation's errno.
int start_child(pid_t *child, const child_plan &plan)
{
    pid_t pid = wants_vfork(plan.attributes) ? vfork() : fork();
    if (pid < 0)
        return errno;
    if (pid == 0)
        start_program(plan);
    *child = pid;
    return 0;
}

// Whether the child's relative names need the origin: it enters another
// directory, and the program or a PATH element is relative.
bool needs_origin(const spawn_file_actions *actions, const char *program, const char *path)
{
    if (!actions || actions->working_dir_fd < 0)
        return false;
    if (!path)
        return program[0] != '/';
    for (const char *element = path;; ++element) {
        if (*element != '/')
            return true;
        element = strchrnul(element, ':');
        if (*element == '\0')
            return false;
    }
}

} // namespace

int spawn_attributes_init(spawn_attributes *attributes)
{
    attributes->flags = 0;
    sigemptyset(&attributes->signal_mask);
    attributes->file_mode_mask = 0;
    sigemptyset(&attributes->default_signals);
    return 0;
}

int spawn_attributes_set_flags(spawn_attributes *attributes, unsigned flags)
{
    if (flags > largest_flags)
        return EINVAL;
    attributes->flags = static_cast<uint16_t>(flags);
    return 0;
}

int spawn_attributes_set_signal_mask(spawn_attributes *attributes, const sigset_t &mask)
{
    attributes->signal_mask = mask;
    return 0;
}

int spawn_attributes_set_file_mode_mask(spawn_attributes *attributes, mode_t mask)
{
    attributes->file_mode_mask = mask & 0777;
    return 0;
}

int spawn_attributes_set_default_signals(spawn_attributes *attributes, const sigset_t &signals)
{
    attributes->default_signals = signals;
    return 0;
}

int spawn_attributes_release(spawn_attributes *)
{
    return 0;
}

int spawn_with_path_search(pid_t *child, const char *program, const spawn_file_actions *actions,
                           const spawn_attributes *attributes, char *const argv[],
                           char *const envp[])
{
    const char *path = nullptr;
    if (strchr(program, '/') == nullptr) {
        path = getenv("PATH");
        if (path == nullptr) {
            // Without PATH the system's default list, never the working
            // directory, where another user may have put a program of theirs.
            size_t size = confstr(_CS_PATH, nullptr, 0);
            if (size == 0)
                return errno ? errno : ENOENT;
            char *default_path = static_cast<char *>(alloca(size));
            confstr(_CS_PATH, default_path, size);
            path = default_path;
        }
    }
    char *origin = nullptr;
    if (needs_origin(actions, program, path)) {
        origin = working_directory_name(/*buffer=*/nullptr, /*size=*/0);
        if (!origin)
            return errno;
    }
    size_t room =
        (origin ? strlen(origin) + 1 : 0) + (path ? strlen(path) + 1 : 0) + strlen(program) + 1;
    child_plan plan = {.program = program,
                       .path = path,
                       .origin = origin,
                       .buffer = static_cast<char *>(alloca(room)),
                       .actions = actions,
                       .attributes = attributes,
                       .argv = argv,
                       .envp = envp};
    int error = start_child(child, plan);
    free(origin);
    return error;
}
