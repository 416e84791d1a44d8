// Mode texts of any bytes: a text is either refused or compiles into edits
// that, applied to every base mode of a file and of a directory, give a mode
// and changed bits within 07777, the same each time, and a mode that differs
// from the base only in changed bits.
//
// Input: the mode text (up to a NUL byte).
#include "install/mode_text.h"

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

namespace
{

// Longer texts are compiled but not applied to all bases, to keep each
// input fast.
const size_t longest_applied_text = 512;

void require(bool holds)
{
    if (!holds)
        __builtin_trap();
}

void check_edits(const mode_edit *edits)
{
    for (bool is_directory : {false, true}) {
        for (mode_t base = 0; base <= 07777; base++) {
            mode_t changed = 0;
            mode_t mode = apply_mode_edits(base, is_directory, 0, edits, &changed);
            require((mode & ~07777u) == 0 && (changed & ~07777u) == 0);
            require(((mode ^ base) & ~changed) == 0);
            mode_t again_changed = 0;
            require(apply_mode_edits(base, is_directory, 0, edits, &again_changed) == mode);
            require(again_changed == changed);
            require(apply_mode_edits(base, is_directory, 0, edits, nullptr) == mode);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // An exact-size copy: a read past the terminating NUL is a finding.
    char *text = static_cast<char *>(malloc(size + 1));
    if (text == nullptr)
        return 0;
    memcpy(text, data, size);
    text[size] = '\0';
    mode_edit *edits = compile_mode_text(text);
    if (edits != nullptr && strlen(text) <= longest_applied_text)
        check_edits(edits);
    free(edits);
    free(text);
    return 0;
}
