// The regular-file copy on real file systems: the machine's own /tmp, a
// small tmpfs and an XFS file system with reflink on a loop device.
#include "copy_test_support.h"
#include "file_tree.h"
#include "mounted_file_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <map>
#include <signal.h>
#include <sys/statfs.h>
#include <sys/wait.h>

using namespace copy_test;

namespace
{

// The file systems a source can live on, mounted once for the whole program.
enum file_system_kind { machine_tmp, small_tmpfs, xfs_reflink };

// Indexed by file_system_kind, so the order must follow the enumerators. The strings end up as
// suffixes of test names, which googletest limits to letters, digits and underscores.
const char *const kind_names[] = {"tmp", "tmpfs", "xfs"};

// Holds the file systems made so far, shared by file_system, which fills the map, and unmount_all,
// which empties it. The map is built on the first call.
std::map<file_system_kind, mounted_file_system> &mounts()
{
    static std::map<file_system_kind, mounted_file_system> all;
    return all;
}

// The mount of `kind`, made on first use; /tmp is never mounted.
const mounted_file_system &file_system(file_system_kind kind)
{
    // A std::map keeps references to its elements valid while others are inserted, so a reference
    // handed out here lasts until unmount_all clears the map.
    auto found = mounts().find(kind);
    if (found != mounts().end())
        return found->second;
    mounted_file_system fs;
    if (kind == machine_tmp)
        fs.mount_point = "/tmp";
    else if (kind == small_tmpfs)
        fs = mount_tmpfs(96 * mib);
    else
        fs = mount_xfs_with_reflink(xfs_smallest_image);
    // Whatever the attempt gave is stored, so a later call for the same kind returns that result
    // instead of mounting again.
    return mounts()[kind] = fs;
}

// Undoes every mount in the map and forgets it, so a later file_system call would start afresh.
// The entry for /tmp is only dropped, because nothing was mounted for it.
void unmount_all()
{
    for (auto &[kind, fs] : mounts()) {
        if (kind != machine_tmp)
            unmount_file_system(&fs);
    }
    mounts().clear();
}

// Whether the file system under `path` can share storage between files.
bool clones_files(const std::string &path)
{
    // A failing statfs gives false, and the tests then expect a plain copy.
    struct statfs info;
    return statfs(path.c_str(), &info) == 0 && info.f_type == XFS_SUPER_MAGIC;
}

// A fresh directory under `root`, or "".
std::string fresh_directory(const std::string &root)
{
    // mkdtemp writes the chosen name over the six X characters, so it needs a writable buffer, and
    // on success the pattern itself is the new path.
    std::string pattern = root + "/regular_copy.XXXXXX";
    return mkdtemp(pattern.data()) ? pattern : "";
}

// Does nothing for an empty path. TearDown runs even after SetUp has skipped the test, and then
// the directory names were never filled in. The path is put between single quotes for the shell,
// so it must not contain one itself.
void remove_tree(const std::string &path)
{
    if (!path.empty()) {
        EXPECT_EQ(system(("rm -rf '" + path + "'").c_str()), 0);
    }
}

// Each row gives a name, a length and the extents that are written, as offset and length, with a
// third value of true for an extent of zeros. What no extent covers is a hole: in "holes between
// extents" these are the second and fourth MiB, and the last extent ends at 4 MiB + 1 MiB + 777,
// exactly the length. The name also serves as a file name, so it must be unique and free of
// slashes.
const file_shape shapes[] = {
    {"empty", 0, {}},
    {"dense", 3 * mib + 1000, {{0, 3 * mib + 1000}}},
    {"dense with zeros written", 2 * mib, {{0, mib}, {mib, mib, true}}},
    {"one hole only", 4 * mib, {}},
    {"data then a trailing hole", 4 * mib, {{0, mib}}},
    {"a leading hole then data", 3 * mib, {{2 * mib, mib}}},
    {"holes between extents", 5 * mib + 777, {{0, mib}, {2 * mib, mib}, {4 * mib, mib + 777}}},
    {"a little data in a large hole", 64 * mib, {{mib, 64 * 1024}}},
};

// The report line for a shape copied without a clone.
std::string uncloned_line(const file_shape &shape)
{
    // Adding up the lengths gives the bytes written only because the extents of a shape do not
    // overlap.
    int64_t written = 0;
    for (const extent &piece : shape.extents)
        written += piece.length;
    // No holes means the sum reaches the length: "dense with zeros written" has 1 MiB + 1 MiB = 2
    // MiB. The empty shape also ends here, as 0 equals 0, so this test has to come before the one
    // for shapes without data.
    if (written == shape.length)
        return method_line("unsupported", "unsupported", "no");
    // Only shapes with a hole get here. "one hole only" has 0 bytes written out of 4 MiB, so its
    // first field stays "unknown"; "data then a trailing hole" has 1 MiB out of 4 MiB and gets
    // "unsupported".
    return method_line(written == 0 ? "unknown" : "unsupported", "unsupported", "SEEK_HOLE");
}

// Sources on one file system, copied within it and onto the machine's /tmp.
struct CopyOnFileSystem : testing::TestWithParam<file_system_kind> {
    // Lies on the file system under test and holds the sources as well as the copies made within
    // it.
    std::string source_dir;
    // Lies on /tmp whatever the parameter, so for machine_tmp both directories are on the same
    // file system.
    std::string other_dir;

