// Permission modes written as an octal number (such as 644 or 04755) or in
// chmod's symbolic notation (such as u=rwx,go=rx, a+X or g+s): a text is
// compiled once into a list of mode edits, which can then be applied to any
// base mode. Mode bits are the twelve bits 07777.
#pragma once

#include <sys/types.h>

// What an edit computes its value from.
enum edit_kind : unsigned char {
    edit_end = 0,              // ends the list
    edit_plain = 1,            // perm_bits as they are
    edit_conditional_exec = 2, // perm_bits, plus all execute bits when the
                               // mode has one or the target is a directory
    edit_copy_class = 3,       // the permissions one class already has
};

// One change of a mode, such as the "g+w" of "u=rw,g+w".
struct mode_edit {
    char op_char;             // '=', '+' or '-'
    enum edit_kind edit_kind; // how the value is found
    mode_t who_bits;          // bits of the classes named before the operator, 0 for none
    mode_t perm_bits;         // bits of the change; for edit_copy_class the class to copy
    mode_t named_bits;        // bits the text names explicitly
};

// Compiles a mode text. A text starting with a digit 0 to 7 is an octal
// number of at most 07777 with nothing but octal digits after it; any other
// text is a comma-separated list of symbolic clauses. Returns an array of
// edits ended by an edit_end record, allocated in one block with
// alloc_or_die (the caller releases it with free or release_memory), or
// null when the text is invalid; nothing is printed. "755", "u=rw,go=r",
// "a+X" and "+t" compile; "", "u", "8", "10000", "u=755", "a=r," and
// "u=gw" do not.
mode_edit *compile_mode_text(const char *text);

// Applies `edits` in order to `base` (limited to 07777) for a directory
// (`is_directory`) or another file, with `creation_mask` limiting the edits
// that name no class. On a directory the set-user-id and set-group-id bits
// that an edit does not name are left as they are. When `changed_bits` is
// not null it receives the bits the edits touched: the value of each '+' and
// '-', and every bit an '=' did not keep. Returns the resulting mode, within
// 07777; cannot fail.
mode_t apply_mode_edits(mode_t base, bool is_directory, mode_t creation_mask,
                        const mode_edit *edits, mode_t *changed_bits);
