#include "install/mode_text.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

namespace
{

// Octal for failure messages.
std::string octal(mode_t mode)
{
    char text[16];
    snprintf(text, sizeof text, "0%o", static_cast<unsigned>(mode));
    return text;
}

struct install_case {
    const char *text;
    mode_t file_mode;
    mode_t directory_mode;
    mode_t directory_changed;
};

// As install applies a -m text: base 0, empty creation mask.
const install_case install_cases[] = {
    {"755", 0755, 0755, 01777},
    {"00755", 0755, 0755, 07777},
    {"7777", 07777, 07777, 07777},
    {"0", 0, 0, 01777},
    {"u=rwx,go=rx", 0755, 0755, 01777},
    {"a+X", 0, 0111, 0111},
    {"a=rX", 0444, 0555, 01777},
    {"+t", 01000, 01000, 01000},
    {"g+s", 02000, 02000, 02000},
    {"u=rw,g=u", 0660, 0660, 0770},
    {"=", 0, 0, 01777},
    {"4755", 04755, 04755, 05777},
    {"04755", 04755, 04755, 07777},
    {"u=rw+x", 0700, 0700, 0700},
    {"+755", 0755, 0755, 0755},
    {"go-w", 0, 0, 022},
    {"o=", 0, 0, 01007},
};

// Invalid texts: none compiles.
const char *const invalid_texts[] = {
    "",           // nothing at all
    "u",          // classes without an operator
    "8",          // not an octal digit, not a class
    "10000",      // exceeds 07777 at the fifth digit
    "070000",     // the same after a leading zero
    "u=755",      // digits after named classes
    "=755x",      // digits must end the clause
    "+7=5",       // digits followed by another action
    "a=r,",       // empty last clause
    ",a=r",       // empty first clause
    "u=rwx,,g=r", // empty middle clause
    "rwx",        // no operator
    " 755",       // a leading blank
    "755 ",       // a trailing blank
    "0x1ff",      // only octal digits follow a leading digit
    "u=gw",       // a class copy takes exactly one letter
    "u=rw x",     // a blank between actions
    "a+q",        // not a permission letter
    "=8",         // not an octal digit after the operator
    "u=r;g=r",    // clauses are separated by commas only
};

mode_t apply(const mode_edit *edits, mode_t base, bool is_directory, mode_t mask = 0,
             mode_t *changed = nullptr)
{
    return apply_mode_edits(base, is_directory, mask, edits, changed);
}

TEST(ModeTextTest, InstallsFilesAndDirectoriesWithTheModeTextGives)
{
    for (const install_case &row : install_cases) {
        SCOPED_TRACE(row.text);
        mode_edit *edits = compile_mode_text(row.text);
        ASSERT_NE(edits, nullptr);
        mode_t directory_changed = 0;
        EXPECT_EQ(octal(apply(edits, 0, false)), octal(row.file_mode));
        EXPECT_EQ(octal(apply(edits, 0, true, 0, &directory_changed)), octal(row.directory_mode));
        EXPECT_EQ(octal(directory_changed), octal(row.directory_changed));
        free(edits);
    }
}

TEST(ModeTextTest, RefusesInvalidTexts)
{
    for (const char *text : invalid_texts) {
        SCOPED_TRACE(std::string("\"") + text + "\"");
        mode_edit *edits = compile_mode_text(text);
        EXPECT_EQ(edits, nullptr);
        free(edits);
    }
}

struct compiled_case {
    const char *text;
    mode_edit edits[3]; // the last one compared is the end record
};

// The records themselves, where the named bits decide what a directory keeps.
const compiled_case compiled_cases[] = {
    {"755", {{'=', edit_plain, 07777, 0755, 01777}, {'\0', edit_end, 0, 0, 0}}},
    {"2755", {{'=', edit_plain, 07777, 02755, 03777}, {'\0', edit_end, 0, 0, 0}}},
    {"00000", {{'=', edit_plain, 07777, 0, 07777}, {'\0', edit_end, 0, 0, 0}}},
    {"-022", {{'-', edit_plain, 07777, 022, 07777}, {'\0', edit_end, 0, 0, 0}}},
    {"ug+rs", {{'+', edit_plain, 06770, 06444, 06440}, {'\0', edit_end, 0, 0, 0}}},
    {"+s", {{'+', edit_plain, 0, 06000, 06000}, {'\0', edit_end, 0, 0, 0}}},
    {"a-X", {{'-', edit_conditional_exec, 07777, 0, 0}, {'\0', edit_end, 0, 0, 0}}},
    {"o=g", {{'=', edit_copy_class, 01007, 070, 0}, {'\0', edit_end, 0, 0, 0}}},
    {"uoga+", {{'+', edit_plain, 07777, 0, 0}, {'\0', edit_end, 0, 0, 0}}},
    {"u=r-w",
     {{'=', edit_plain, 04700, 0444, 0400},
      {'-', edit_plain, 04700, 0222, 0200},
      {'\0', edit_end, 0, 0, 0}}},
    {"g=x,+070",
     {{'=', edit_plain, 02070, 0111, 010},
      {'+', edit_plain, 07777, 070, 07777},
      {'\0', edit_end, 0, 0, 0}}},
};

TEST(ModeTextTest, CompilesEachActionIntoOneEdit)
{
    for (const compiled_case &row : compiled_cases) {
        SCOPED_TRACE(row.text);
        mode_edit *edits = compile_mode_text(row.text);
        ASSERT_NE(edits, nullptr);
        for (int i = 0; i < 3; i++) {
            SCOPED_TRACE(i);
            const mode_edit &want = row.edits[i];
            EXPECT_EQ(edits[i].edit_kind, want.edit_kind);
            if (want.edit_kind == edit_end) {
                break;
            }
            EXPECT_EQ(edits[i].op_char, want.op_char);
            EXPECT_EQ(octal(edits[i].who_bits), octal(want.who_bits));
            EXPECT_EQ(octal(edits[i].perm_bits), octal(want.perm_bits));
            EXPECT_EQ(octal(edits[i].named_bits), octal(want.named_bits));
        }
        free(edits);
    }
}

struct applied_case {
    const char *text;
    mode_t base;
    bool is_directory;
    mode_t mask;
    mode_t mode;
    mode_t changed;
};

// Other bases and masks: what the edits keep, copy and make conditional.
const applied_case applied_cases[] = {
    // A directory keeps set-id bits a number of four digits does not name.
    {"755", 06700, true, 0, 06755, 01777},
    {"755", 06700, false, 0, 0755, 07777},
    {"2755", 04700, true, 0, 06755, 03777},
    {"00755", 06700, true, 0, 0755, 07777},
    // Only a text naming a directory's set-id bit changes it.
    {"g-s", 02755, true, 0, 0755, 02000},
    {"u+s", 0755, true, 0, 04755, 04000},
    {"a-s", 06755, true, 0, 0755, 06000},
    {"u=rwx", 04644, true, 0, 04744, 0700},
    {"u=rwx", 04644, false, 0, 0744, 04700},
    // Execute for everyone only where someone has it, or on a directory.
    {"a+X", 0100, false, 0, 0111, 0111},
    {"a+X", 0644, false, 0, 0644, 0},
    {"go+X", 0600, true, 0, 0611, 011},
    {"u-x,a+X", 0744, false, 0, 0644, 0100},
    // A copy takes the class's bits from the mode as it is at that point.
    {"o=u", 0750, false, 0, 0757, 01007},
    {"g+o", 0601, false, 0, 0611, 010},
    {"u=g", 0070, false, 0, 0770, 04700},
    {"u=rw,g=u", 0777, false, 0, 0667, 06770},
    {"o-g", 0777, false, 0, 0770, 07},
    // Without classes the creation mask limits the change.
    {"+rwx", 0, false, 022, 0755, 0755},
    {"=rw", 0777, false, 077, 0600, 07777},
    {"-w", 0777, false, 022, 0577, 0200},
    {"a+rwx", 0, false, 077, 0777, 0777},
    // Numbers in a clause are not masked: they name every class.
    {"+022", 0, false, 022, 022, 022},
    {"-7", 0777, false, 0, 0770, 07},
    // The base is limited to the twelve mode bits.
    {"+x", 0100644, false, 0, 0755, 0111},
    {"u+", 0170777, false, 0, 0777, 0},
};

TEST(ModeTextTest, AppliesEditsToAnyBaseAndMask)
{
    for (const applied_case &row : applied_cases) {
        SCOPED_TRACE(std::string(row.text) + " on " + octal(row.base) +
                     (row.is_directory ? " directory" : " file") + " mask " + octal(row.mask));
        mode_edit *edits = compile_mode_text(row.text);
        ASSERT_NE(edits, nullptr);
        mode_t changed = 0;
        EXPECT_EQ(octal(apply(edits, row.base, row.is_directory, row.mask, &changed)),
                  octal(row.mode));
        EXPECT_EQ(octal(changed), octal(row.changed));
        free(edits);
    }
}

TEST(ModeTextTest, AcceptsEveryClassOperatorAndLetter)
{
    const char *const texts[] = {
        "=",  "u=",  "ugoa+rwxXst", "a=,u+r,g-w,o=x", "u+rw-x=s", "0007777", "07777", "00000000001",
        "+0", "u=u", "g=o",         "o+u-g=o",
    };
    for (const char *text : texts) {
        SCOPED_TRACE(text);
        mode_edit *edits = compile_mode_text(text);
        EXPECT_NE(edits, nullptr);
        free(edits);
    }
}

TEST(ModeTextTest, StoresNoChangedBitsWithoutAPlace)
{
    mode_edit *edits = compile_mode_text("u+x");
    ASSERT_NE(edits, nullptr);
    EXPECT_EQ(octal(apply_mode_edits(0644, false, 0, edits, nullptr)), octal(0744));
    free(edits);
}

TEST(ModeTextTest, AnEmptyListLeavesTheBaseAlone)
{
    const mode_edit none[] = {{'\0', edit_end, 0, 0, 0}};
    mode_t changed = 0777;
    EXPECT_EQ(octal(apply_mode_edits(04751, true, 022, none, &changed)), octal(04751));
    EXPECT_EQ(changed, 0u);
}

} // namespace
