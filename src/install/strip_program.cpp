#include "install/strip_program.h"

#include "core/alloc.h"
#include "core/diagnostics.h"
#include "fs/file_names.h"
#include "install/caller_signals.h"
#include "install/spawn_with_path_search.h"
#include "text/quote.h"

#include <errno.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

// The program -s runs unless --strip-program names another.
const char default_strip_command[] = "strip";

// Wait-status bits that mean anything but a normal exit with status 0; a
// core dump is only ever reported together with a signal.
const int unsuccessful_status_bits = 0xffff & ~WCOREFLAG;

// Starts the strip program `command` on `name` and waits for it; false
// after the diagnostic of whatever went wrong.
bool strip_and_wait(const char *command, const char *name, const spawn_file_actions *actions,
                    const spawn_attributes &attributes)
{
    char *argv[] = {const_cast<char *>(command), const_cast<char *>(name), nullptr};
    pid_t child;
    int error = spawn_with_path_search(&child, command, actions, &attributes, argv, environ);
    if (error != 0) {
        if (strcmp(command, default_strip_command) == 0) {
            report_error(0, error, "cannot run %s", quote_file_name(command));
        } else {
            report_error(0, error, "cannot run strip program %s", quote_file_name(command));
        }
        return false;
    }
    int status;
    if (waitpid(child, &status, 0) < 0) {
        report_error(0, errno, "waiting for strip");
        return false;
    }
    if ((status & unsuccessful_status_bits) != 0) {
        report_error(0, 0, "strip process terminated abnormally");
        return false;
    }
    return true;
}

} // namespace

bool run_strip_program(const char *command, const char *name, mode_t file_mode_mask,
                       const strip_workplace &workplace)
{
    // A name starting with a minus sign would be read as an option.
    char *dotted_name = name[0] == '-' ? join_names(".", name, /*name_start=*/nullptr) : nullptr;
    spawn_attributes attributes;
    spawn_attributes_init(&attributes);
    // The program gets the caller's signal state, never what install holds
    // or ignores for its own files, and the caller's file-creation mask.
    unsigned flags =
        child_by_vfork | child_signal_mask | child_signal_defaults | child_file_mode_mask;
    spawn_attributes_set_signal_mask(&attributes, caller_signal_mask());
    spawn_attributes_set_default_signals(&attributes, caller_default_signals());
    spawn_attributes_set_file_mode_mask(&attributes, file_mode_mask);
    const spawn_file_actions actions = {.working_dir_fd = workplace.dir_fd};
    spawn_attributes_set_flags(&attributes, flags);
    bool stripped = strip_and_wait(command, dotted_name != nullptr ? dotted_name : name,
                                   workplace.dir_fd >= 0 ? &actions : nullptr, attributes);
    release_memory(dotted_name);
    spawn_attributes_release(&attributes);
    return stripped;
}