    // Runs once after the last test of the suite, not after each parameter, so the tests for one
    // kind share its mount.
    static void TearDownTestSuite()
    {
        unmount_all();
    }

    void SetUp() override
    {
        const mounted_file_system &fs = file_system(GetParam());
        // Comes before any directory is made, so a skipped test leaves both names empty for
        // TearDown.
        SKIP_UNLESS_MOUNTED(fs);
        source_dir = fresh_directory(fs.mount_point);
        other_dir = fresh_directory("/tmp");
        ASSERT_FALSE(source_dir.empty());
        ASSERT_FALSE(other_dir.empty());
    }

    void TearDown() override
    {
        remove_tree(source_dir);
        remove_tree(other_dir);
    }
};

// Copies each shape twice, into its own directory and onto /tmp, and compares size, allocated
// blocks, data map and bytes. Comparing bytes alone would miss a hole filled with zeros, since
// both read the same.
TEST_P(CopyOnFileSystem, ReproducesLengthDataAndHolesOfEachShape)
{
    for (const file_shape &shape : shapes) {
        std::string source = source_dir + "/" + shape.name;
        ASSERT_TRUE(make_shaped_file(source, shape)) << shape.name;
        for (const std::string &dest_dir : {source_dir, other_dir}) {
            // A clone needs source and destination on one file system, so a copy into other_dir is
            // always expected to be an ordinary one, even from XFS.
            bool cloned = dest_dir == source_dir && clones_files(source_dir);
            SCOPED_TRACE(std::string(shape.name) + (cloned ? ", cloned" : ", copied") + " into " +
                         dest_dir);
            std::string relative = std::string(shape.name) + ".copy";
            std::string dest = dest_dir + "/" + relative;
            copy_result result = copy_file(source, dest_dir, relative, install_options(true));
            EXPECT_TRUE(result.ok);
            EXPECT_EQ(result.err, "");
            EXPECT_EQ(result.out,
                      cloned ? method_line("unknown", "yes", "unknown") : uncloned_line(shape));
            struct stat source_status = status_of(source);
            struct stat dest_status = status_of(dest);
            EXPECT_EQ(dest_status.st_size, shape.length);
            // Equal block counts show that holes were not filled in and that written zeros were
            // not turned into holes.
            EXPECT_EQ(dest_status.st_blocks, source_status.st_blocks);
            EXPECT_EQ(data_map(dest), data_map(source));
            // Comparing inside EXPECT_TRUE keeps a mismatch from printing both contents, which run
            // up to 64 MiB each.
            EXPECT_TRUE(read_file(dest) == read_file(source));
        }
    }
}

// Whether the first extent of `path` is shared with another file.
bool first_extent_shared(const std::string &path)
{
    // A fiemap ends in an array without a size of its own, so the buffer adds room for one extent
    // and is aligned for the header. Zeroing it makes the request start at offset 0 with no flags
    // set.
    alignas(fiemap) char request[sizeof(fiemap) + sizeof(fiemap_extent)] = {};
    fiemap *map = reinterpret_cast<fiemap *>(request);
    // The range covers the whole file, while the count of one makes the kernel return only the
    // first extent.
    map->fm_length = FIEMAP_MAX_OFFSET;
    map->fm_extent_count = 1;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // Each step depends on the one before: the extent is read only after the kernel says it filled
    // one in. A file that cannot be opened, a file system without FIEMAP such as tmpfs, and a file
    // without extents all give false.
    bool shared = fd >= 0 && ioctl(fd, FS_IOC_FIEMAP, map) == 0 && map->fm_mapped_extents == 1 &&
                  (map->fm_extents[0].fe_flags & FIEMAP_EXTENT_SHARED) != 0;
    if (fd >= 0)
        close(fd);
    return shared;
}

TEST_P(CopyOnFileSystem, SharesStorageWhereTheFileSystemClones)
{
    std::string source = source_dir + "/source";
    ASSERT_TRUE(make_shaped_file(source, {"dense", 8 * mib, {{0, 8 * mib}}}));
    copy_result result = copy_file(source, source_dir, "copy", install_options(false));
    ASSERT_TRUE(result.ok) << result.err;
    // Checks both directions: storage must be shared where clones are expected and must not be
    // shared elsewhere.
    EXPECT_EQ(first_extent_shared(source_dir + "/copy"), clones_files(source_dir));
    EXPECT_TRUE(read_file(source_dir + "/copy") == read_file(source));
}

INSTANTIATE_TEST_SUITE_P(FileSystems, CopyOnFileSystem,
                         testing::Values(machine_tmp, small_tmpfs, xfs_reflink),
                         [](const testing::TestParamInfo<file_system_kind> &info) {
                             // Turns the parameter into a readable suffix such as "tmpfs" in place
                             // of a bare index.
                             return std::string(kind_names[info.param]);
                         });

// Copies into a tmpfs of one MiB.
struct CopyOntoFullFileSystem : ScratchDirectoryTest {
    // Mounted anew for each test, so every test starts with the whole MiB free.
    mounted_file_system tiny;

