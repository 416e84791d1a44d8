/*
 * Exercises how an install run makes directories, working inside a scratch directory with real
 * file system calls. SetUp fixes the program name, the umask and the copy options, so messages and
 * modes can be compared exactly. Tests that use relative names call enter_root first, run one
 * operation, and then read back the modes, the captured output and the working directory. The
 * working directory matters because some of these operations move it.
 */
#include "install/directory_forms.h"

#include "core/diagnostics.h"
#include "file_tree.h"
#include "install/install_run.h"

#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

struct DirectoryForms : ScratchDirectoryTest {
    install_run run = {};
    // An alias into run, so a test that changes options also changes what
    // install_directory_operand receives through &run.
    cp_options &options = run.copy;

    void SetUp() override
    {
        ScratchDirectoryTest::SetUp();
        record_display_name("install");
        // With no umask the modes found are the modes asked for; under 077, for example, a
        // directory asked for as 0755 would appear as 0700.
        umask(0);
        init_copy_options(&options);
    }

    // Gives 0 both for a missing name and for anything that is not a directory. lstat does not
    // follow a link in the last component, so a link to a directory also gives 0.
    mode_t mode_of(const char *name) const
    {
        struct stat status;
        if (lstat(path(name).c_str(), &status) != 0)
            return 0;
        return S_ISDIR(status.st_mode) ? status.st_mode & 07777 : 0;
    }

    std::string working_directory() const
    {
        // Given a null buffer, getcwd allocates one of the needed size, hence the free below. On
        // failure the result is an empty string.
        char *name = getcwd(nullptr, 0);
        std::string result = name ? name : "";
        free(name);
        return result;
    }
};

TEST_F(DirectoryForms, AnnounceLineNamesTheProgram)
{
    char *text = nullptr;
    size_t length = 0;
    FILE *stream = open_memstream(&text, &length);
    ASSERT_NE(stream, nullptr);
    announce_line(stream, "creating directory %s", "'a/b'");
    announce_line(stream, "%d and %s", 2, "more");
    // open_memstream sets text and length only on a flush or close, so text is read after this
    // line. The buffer outlives the stream and must be freed here.
    fclose(stream);
    EXPECT_STREQ(text, "install: creating directory 'a/b'\ninstall: 2 and more\n");
    free(text);
}

TEST_F(DirectoryForms, AncestorsAreMadeWith0755AndAnnouncedOnlyWhenAsked)
{
    enter_root();
    for (bool report : {false, true}) {
        SCOPED_TRACE(report);
        options.report_actions = report;
        // The directory of the first pass stays, so the second pass needs another name or it would
        // fail with EEXIST.
        const char *name = report ? "told" : "silent";
        testing::internal::CaptureStdout();
        EXPECT_EQ(create_missing_ancestor("full/name", name, &options), 0);
        fflush(stdout);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, report ? "install: creating directory 'full/name'\n" : "");
        EXPECT_EQ(mode_of(name), 0755u);
    }
}

TEST_F(DirectoryForms, AFailedAncestorIsNotAnnounced)
{
    enter_root();
    // 0700 is deliberately not the 0755 a new ancestor gets, so the last check shows that the
    // existing directory kept its mode.
    ASSERT_EQ(mkdir("there", 0700), 0);
    options.report_actions = true;
    testing::internal::CaptureStdout();
    errno = 0;
    EXPECT_EQ(create_missing_ancestor("there", "there", &options), -1);
    EXPECT_EQ(errno, EEXIST);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(mode_of("there"), 0700u);
}

TEST_F(DirectoryForms, LeadingDirectoriesStopAboveTheLastComponent)
{
    enter_root();
    std::string start = working_directory();
    options.report_actions = true;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(make_leading_directories("src", "a/b/c/dest", options, false));
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "install: creating directory 'a'\n"
                                                      "install: creating directory 'a/b'\n"
                                                      "install: creating directory 'a/b/c'\n");
    EXPECT_EQ(working_directory(), start);
    EXPECT_EQ(mode_of("a"), 0755u);
    EXPECT_EQ(mode_of("a/b/c"), 0755u);
    EXPECT_EQ(access(path("a/b/c/dest").c_str(), F_OK), -1);
}

TEST_F(DirectoryForms, LeadingDirectoriesOfAbsoluteNamesLeaveTheWorkingDirectory)
{
    enter_root();
    std::string dest = path("x/y/dest");
    EXPECT_TRUE(make_leading_directories("/src", dest.c_str(), options, false));
    // With both names absolute and a false last argument the call ends inside the parent it made;
    // with true, below, it ends where it began. getcwd reports resolved names, so root must
    // contain no symbolic link.
    EXPECT_EQ(working_directory(), root + "/x/y");
    EXPECT_EQ(mode_of("x/y"), 0755u);
    ASSERT_EQ(chdir(root.c_str()), 0);
    EXPECT_TRUE(make_leading_directories("/src", path("x/z/dest").c_str(), options, true));
    EXPECT_EQ(working_directory(), root);
}

TEST_F(DirectoryForms, ALeadingDirectoryBlockedByAFileFails)
{
    enter_root();
    ASSERT_TRUE(make_file("file"));
    std::string start = working_directory();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(make_leading_directories("src", "file/sub/dest", options, false));
    std::string err = testing::internal::GetCapturedStderr();
    // Drops everything up to the first colon and space, so the check does not depend on how the
    // program name is printed. The component named is 'file', where the walk stopped, not
    // 'file/sub'.
    EXPECT_EQ(err.substr(err.find(": ") + 2), "cannot create directory 'file': Not a directory\n");
    EXPECT_EQ(working_directory(), start);
}

TEST_F(DirectoryForms, DirectoryOperandsGetTheRunsModeAndIntermediatesGet0755)
{
    enter_root();
    run.settings.made_dir_mode = 0700;
    savewd wd;
    savewd_begin(&wd);
    // A writable array, because the operand is passed as a non-const pointer; the later check
    // requires it to read the same afterwards.
    char operand[] = "p/q";
    EXPECT_EQ(install_directory_operand(operand, &wd, &run), 0);
    EXPECT_EQ(savewd_restore(&wd, 0), 0);
    savewd_finish(&wd);
    EXPECT_STREQ(operand, "p/q");
    EXPECT_EQ(mode_of("p"), 0755u);
    EXPECT_EQ(mode_of("p/q"), 0700u);
}

TEST_F(DirectoryForms, AFailedDirectoryOperandGivesStatusOne)
{
    enter_root();
    ASSERT_TRUE(make_file("file"));
    savewd wd;
    savewd_begin(&wd);
    char operand[] = "file";
    testing::internal::CaptureStderr();
    EXPECT_EQ(install_directory_operand(operand, &wd, &run), 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("cannot create directory"), std::string::npos) << err;
    savewd_finish(&wd);
}

} // namespace
