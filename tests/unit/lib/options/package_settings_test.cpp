/*
 * Checks the two spellings of the author name, and compares the built-in licence and rights
 * notices with the LICENSE file of the source tree, which is found through SOURCE_DIR.
 */
#include "options/package_settings.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace
{

TEST(AuthorName, SpellingsDifferAndTheFirstIsAscii)
{
    EXPECT_STRNE(author_name.ascii, author_name.utf8);
    // The cast matters where plain char is signed: a byte such as 0xC3 would be negative there and
    // pass as less than 0x80.
    for (const char *p = author_name.ascii; *p; ++p)
        EXPECT_LT(static_cast<unsigned char>(*p), 0x80) << author_name.ascii;
}

// The notices of the version block and the LICENSE file name the same licence
// and the same rights holder.
TEST(LicenceNotice, MatchesTheLicenseFile)
{
    const char *source_dir = getenv("SOURCE_DIR");
    if (!source_dir)
        GTEST_SKIP() << "SOURCE_DIR is not set";
    std::string path = std::string(source_dir) + "/LICENSE";
    FILE *file = fopen(path.c_str(), "r");
    ASSERT_NE(file, nullptr) << path << ": " << strerror(errno);
    std::string license;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0)
        license.append(buffer, got);
    fclose(file);

    EXPECT_EQ(license.substr(0, license.find('\n')), "MIT License");
    EXPECT_EQ(std::string(licence_notice).find("License: MIT,"), 0u);
    std::string rights = rights_notice;
    const std::string rights_lead = "Copyright (C) ";
    ASSERT_EQ(rights.find(rights_lead), 0u);
    // Cuts off the lead and the notice's last character, leaving the bare holder to look for in
    // the file's own "(c)" line.
    std::string holder = rights.substr(rights_lead.size(), rights.size() - rights_lead.size() - 1);
    EXPECT_NE(license.find("Copyright (c) " + holder + "\n"), std::string::npos) << holder;
}

} // namespace