    void SetUp() override
    {
        ScratchDirectoryTest::SetUp();
        tiny = mount_tmpfs(mib);
        SKIP_UNLESS_MOUNTED(tiny);
    }

    void TearDown() override
    {
        // Goes before the base class's TearDown, the reverse of SetUp. It also runs when SetUp
        // skipped the test because the mount failed.
        unmount_file_system(&tiny);
        ScratchDirectoryTest::TearDown();
    }
};

// Sends 4 MiB of data to a file system of 1 MiB, so a write must fail partway. The copy has to
// report ENOSPC against the destination's name and leave the partial file there.
TEST_F(CopyOntoFullFileSystem, ReportsTheWriteThatFindsNoSpaceAndKeepsWhatWasWritten)
{
    ASSERT_TRUE(make_shaped_file(path("big"), {"dense", 4 * mib, {{0, 4 * mib}}}));
    copy_result result = copy_file(path("big"), tiny.mount_point, "big", install_options(true));
    EXPECT_FALSE(result.ok);
    std::string dest = tiny.mount_point + "/big";
    EXPECT_EQ(result.err, diagnostic("error writing " + quoted_name(dest), ENOSPC));
    EXPECT_EQ(result.out, method_line("unsupported", "unsupported", "no"));
    struct stat status = status_of(dest);
    EXPECT_EQ(status.st_mode & S_IFMT, S_IFREG);
    // Only an upper bound is checked, since the exact point where space runs out is not fixed
    // here.
    EXPECT_LE(status.st_size, mib);
    // Cutting the source to the size reached proves that what was kept is a true beginning of it,
    // with no gap or stray bytes.
    EXPECT_TRUE(read_file(dest) == read_file(path("big")).substr(0, status.st_size));
}

TEST_F(CopyOntoFullFileSystem, FitsASparseFileLargerThanTheFileSystem)
{
    // Only 2 × 64 KiB = 128 KiB of the 32 MiB is data, so the copy fits in 1 MiB only if the holes
    // stay holes. The last extent ends just past 20 MiB, so the length must also be extended over
    // a trailing hole.
    file_shape shape = {"sparse", 32 * mib, {{0, 64 * 1024}, {20 * mib, 64 * 1024}}};
    ASSERT_TRUE(make_shaped_file(path("sparse"), shape));
    copy_result result =
        copy_file(path("sparse"), tiny.mount_point, "sparse", install_options(true));
    EXPECT_TRUE(result.ok) << result.err;
    EXPECT_EQ(result.out, method_line("unsupported", "unsupported", "SEEK_HOLE"));
    std::string dest = tiny.mount_point + "/sparse";
    EXPECT_EQ(status_of(dest).st_size, shape.length);
    EXPECT_EQ(data_map(dest), data_map(path("sparse")));
    EXPECT_TRUE(read_file(dest) == read_file(path("sparse")));
}

// Sources that are not regular files, and the checks around opening, on the
// machine's /tmp.
using CopyOfSpecialSources = ScratchDirectoryTest;

TEST_F(CopyOfSpecialSources, ReadsAFifoToTheEndOfWhatItsWriterSent)
{
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    // Larger than a pipe's usual capacity of 64 KiB, so the data cannot pass in one piece and the
    // copy has to keep reading until end of file. The odd 123 bytes leave a short last piece.
    std::string sent(mib + 123, '\0');
    for (size_t i = 0; i < sent.size(); i++)
        sent[i] = static_cast<char>(i * 13 % 256);
    // Empties the stdio buffers so that the child does not start with a copy of pending output.
    fflush(nullptr);
    pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        // Opening a FIFO for writing blocks until a reader opens it, so the writer has to be a
        // separate process while the parent runs the copy.
        int fd = open(path("fifo").c_str(), O_WRONLY);
        bool ok = fd >= 0 && write(fd, sent.data(), sent.size()) == ssize_t(sent.size());
        // _exit ends the child without running the test program's exit handlers. The status is 0
        // only if every byte was accepted and the close succeeded.
        _exit(ok && close(fd) == 0 ? 0 : 1);
    }
    copy_result result = copy_file(path("fifo"), root, "copy", install_options(true));
    int status = 0;
    // Waits only after the copy, because the writer cannot finish until its data has been drained.
    // A reader that stopped early would show up as a nonzero status.
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(result.ok) << result.err;
    EXPECT_EQ(result.out, method_line("unsupported", "unsupported", "no"));
    EXPECT_EQ(status_of(path("copy")).st_mode & S_IFMT, S_IFREG);
    EXPECT_TRUE(read_file(path("copy")) == sent);
}

