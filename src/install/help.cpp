/*
 * Prints install's help, the short hint after a usage problem, and the version block. Usage exits
 * pass through show_usage_and_exit, where status zero selects the full text on standard output and
 * any other status the one-line hint on standard error. The usage lines and the hint show
 * display_name, while the option paragraphs, footer and version block are given the fixed
 * command_name. The help is written piece by piece from static texts, so the order of calls in
 * print_install_help is the order the reader sees.
 */
#include "install/help.h"

#include "core/diagnostics.h"
#include "options/help_output.h"
#include "options/package_settings.h"

#include <stdio.h>
#include <stdlib.h>

namespace
{

// The name the manual's anchors and the documentation lines use, whatever
// name the program was started by.
const char command_name[] = "install";

const char help_hint_format[] = "Try '%s --help' for more information.\n";

// Each of the four lines holds one %s, so adding or dropping a line needs the same change in the
// argument list of the printf that uses it; too few arguments would be undefined behaviour.
const char usage_format[] = "Usage: %s [OPTION]... [-T] SOURCE DEST\n"
                            "  or:  %s [OPTION]... SOURCE... DIRECTORY\n"
                            "  or:  %s [OPTION]... -t DIRECTORY SOURCE...\n"
                            "  or:  %s [OPTION]... -d DIRECTORY...\n";

// Written with fputs and not as a format, so a percent sign added here would print as itself. The
// leading newline leaves a blank line after the usage lines.
const char description[] =
    "\n"
    "This install program copies files (often just compiled) into destination\n"
    "locations you choose.  If you want to download and install a ready-to-use\n"
    "package on a Zelmar/Linux system, you should instead be using a package manager\n"
    "like yum(1) or apt-get(1).\n"
    "\n"
    "In the first three forms, copy SOURCE to DEST or multiple SOURCE(s) to\n"
    "the existing DIRECTORY, while setting permission modes and owner/group.\n"
    "In the 4th form, create all components of the given DIRECTORY(ies).\n"
    "\n"
    "Mandatory arguments to long options are mandatory for short options too.\n";

// One paragraph per option, in the order the help shows them.
const char *const option_paragraphs[] = {
    "      --backup[=CONTROL]\n"
    "         make a backup of each existing destination file\n",
    "  -b\n"
    "         like --backup but does not accept an argument\n",
    "  -c\n"
    "         (ignored)\n",
    "  -C, --compare\n"
    "         compare content of source and destination files,\n"
    "         and if no change to content, ownership, and permissions,\n"
    "         do not modify the destination at all\n",
    "  -d, --directory\n"
    "         treat all arguments as directory names;\n"
    "         create all components of the specified directories\n",
    "  -D\n"
    "         create all leading components of DEST except the last,\n"
    "         or all components of --target-directory,\n"
    "         then copy SOURCE to DEST\n",
    "      --debug\n"
    "         explain how a file is copied.  Implies -v\n",
    "  -g, --group=GROUP\n"
    "         set group ownership, instead of process' current group\n",
    "  -m, --mode=MODE\n"
    "         set permission mode (as in chmod), instead of rwxr-xr-x\n",
    "  -o, --owner=OWNER\n"
    "         set ownership (super-user only)\n",
    "  -p, --preserve-timestamps\n"
    "         apply access/modification times of SOURCE files\n"
    "         to corresponding destination files\n",
    "  -s, --strip\n"
    "         strip symbol tables\n",
    "      --strip-program=PROGRAM\n"
    "         program used to strip binaries\n",
    "  -S, --suffix=SUFFIX\n"
    "         override the usual backup suffix\n",
    "  -t, --target-directory=DIRECTORY\n"
    "         copy all SOURCE arguments into DIRECTORY\n",
    "  -T, --no-target-directory\n"
    "         treat DEST as a normal file\n",
    "  -v, --verbose\n"
    "         print the name of each created file or directory\n",
    "      --preserve-context\n"
    "         preserve SELinux security context\n",
    "  -Z\n"
    "         set SELinux security context of destination file\n"
    "         and each created directory, to default type\n",
    "      --context[=CTX]\n"
    "         like -Z, or if CTX is specified then set the\n"
    "         SELinux or SMACK security context to CTX\n",
    "      --help\n"
    "         display this help and exit\n",
    "      --version\n"
    "         output version information and exit\n",
};

// Also plain text for fputs; it opens with a newline of its own because the option paragraphs end
// with just the one that closes their last line.
const char backup_note[] =
    "\n"
    "The backup suffix is '~', unless set with --suffix or SIMPLE_BACKUP_SUFFIX.\n"
    "The version control method may be selected via the --backup option or through\n"
    "the VERSION_CONTROL environment variable.  Here are the values:\n"
    "\n"
    "  none, off       never make backups (even if --backup is given)\n"
    "  numbered, t     make numbered backups\n"
    "  existing, nil   numbered if numbered backups exist, simple otherwise\n"
    "  simple, never   always make simple backups\n";

// The full help that show_usage_and_exit(0) prints.
void print_install_help(void)
{
    printf(usage_format, display_name, display_name, display_name, display_name);
    fputs(description, stdout);
    // The loop follows the array's own length, so a new option needs only a new paragraph at its
    // place in the array.
    for (const char *paragraph : option_paragraphs)
        print_option_help(command_name, paragraph);
    fputs(backup_note, stdout);
    print_help_footer(command_name);
}

} // namespace

// With status 1 standard output gets nothing from here, so a pipe reading the program's output
// never receives help text it did not ask for.
void show_usage_and_exit(int status)
{
    if (status != 0)
        fprintf(stderr, help_hint_format, display_name);
    else
        print_install_help();
    // Unlike _exit, exit flushes the stdio buffers; without that, help text still buffered for a
    // pipe or a file would be lost.
    exit(status);
}

// Takes no argument and fixes the status at 1, so it fits a hook that has no status to pass.
void usage_failure(void)
{
    show_usage_and_exit(1);
}

// Unlike the help, this returns, so ending the run is left to the caller.
void print_install_version(void)
{
    // The name is handed over in an ASCII and a UTF-8 spelling and one is picked at the time of
    // the call, so the locale has to be set up before this runs.
    print_version_info(stdout, command_name, package_name, package_version,
                       select_name_spelling(author_name.ascii, author_name.utf8));
}
