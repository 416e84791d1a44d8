// Cloning a 512 MiB file against cloning a 1 MiB file, both by the engine on
// an XFS file system with reflink mounted on a loop device for this run: a
// clone moves no data, so the size should cost little. Checks once that the
// copy was a clone, then prints the median time ratio measured in this run.
// Needs root; without it, or without mkfs.xfs, it says why and measures
// nothing.
#include "copy_bench_support.h"
#include "mounted_file_system.h"

#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>

using namespace copy_bench;

namespace
{

constexpr int64_t large_length = 512 * mib;

std::string large_source;
std::string small_source;
std::string dest;

void clone_512_mib(benchmark::State &state)
{
    time_copies(state, dest, [] { return engine_copy(large_source, dest); });
}

void clone_1_mib(benchmark::State &state)
{
    time_copies(state, dest, [] { return engine_copy(small_source, dest); });
}

BENCHMARK(clone_512_mib)->Unit(benchmark::kMicrosecond)->Repetitions(9);
BENCHMARK(clone_1_mib)->Unit(benchmark::kMicrosecond)->Repetitions(9);

// Whether the first extent of `name` is shared with another file.
bool first_extent_shared(const std::string &name)
{
    alignas(fiemap) char request[sizeof(fiemap) + sizeof(fiemap_extent)] = {};
    fiemap *map = reinterpret_cast<fiemap *>(request);
    map->fm_length = FIEMAP_MAX_OFFSET;
    map->fm_extent_count = 1;
    int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    bool shared = fd >= 0 && ioctl(fd, FS_IOC_FIEMAP, map) == 0 && map->fm_mapped_extents == 1 &&
                  (map->fm_extents[0].fe_flags & FIEMAP_EXTENT_SHARED) != 0;
    if (fd >= 0)
        close(fd);
    return shared;
}

bool copy_is_a_clone()
{
    unlink(dest.c_str());
    bool shared = engine_copy(large_source, dest) && first_extent_shared(dest);
    unlink(dest.c_str());
    return shared;
}

} // namespace

int main(int argc, char **argv)
{
    mounted_file_system xfs = mount_xfs_with_reflink(2 * xfs_smallest_image + large_length);
    if (xfs.mount_point.empty()) {
        printf("clone benchmark skipped: %s\n", xfs.problem.c_str());
        return xfs.must_fail ? 1 : 0;
    }
    large_source = xfs.mount_point + "/large";
    small_source = xfs.mount_point + "/small";
    dest = xfs.mount_point + "/dest";
    const int64_t large_data[][2] = {{0, large_length}};
    const int64_t small_data[][2] = {{0, mib}};
    int status = 1;
    median_reporter reporter;
    if (!make_source(large_source, large_length, large_data, 1) ||
        !make_source(small_source, mib, small_data, 1))
        fprintf(stderr, "cannot make the sources on XFS\n");
    else if (!copy_is_a_clone())
        fprintf(stderr, "the copy on XFS does not share the source's storage\n");
    else if (run_benchmarks(argc, argv, &reporter))
        status = 0;
    unmount_file_system(&xfs);
    if (status == 0)
        reporter.print_ratio("clone of 512 MiB / clone of 1 MiB median time ratio (goal <= 2)",
                             "clone_512_mib", "clone_1_mib");
    return status;
}