// The device reports end of file at once, so the result is a regular file of 0 bytes rather than
// another device node, while source_status still describes the character device.
TEST_F(CopyOfSpecialSources, GivesAnEmptyFileForTheNullDevice)
{
    copy_result result = copy_file("/dev/null", root, "copy", install_options(true));
    EXPECT_TRUE(result.ok) << result.err;
    EXPECT_EQ(result.out, method_line("unsupported", "unsupported", "no"));
    struct stat status = status_of(path("copy"));
    EXPECT_EQ(status.st_mode & S_IFMT, S_IFREG);
    EXPECT_EQ(status.st_size, 0);
    EXPECT_TRUE(S_ISCHR(result.source_status.st_mode));
}

// Destinations the copy refuses to open, each with the line it prints.
struct destination_case {
    const char *name;
    const char *relative;
    // What the caller claims, not what is there: "a file made meanwhile" says true although the
    // file exists, and so expects EEXIST.
    bool name_is_free;
    const char *message; // the destination name is appended
    int error;           // 0: no system error text
    // The default of 0 lets rows whose directory opened normally leave it out.
    int dir_error = 0;   // what opening the destination's directory met
};

// Runs each row against the same set of entries and expects a refusal that prints one message,
// creates nothing and leaks no descriptor. Since the rows share these entries, one that changed
// something would also upset the checks after the loop.
TEST_F(CopyOfSpecialSources, RefusesDestinationsItCannotCreateSafely)
{
    ASSERT_TRUE(make_file(path("source"), "new data\n"));
    ASSERT_TRUE(make_file(path("existing"), "old data\n"));
    ASSERT_EQ(symlink("missing", path("dangling").c_str()), 0);
    ASSERT_EQ(symlink("existing", path("link").c_str()), 0);
    ASSERT_EQ(mkdir(path("directory").c_str(), 0755), 0);
    const destination_case cases[] = {
        {"a link to nothing", "dangling", true, "not writing through dangling symlink", 0},
        {"a link to a file", "link", true, "not writing through dangling symlink", 0},
        {"a file made meanwhile", "existing", true, "cannot create regular file", EEXIST},
        {"a name ending in a slash", "absent/", true, "cannot create regular file", ENOTDIR},
        {"a directory to overwrite", "directory", false, "cannot create regular file", EISDIR},
        {"a directory made meanwhile", "directory", true, "cannot create regular file", EEXIST},
        {"a missing parent", "nowhere/file", true, "cannot create regular file", ENOENT},
        {.name = "a link to a file, overwritten",
         .relative = "link",
         .name_is_free = false,
         .message = "cannot create regular file",
         .error = ELOOP},
        {.name = "a link to nothing, overwritten",
         .relative = "dangling",
         .name_is_free = false,
         .message = "cannot create regular file",
         .error = ELOOP},
        {.name = "a FIFO no process reads, overwritten",
         .relative = "fifo",
         .name_is_free = false,
         .message = "cannot create regular file",
         .error = ENXIO},
        {.name = "a free name in a directory that was missing when it was opened",
         .relative = "free",
         .name_is_free = true,
         .message = "cannot create regular file",
         .error = ENOENT,
         .dir_error = ENOENT},
        {.name = "a free name behind a file taken for its directory",
         .relative = "free",
         .name_is_free = true,
         .message = "cannot create regular file",
         .error = ENOTDIR,
         .dir_error = ENOTDIR},
        {.name = "an existing file in a directory that could not be opened",
         .relative = "existing",
         .name_is_free = false,
         .message = "cannot create regular file",
         .error = EACCES,
         .dir_error = EACCES},
    };
    // Has to exist before the loop for the row that overwrites it. No process opens it for
    // reading, and a non-blocking open for writing then fails with ENXIO instead of waiting.
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    for (const destination_case &row : cases) {
        SCOPED_TRACE(row.name);
        // New descriptors take the lowest free number, so a descriptor left open by the copy would
        // make the second reading differ from this one.
        int free_fd = lowest_free_fd();
        // The handle is good: only the recorded error keeps the copy out.
        const std::string name = path(row.relative);
        // The destination is given a pointer into name, so that string has to outlive the
        // copy_into call.
        const destination dest = {.name = name.c_str(),
                                  .dir_fd = root_fd,
                                  .relative = row.relative,
                                  .dir_error = row.dir_error};
        copy_result result =
            copy_into(path("source"), dest, install_options(true), row.name_is_free);
        EXPECT_FALSE(result.ok);
        std::string message = std::string(row.message) + " " + quoted_name(path(row.relative));
        EXPECT_EQ(result.err, row.error ? diagnostic(message, row.error) : diagnostic(message));
        // The source could be opened, so a report is printed even though the copy failed, with
        // every field still unknown because no data was moved.
        EXPECT_EQ(result.out, method_line("unknown", "unknown", "unknown"));
        EXPECT_FALSE(result.created);
        EXPECT_EQ(lowest_free_fd(), free_fd);
    }
    // A link count of 0 stands for a name that does not exist. "missing" is the target of the
    // dangling link, so this also shows that nothing was created through it.
    EXPECT_EQ(status_of(path("missing")).st_nlink, 0u);
    EXPECT_EQ(status_of(path("absent")).st_nlink, 0u);
    EXPECT_EQ(status_of(path("free")).st_nlink, 0u);
    // Several rows aim at this file, directly or through "link", so its old text shows that none
    // of them truncated it.
    EXPECT_EQ(read_file(path("existing")), "old data\n");
    EXPECT_TRUE(S_ISLNK(status_of(path("dangling")).st_mode));
    EXPECT_TRUE(S_ISLNK(status_of(path("link")).st_mode));
    EXPECT_TRUE(S_ISFIFO(status_of(path("fifo")).st_mode));
}

