/*
 * Picks one of three install paths from the command's form and reduces its outcome to an exit
 * status.
 */
#include "install/run_operands.h"

#include "install/directory_forms.h"
#include "install/install_one_file.h"
#include "savewd/run_on_each_operand.h"

namespace
{

int run_one_file(const install_run &run)
{
    // The one-file form must come with at least two operands, as operand_count is not consulted
    // here.
    const char *source = run.command.operands[0];
    const char *dest = run.command.operands[1];
    // If the leading directories fail, the copy is never attempted.
    if (run.command.make_leading_dirs &&
        !make_leading_directories(source, dest, run.copy, /*always_save=*/false))
        return 1;
    return install_to_name(source, dest, run) ? 0 : 1;
}

int run_into_directory(install_run *run)
{
    start_created_files(&run->copy);
    bool all_installed = true;
    for (int i = 0; i < run->command.operand_count; ++i) {
        // With three sources and make_leading_dirs set, the calls get true, false, false.
        bool first_with_leading_dirs = i == 0 && run->command.make_leading_dirs;
        if (!install_into_directory(run->command.operands[i], run, first_with_leading_dirs))
            all_installed = false;
    }
    return all_installed ? 0 : 1;
}

} // namespace

int run_operands(install_run *run)
{
    switch (run->command.form) {
    case directories_form:
        return run_on_each_operand(run->command.operand_count, run->command.operands,
                                   install_directory_operand, run);
    case one_file_form:
        return run_one_file(*run);
    case into_directory_form:
        return run_into_directory(run);
    }
    // Reached only when form matches no case above, which counts as failure.
    return 1;
}
