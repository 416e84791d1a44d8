// The consistency check stands whatever the build type.
#undef NDEBUG

#include "copy/copy_options.h"

#include "core/alloc.h"
#include "hash-table/file_identity.h"

#include <assert.h>

namespace
{

// The assertion report names the engine's directory and the function as the
// C interface declares it, so that its text does not depend on the compiler.
const char assertion_source[] = "src/copy";
const char assertion_function[] = "void valid_options(const struct cp_options *)";

// The number of destinations a run is expected to make.
constexpr size_t created_files_size_hint = 61;

// Ends the process with the assertion report for `expression` when `holds`
// is false.
void check_option(bool holds, const char *expression, unsigned int line)
{
    if (!holds)
        __assert_fail(expression, assertion_source, line, assertion_function);
}

} // namespace

void init_copy_options(cp_options *options)
{
    *options = cp_options{};
    options->backup_type = no_backups;
    options->sparse_mode = SPARSE_AUTO;
    options->new_file_mode = 0600;
    options->reflink_mode = REFLINK_AUTO;
    options->created_files = nullptr;
    options->refused_clones = nullptr;
    options->backup_suffix = select_backup_suffix(/*explicit_suffix=*/nullptr);
}

void start_created_files(cp_options *options)
{
    // Placed exactly as by file_identity_hash, with each name hashed once.
    options->created_files = file_identity_table_create(created_files_size_hint);
    if (!options->created_files)
        die_memory_exhausted();
}

void valid_options(const cp_options *co)
{
    check_option((unsigned int)(co->backup_type) <= numbered_backups,
                 "((unsigned int) (co->backup_type) <= numbered_backups)", __LINE__);
    check_option((co->sparse_mode) == SPARSE_NEVER || (co->sparse_mode) == SPARSE_AUTO ||
                     (co->sparse_mode) == SPARSE_ALWAYS,
                 "((co->sparse_mode) == SPARSE_NEVER || (co->sparse_mode) == SPARSE_AUTO || "
                 "(co->sparse_mode) == SPARSE_ALWAYS)",
                 __LINE__);
    check_option((co->reflink_mode) == REFLINK_NEVER || (co->reflink_mode) == REFLINK_AUTO ||
                     (co->reflink_mode) == REFLINK_ALWAYS,
                 "((co->reflink_mode) == REFLINK_NEVER || (co->reflink_mode) == REFLINK_AUTO || "
                 "(co->reflink_mode) == REFLINK_ALWAYS)",
                 __LINE__);
    check_option(!(co->hard_link && co->symbolic_link), "!(co->hard_link && co->symbolic_link)",
                 __LINE__);
    check_option(!(co->reflink_mode == REFLINK_ALWAYS && co->sparse_mode != SPARSE_AUTO),
                 "! (co->reflink_mode == REFLINK_ALWAYS && co->sparse_mode != SPARSE_AUTO)",
                 __LINE__);
}