struct staged_case {
    const char *what;
    const char *under_the_name; // entry for build_entry, or null for a free name
    bool name_is_free;
};

// With a staging place set, the copy must appear as stage/made while whatever is under "dest"
// stays untouched. An occupied name is therefore no error, even when the caller says it is free.
TEST_F(CopyOfSpecialSources, MakesAStagedCopyInItsPlaceAndLeavesTheNameAlone)
{
    ASSERT_TRUE(make_file(path("source"), "new data\n"));
    const staged_case cases[] = {
        {.what = "a free name", .under_the_name = nullptr, .name_is_free = true},
        {.what = "a file under the name", .under_the_name = "dest=old data", .name_is_free = true},
        {.what = "a file under the name, which the caller means to replace",
         .under_the_name = "dest=old data",
         .name_is_free = false},
        {.what = "a link under the name", .under_the_name = "dest->source", .name_is_free = true},
    };
    // The names below are relative, including those given to rm -rf, so the working directory must
    // be the scratch root before the loop starts.
    enter_root();
    for (const staged_case &row : cases) {
        SCOPED_TRACE(row.what);
        ASSERT_EQ(system("rm -rf dest stage && mkdir stage"), 0);
        if (row.under_the_name) {
            ASSERT_TRUE(build_entry(row.under_the_name));
        }
        // Taken once the row's entry and the empty stage directory exist, so the staged file is
        // the only difference allowed later.
        std::vector<std::string> before = tree_of(root_fd);
        int stage_fd = open("stage", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(stage_fd, 0);
        const std::string name = path("dest");
        // The name is still that of the final destination; only dir_fd and relative lead into the
        // stage directory.
        const staging_place place = {
            .at = {.name = name.c_str(), .dir_fd = stage_fd, .relative = "made"}};
        const destination dest = {
            .name = name.c_str(), .dir_fd = root_fd, .relative = "dest", .staging = &place};
        copy_result result = copy_into("source", dest, install_options(false), row.name_is_free);
        close(stage_fd);
        EXPECT_TRUE(result.ok) << result.err;
        // The staged file is new, whatever the name held.
        EXPECT_TRUE(result.created);
        EXPECT_EQ(read_file("stage/made"), "new data\n");
        std::vector<std::string> after = tree_of(root_fd);
        // Removes just the line for a staged file with mode 600 and the new content. With any
        // other mode or content the line would stay and the comparison with the earlier tree would
        // fail.
        after.erase(std::remove(after.begin(), after.end(), "stage/made=600 new data\n"),
                    after.end());
        EXPECT_EQ(after, before);
    }
}

// Unlike a refused destination, which still gets a report of unknowns, a source that cannot be
// opened leaves standard output empty.
TEST_F(CopyOfSpecialSources, PrintsNoReportWhenTheSourceCannotBeOpened)
{
    copy_result result = copy_file(path("absent"), root, "copy", install_options(true));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.err,
              diagnostic("cannot open " + quoted_name(path("absent")) + " for reading", ENOENT));
    EXPECT_EQ(result.out, "");
    // Nothing was made under the name, so it is not this call's to replace.
    EXPECT_FALSE(result.created);
    EXPECT_EQ(status_of(path("copy")).st_nlink, 0u);
}

