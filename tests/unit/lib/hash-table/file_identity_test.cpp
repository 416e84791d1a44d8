/*
 * Checks how file identities (name, inode, device) are hashed and compared, and how a table
 * remembers them. The first tests are plain arithmetic: the name hash uses the final component of
 * a name, and the inode is mixed into the reduced result. The tests built on linked_files use real
 * directory entries, since equality has to tell another spelling of one entry from a hard link to
 * the same inode. The table's allocators are defined here too and obey one flag, which the death
 * test sets once its table exists.
 */
#include "hash-table/file_identity.h"

#include "file_tree.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

// The table's memory comes from here, so that a test can make it run out.
namespace
{

// Set to true only inside the death test's child process, so the parent can go on using its tables
// afterwards.
bool table_memory_refused = false;

} // namespace

// Kept outside the unnamed namespace so that the table code can link to it. A refusal looks like a
// real one: null, with errno set to ENOMEM.
void *entry_table_alloc(size_t size)
{
    if (table_memory_refused) {
        errno = ENOMEM;
        return nullptr;
    }
    return malloc(size);
}

void *entry_table_alloc_zeroed(size_t count, size_t size)
{
    if (table_memory_refused) {
        errno = ENOMEM;
        return nullptr;
    }
    return calloc(count, size);
}

namespace
{

struct hash_case {
    const char *text;
    size_t bucket_count;
    size_t expected;
};

// 18446744073709551557 is the largest prime below 2^64: the whole value
// survives. The nine-byte text rotates its first byte past the top, and
// 0x80 catches bytes taken as signed.
const hash_case hash_cases[] = {
    {"", 79, 0},
    {"a", 1000, 97},
    {"ab", 1u << 20, 97 * 512 + 98},
    {"ab", 79, 71},
    {"\x80"
     "ABCDEFGH",
     18446744073709551557u, 10414684373614399080u},
    {"\x80"
     "ABCDEFGH",
     1000003, 10115},
};

TEST(NameHash, RotatesAndAddsEveryByte)
{
    // The sum is rotated left by 9 bits before a byte is added, so "ab" gives 97 * 512 + 98 =
    // 49762, and taking off 629 * 79 = 49691 leaves 71. In the nine-byte text the first byte is
    // rotated eight times, 72 bits in all, which carries it round a 64-bit sum.
    for (const hash_case &row : hash_cases)
        EXPECT_EQ(name_hash(row.text, row.bucket_count), row.expected) << row.text;
}

TEST(FileIdentityHash, MixesTheInodeIntoTheNameHash)
{
    char name[] = "ab";
    file_identity identity = {name, 1000, 7};
    // 71 ^ 1000 is 943, past the last of 79 buckets, so the mixed value has to be reduced a second
    // time: 943 % 79 = 74.
    EXPECT_EQ(file_identity_hash(&identity, 79), (71u ^ 1000u) % 79);
    identity.inode = 5;
    // 71 ^ 5 is 66, already below 79, so here the second reduction changes nothing.
    EXPECT_EQ(file_identity_hash(&identity, 79), 71u ^ 5u);
    identity.device = 8; // the device plays no part
    EXPECT_EQ(file_identity_hash(&identity, 79), 71u ^ 5u);
}

TEST(NameKey, IsTheSumBeforeReduction)
{
    EXPECT_EQ(name_key(""), 0u);
    EXPECT_EQ(name_key("dir/ab/"), 97u * 512 + 98);
    EXPECT_EQ(name_key("\x80"
                       "ABCDEFGH"),
              10414684373614399080u);
}

struct index_case {
    const char *name;
    uint64_t inode;
    size_t bucket_count;
    size_t expected;
};

// "ab" sums to 49762, which is 71 modulo 79 and 661 modulo 1259; the last
// row keeps the whole sum of the nine-byte text.
const index_case index_cases[] = {
    {"ab", 5, 79, 71 ^ 5},
    {"ab", 1000, 79, (71 ^ 1000) % 79},
    {"x/ab", 1000, 1259, (661 ^ 1000) % 1259},
    {"\x80"
     "ABCDEFGH",
     3, 18446744073709551557u, 10414684373614399080u ^ 3},
};

TEST(FileIdentityIndex, ReducesTheKeyThenMixesTheInode)
{
    for (const index_case &row : index_cases) {
        file_identity identity = {const_cast<char *>(row.name), row.inode, 7};
        // The key does not depend on the bucket count; only the index does. Going through the key
        // must land in the same bucket as the direct hash, or an entry stored one way would be
        // missed the other way. For "x/ab" that is 661 ^ 1000 = 381, below 1259.
        size_t key = file_identity_key(&identity);
        EXPECT_EQ(key, name_key(row.name)) << row.name;
        EXPECT_EQ(file_identity_index(key, &identity, row.bucket_count), row.expected) << row.name;
        EXPECT_EQ(file_identity_hash(&identity, row.bucket_count), row.expected) << row.name;
    }
}

TEST(NameHash, EverySpellingOfAnEntryHashesAlike)
{
    for (const char *spelling : {"ab", "dir/ab", "dir/./ab", "/dir//ab//", "ab/", "x/ab/"})
        EXPECT_EQ(name_hash(spelling, 79), 71u) << spelling;
    // Names made only of slashes have an empty final component.
    for (const char *root : {"/", "///"})
        EXPECT_EQ(name_hash(root, 79), 0u) << root;
}

// A scratch directory holding dir/a and its hard link dir/b; names are
// absolute, so they mean the same relative to any working directory.
struct linked_files : ScratchDirectoryTest {
    std::string a, a_through_dot, b;
    // One status serves both names, because hard links share inode and device.
    struct stat a_status = {};

