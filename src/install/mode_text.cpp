#include "install/mode_text.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "core/alloc.h"

namespace
{

const mode_t all_mode_bits = 07777;
const mode_t set_id_bits = 06000;
const mode_t execute_bits = 0111;

// A number with this many digits names every bit, leading zeros included,
// so 00755 clears the set-id bits of a directory while 755 keeps them.
const ptrdiff_t digits_naming_all_bits = 5;

struct letter_bits {
    char letter;
    mode_t bits;
};

// Classes before an operator: the class's permissions with its special bit.
const letter_bits class_letters[] = {
    {'u', 04700},
    {'g', 02070},
    {'o', 01007},
    {'a', 07777},
};

// A class after an operator: that class's permissions are copied.
const letter_bits copy_letters[] = {
    {'u', 0700},
    {'g', 070},
    {'o', 07},
};

// Permission letters; X adds nothing itself, it makes the edit conditional.
const letter_bits permission_letters[] = {
    {'r', 0444}, {'w', 0222}, {'x', 0111}, {'X', 0}, {'s', 06000}, {'t', 01000},
};

// Read, write and execute for all three classes at once.
const mode_t permission_triples[] = {0444, 0222, 0111};

// The row of `table` for `letter`, or null (always null for the NUL).
template <size_t count>
const letter_bits *find_letter(const letter_bits (&table)[count], char letter)
{
    for (const letter_bits &row : table) {
        if (row.letter == letter) {
            return &row;
        }
    }
    return nullptr;
}

bool is_octal_digit(char c)
{
    return c >= '0' && c <= '7';
}

bool is_operator(char c)
{
    return c == '=' || c == '+' || c == '-';
}

// Reads the octal digits at *cursor into *value and moves past them; false
// as soon as the value exceeds 07777. *cursor must point at a digit.
bool read_octal(const char **cursor, mode_t *value)
{
    const char *p = *cursor;
    mode_t number = 0;
    do {
        number = number * 8 + static_cast<mode_t>(*p - '0');
        if (number > all_mode_bits) {
            return false;
        }
        p++;
    } while (is_octal_digit(*p));
    *cursor = p;
    *value = number;
    return true;
}

void fill_edit(mode_edit *edit, char op_char, enum edit_kind kind, mode_t who_bits,
               mode_t perm_bits, mode_t named_bits)
{
    edit->op_char = op_char;
    edit->edit_kind = kind;
    edit->who_bits = who_bits;
    edit->perm_bits = perm_bits;
    edit->named_bits = named_bits;
}

void end_edits(mode_edit *edit)
{
    fill_edit(edit, '\0', edit_end, /*who_bits=*/0, /*perm_bits=*/0, /*named_bits=*/0);
}

mode_edit *compile_numeric(const char *text)
{
    const char *end = text;
    mode_t value;
    if (!read_octal(&end, &value) || *end != '\0') {
        return nullptr;
    }
    mode_t named =
        end - text >= digits_naming_all_bits ? all_mode_bits : 01777 | (value & set_id_bits);
    mode_edit *edits = static_cast<mode_edit *>(alloc_array_or_die(2, sizeof(mode_edit)));
    fill_edit(&edits[0], '=', edit_plain, all_mode_bits, value, named);
    end_edits(&edits[1]);
    return edits;
}

// Compiles the action after the operator at *cursor into *edit, for a clause
// whose classes are `who`, and moves past it; false when it is invalid.
bool compile_action(const char **cursor, mode_t who, mode_edit *edit)
{
    const char *p = *cursor;
    char op_char = *p++;
    if (is_octal_digit(*p)) {
        mode_t value;
        if (who != 0 || !read_octal(&p, &value) || (*p != ',' && *p != '\0')) {
            return false;
        }
        fill_edit(edit, op_char, edit_plain, all_mode_bits, value, all_mode_bits);
        *cursor = p;
        return true;
    }
    enum edit_kind kind = edit_plain;
    mode_t perm = 0;
    if (const letter_bits *copied = find_letter(copy_letters, *p)) {
        kind = edit_copy_class;
        perm = copied->bits;
        p++;
    } else {
        while (const letter_bits *letter = find_letter(permission_letters, *p)) {
            perm |= letter->bits;
            if (letter->letter == 'X') {
                kind = edit_conditional_exec;
            }
            p++;
        }
    }
    fill_edit(edit, op_char, kind, who, perm, who != 0 ? who & perm : perm);
    *cursor = p;
    return true;
}

// Compiles the clauses of `text` into `edits`, which has room for one edit
// per operator character plus the end record; false when it is invalid.
bool compile_clauses(const char *text, mode_edit *edits)
{
    const char *p = text;
    mode_edit *edit = edits;
    for (;;) {
        mode_t who = 0;
        while (const letter_bits *letter = find_letter(class_letters, *p)) {
            who |= letter->bits;
            p++;
        }
        if (!is_operator(*p)) {
            return false;
        }
        do {
            if (!compile_action(&p, who, edit++)) {
                return false;
            }
        } while (is_operator(*p));
        if (*p == '\0') {
            end_edits(edit);
            return true;
        }
        if (*p != ',') {
            return false;
        }
        p++;
    }
}

mode_edit *compile_symbolic(const char *text)
{
    size_t operators = 0;
    for (const char *p = text; *p != '\0'; p++) {
        operators += is_operator(*p);
    }
    mode_edit *edits =
        static_cast<mode_edit *>(alloc_array_or_die(operators + 1, sizeof(mode_edit)));
    if (!compile_clauses(text, edits)) {
        free(edits);
        return nullptr;
    }
    return edits;
}

// The bits `edit` would set or clear in `mode` before the class limits.
mode_t edit_value(const mode_edit &edit, mode_t mode, bool is_directory)
{
    mode_t value = edit.perm_bits;
    if (edit.edit_kind == edit_copy_class) {
        value &= mode;
        for (mode_t triple : permission_triples) {
            if (value & triple) {
                value |= triple;
            }
        }
    } else if (edit.edit_kind == edit_conditional_exec) {
        if ((mode & execute_bits) != 0 || is_directory) {
            value |= execute_bits;
        }
    }
    return value;
}

} // namespace

mode_edit *compile_mode_text(const char *text)
{
    return is_octal_digit(*text) ? compile_numeric(text) : compile_symbolic(text);
}

mode_t apply_mode_edits(mode_t base, bool is_directory, mode_t creation_mask,
                        const mode_edit *edits, mode_t *changed_bits)
{
    mode_t mode = base & all_mode_bits;
    mode_t changed = 0;
    for (const mode_edit *edit = edits; edit->edit_kind != edit_end; edit++) {
        // A directory's set-id bits govern the files made in it: only a text
        // that names them changes them.
        mode_t left_alone = is_directory ? set_id_bits & ~edit->named_bits : 0;
        mode_t value = edit_value(*edit, mode, is_directory);
        value &= edit->who_bits != 0 ? edit->who_bits : ~creation_mask;
        value &= ~left_alone;
        if (edit->op_char == '+') {
            mode |= value;
            changed |= value;
        } else if (edit->op_char == '-') {
            mode &= ~value;
            changed |= value;
        } else {
            mode_t kept =
                ((edit->who_bits != 0 ? ~edit->who_bits : 0) | left_alone) & all_mode_bits;
            mode = (mode & kept) | value;
            changed |= all_mode_bits & ~kept;
        }
    }
    if (changed_bits != nullptr) {
        *changed_bits = changed;
    }
    return mode;
}