TEST_F(CopyOfSpecialSources, SkipsASourceReplacedAfterItWasExamined)
{
    ASSERT_TRUE(make_file(path("source"), "examined\n"));
    ASSERT_TRUE(make_file(path("replacement"), "replacement\n"));
    struct stat examined;
    ASSERT_EQ(stat(path("source").c_str(), &examined), 0);
    // The rename puts another file under the source's name, so examined now describes a file that
    // is no longer there.
    ASSERT_EQ(rename(path("replacement").c_str(), path("source").c_str()), 0);

    int dir_fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    cp_options options = install_options(true);
    std::string dest = path("copy");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // Called directly rather than through copy_file, because the test has to pass in a status
    // taken before the rename.
    copy_production production =
        produce_regular_copy(path("source").c_str(), dest.c_str(), dir_fd, "copy", &options,
                             /*name_is_free=*/true, &examined);
    // Both captures end before the first expectation, so a failure message from googletest is not
    // swallowed by them.
    std::string err = testing::internal::GetCapturedStderr();
    std::string out = testing::internal::GetCapturedStdout();
    close(dir_fd);
    EXPECT_FALSE(production.ok);
    EXPECT_EQ(err, diagnostic("skipping file " + quoted_name(path("source")) +
                              ", as it was replaced while being copied"));
    EXPECT_EQ(out, method_line("unknown", "unknown", "unknown"));
    EXPECT_EQ(status_of(dest).st_nlink, 0u);
    // Nothing was made under the name: a backup must not be put back over
    // whatever another process puts there.
    EXPECT_FALSE(production.created);
}