    void SetUp() override
    {
        ScratchDirectoryTest::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it has to be
        // checked before the paths are used.
        ASSERT_FALSE(HasFatalFailure());
        a = path("dir/a");
        a_through_dot = path("dir/./a");
        b = path("dir/b");
        ASSERT_EQ(mkdir(path("dir").c_str(), 0700), 0) << strerror(errno);
        ASSERT_TRUE(make_file(a)) << strerror(errno);
        ASSERT_EQ(link(a.c_str(), b.c_str()), 0) << strerror(errno);
        ASSERT_EQ(stat(a.c_str(), &a_status), 0) << strerror(errno);
    }

    // The result borrows the characters of `name`, so the string must outlive it and stay
    // unchanged; a temporary would leave a dangling pointer. Inode and device are those of dir/a
    // whatever the name is.
    file_identity identity(const std::string &name)
    {
        return {const_cast<char *>(name.c_str()), a_status.st_ino, a_status.st_dev};
    }
};

TEST_F(linked_files, SameEntryThroughAnotherNameIsEqual)
{
    file_identity first = identity(a), second = identity(a_through_dot);
    EXPECT_TRUE(file_identity_same(&first, &second));
    EXPECT_TRUE(file_identity_same(&second, &first));
}

TEST_F(linked_files, RelativeNamesStartAtTheWorkingDirectory)
{
    int saved = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(saved, 0) << strerror(errno);
    ASSERT_EQ(chdir(root.c_str()), 0) << strerror(errno);
    std::string relative = "dir/a", other = "./dir//a";
    file_identity first = identity(relative), second = identity(a), third = identity(other);
    // The relative names mean something only while the scratch directory is current, so both
    // answers are taken here and checked after the old directory is back.
    bool same_as_absolute = file_identity_same(&first, &second);
    bool same_as_other = file_identity_same(&first, &third);
    EXPECT_EQ(fchdir(saved), 0) << strerror(errno);
    close(saved);
    EXPECT_TRUE(same_as_absolute);
    EXPECT_TRUE(same_as_other);
}

TEST_F(linked_files, HardLinksAreNotEqual)
{
    file_identity first = identity(a), second = identity(b);
    EXPECT_FALSE(file_identity_same(&first, &second));
}

TEST_F(linked_files, OtherInodeOrDeviceIsNotEqual)
{
    file_identity first = identity(a), other_inode = identity(a), other_device = identity(a);
    // The name is still that of dir/a, so a differing number alone must be enough to make the
    // identities unequal.
    other_inode.inode++;
    other_device.device++;
    EXPECT_FALSE(file_identity_same(&first, &other_inode));
    EXPECT_FALSE(file_identity_same(&first, &other_device));
}

// A table with the hash, equality and release callbacks but no key callback passed, unlike the one
// from file_identity_table_create.
entry_table *identity_table(size_t size_hint)
{
    return entry_table_create(size_hint, file_identity_hash, file_identity_same,
                              file_identity_release);
}

TEST_F(linked_files, RememberedFileIsKnownByItsEntryOnly)
{
    entry_table *table = identity_table(61);
    ASSERT_NE(table, nullptr);
    EXPECT_FALSE(file_identity_known(table, a.c_str(), &a_status));
    std::string name = a;
    remember_file_identity(table, name.c_str(), &a_status);
    name[name.size() - 1] = 'x'; // the table keeps its own copy
    EXPECT_TRUE(file_identity_known(table, a.c_str(), &a_status));
    EXPECT_TRUE(file_identity_known(table, a_through_dot.c_str(), &a_status));
    EXPECT_FALSE(file_identity_known(table, b.c_str(), &a_status));
    // The caller's status counts as well as the name: the same path with another inode is taken
    // for a file not yet seen.
    struct stat moved = a_status;
    moved.st_ino++;
    EXPECT_FALSE(file_identity_known(table, a.c_str(), &moved));
    entry_table_free(table);
}

TEST_F(linked_files, RememberingTwiceKeepsOneEntry)
{
    entry_table *table = identity_table(61);
    ASSERT_NE(table, nullptr);
    remember_file_identity(table, a.c_str(), &a_status);
    remember_file_identity(table, a.c_str(), &a_status);
    remember_file_identity(table, a_through_dot.c_str(), &a_status);
    EXPECT_EQ(table->entry_count, 1u);
    // dir/b has the same inode and device as dir/a, so only its name makes it a second entry.
    remember_file_identity(table, b.c_str(), &a_status);
    EXPECT_EQ(table->entry_count, 2u);
    entry_table_free(table);
}

TEST_F(linked_files, KeyedTableKnowsEveryNameOfTheEntry)
{
    entry_table *table = file_identity_table_create(61);
    ASSERT_NE(table, nullptr);
    // The bucket count is not the hint itself: 61 becomes 79.
    EXPECT_EQ(table->bucket_count, 79u);
    EXPECT_NE(table->key, nullptr);
    remember_file_identity(table, a.c_str(), &a_status);
    remember_file_identity(table, a_through_dot.c_str(), &a_status);
    EXPECT_EQ(table->entry_count, 1u);
    EXPECT_TRUE(file_identity_known(table, a.c_str(), &a_status));
    EXPECT_TRUE(file_identity_known(table, a_through_dot.c_str(), &a_status));
    EXPECT_FALSE(file_identity_known(table, b.c_str(), &a_status));
    remember_file_identity(table, b.c_str(), &a_status);
    EXPECT_TRUE(file_identity_known(table, b.c_str(), &a_status));
    EXPECT_EQ(table->entry_count, 2u);
    entry_table_free(table);
}

TEST(FileIdentityWithoutTable, NothingIsRememberedOrKnown)
{
    struct stat status = {};
    remember_file_identity(nullptr, "x", &status);
    EXPECT_FALSE(file_identity_known(nullptr, "x", &status));
}

TEST(FileIdentityDeathTest, TableOutOfMemoryEndsTheProgram)
{
    // Created before memory is refused, so that the failure falls on an insertion and not on the
    // table itself.
    entry_table *table = identity_table(7);
    ASSERT_NE(table, nullptr);
    // Distinct inodes, so that no equality check looks at the file system;
    // twelve entries in eleven buckets must need a node.
    EXPECT_EXIT(
        {
            table_memory_refused = true;
            struct stat status = {};
            for (status.st_ino = 1; status.st_ino <= 12; status.st_ino++)
                remember_file_identity(table, "name", &status);
        },
        testing::ExitedWithCode(1), ": memory exhausted\n$");
    entry_table_free(table);
}

} // namespace
