/*
 * Exercises functions that take file names apart and put them together, purely as text and without
 * touching a file. Tables pair each input with its expected result, with the stress on repeated,
 * leading and trailing slashes and on empty names. A final component is a pointer into the
 * caller's own string, while parent and joined names are allocated and have to be freed by the
 * caller.
 */
#include "fs/file_names.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <stdlib.h>
#include <string.h>

namespace
{

struct component_case {
    const char *name;
    const char *component;
    // Length of the component without its trailing slashes: "b//" has 1, "..//" has 2.
    size_t trimmed;
};

const component_case component_cases[] = {
    {"", "", 0},       {"///", "", 0},    {"/a", "a", 1},          {"a//b//", "b//", 1},
    {"a/b/", "b/", 1}, {"abc", "abc", 3}, {"//x/yz", "yz", 2},     {"a/b/c", "c", 1},
    {"/", "", 0},      {".", ".", 1},     {"dir/..//", "..//", 2},
};

TEST(FinalComponent, KeepsTrailingSlashesAndSkipsLeadingOnes)
{
    for (const component_case &row : component_cases) {
        const char *component = final_component(row.name);
        EXPECT_STREQ(component, row.component) << row.name;
        // The result must point into the name itself, terminator included: for "///" it is the
        // empty string at the very end.
        EXPECT_TRUE(component >= row.name && component <= row.name + strlen(row.name)) << row.name;
        EXPECT_EQ(trimmed_length(component), row.trimmed) << row.name;
    }
}

TEST(TrimmedLength, NeverBelowOneForNonEmptyText)
{
    // Trimming stops at the first character, so "///" still counts 1 and only empty text gives 0.
    EXPECT_EQ(trimmed_length("b//"), 1u);
    EXPECT_EQ(trimmed_length("/"), 1u);
    EXPECT_EQ(trimmed_length("///"), 1u);
    EXPECT_EQ(trimmed_length(""), 0u);
}

TEST(FinalComponent, WritableNamesGetAWritablePointer)
{
    // An array and not a literal, because the test writes through the returned pointer.
    char name[] = "dir/file";
    char *component = final_component(name);
    component[0] = '.';
    component[1] = '\0';
    EXPECT_STREQ(name, "dir/.");
}

struct parent_case {
    const char *name;
    const char *parent;
};

// For "a//b/" the last slash, then "b", then both slashes before it go, which leaves "a". A name
// without a directory part gives ".", and slashes alone give "/".
const parent_case parent_cases[] = {
    {"a/b", "a"},   {"a//b/", "a"},    {"/b", "/"},  {"//b", "/"}, {"b", "."},
    {"a/", "."},    {"/", "/"},        {"", "."},    {"///", "/"}, {"a/b/c", "a/b"},
    {"/a/b", "/a"}, {"a///b///", "a"}, {"./x", "."},
};

TEST(ParentName, DropsTheFinalComponentAndItsSlashes)
{
    for (const parent_case &row : parent_cases) {
        char *parent = parent_name(row.name);
        EXPECT_STREQ(parent, row.parent) << row.name;
        free(parent);
    }
}

struct join_case {
    const char *directory;
    const char *name;
    const char *joined;
};

// Slashes at the seam shrink to one, as in "a//" and "b". An empty directory with "/x" gives
// "./x", so that the result does not become an absolute name.
const join_case join_cases[] = {
    {"dir/", "x", "dir/x"},    {"/", "x", "/x"},    {"", "x", "x"},       {"", "/x", "./x"},
    {"dir", "/x", "dir/x"},    {"a//", "b", "a/b"}, {"///", "x", "///x"}, {"/", "/x", "/./x"},
    {"a/b", "c/d", "a/b/c/d"}, {"dir", "", "dir/"},
};

TEST(JoinNames, PutsExactlyOneSeparatorBetween)
{
    for (const join_case &row : join_cases) {
        char *name_start = nullptr;
        char *joined = join_names(row.directory, row.name, &name_start);
        EXPECT_STREQ(joined, row.joined) << row.directory << " + " << row.name;
        EXPECT_STREQ(name_start, row.name) << row.directory << " + " << row.name;
        // The start pointer covers the whole name with its own leading slash: "dir" and "/x" give
        // "dir/x", 5 characters less 2, so it points at offset 3.
        EXPECT_EQ(name_start, joined + strlen(row.joined) - strlen(row.name));
        free(joined);
    }
}

TEST(EndsWithSlash, OnlyANonEmptyNameEndingInASlash)
{
    const struct {
        const char *name;
        bool expected;
    } cases[] = {{"", false},  {"/", true},    {"a", false},
                 {"a/", true}, {"a/b", false}, {"a//", true}};
    for (const auto &row : cases)
        EXPECT_EQ(ends_with_slash(row.name), row.expected) << row.name;
}

TEST(JoinNames, OutPointerIsOptional)
{
    char *joined = join_names("a", "b", nullptr);
    EXPECT_STREQ(joined, "a/b");
    free(joined);
}

} // namespace