// Uses the overwriting mode on a name that exists and on one that does not. The first must keep
// its inode and lose its old tail, 26 bytes becoming 6; the second must simply be created, and
// created tells the two apart.
TEST_F(CopyOfSpecialSources, OverwritesAnExistingFileInPlaceOrCreatesOneThatVanished)
{
    ASSERT_TRUE(make_file(path("source"), "short\n"));
    ASSERT_TRUE(make_file(path("existing"), "a much longer old content\n"));
    ino_t inode = status_of(path("existing")).st_ino;
    copy_result result = copy_file(path("source"), root, "existing", install_options(false), false);
    EXPECT_TRUE(result.ok) << result.err;
    EXPECT_FALSE(result.created);
    EXPECT_EQ(read_file(path("existing")), "short\n");
    EXPECT_EQ(status_of(path("existing")).st_ino, inode);

    // Nothing is under this name although the caller expected a file, as if it had been removed
    // after the caller looked.
    result = copy_file(path("source"), root, "vanished", install_options(false), false);
    EXPECT_TRUE(result.ok) << result.err;
    EXPECT_TRUE(result.created);
    EXPECT_EQ(read_file(path("vanished")), "short\n");
}

TEST_F(CopyOfSpecialSources, HandsBackTheStatusOfTheOpenSource)
{
    ASSERT_TRUE(make_file(path("source"), "twelve bytes"));
    struct stat examined;
    ASSERT_EQ(stat(path("source").c_str(), &examined), 0);
    // Shortens the same file from 12 bytes to 5 after the status was taken. It is still the file
    // that was examined, so the copy must go ahead rather than skip it.
    ASSERT_EQ(truncate(path("source").c_str(), 5), 0);
    int dir_fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    cp_options options = install_options(false);
    copy_production production =
        produce_regular_copy(path("source").c_str(), path("copy").c_str(), dir_fd, "copy", &options,
                             /*name_is_free=*/true, &examined);
    close(dir_fd);
    EXPECT_TRUE(production.ok);
    // The status passed in is also an output: the 12 recorded before the call has been replaced by
    // the size of the source as it was opened.
    EXPECT_EQ(examined.st_size, 5);
    EXPECT_EQ(read_file(path("copy")), "twelv");
}

} // namespace
