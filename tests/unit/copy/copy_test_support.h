// Shared shapes of the copy engine's tests: source files with a given layout
// of data and holes, one call of the regular-file copy with what it printed
// on standard output and standard error, and the engine's steps called on
// descriptors and names given one by one. Whole files are made and read with
// file_tree.h.
#pragma once

#include "copy/copy_attributes.h"
#include "copy/copy_options.h"
#include "copy/copy_stream.h"
#include "copy/data_transfer.h"
#include "copy/destination.h"
#include "copy/file_pair.h"
#include "copy/regular_copy.h"
#include "core/progname.h"
#include "file_tree.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace copy_test
{

constexpr int64_t mib = int64_t{1} << 20;

// A run of bytes written to a file: data, or zeros when `zeros` is set.
// Everything not written is a hole.
struct extent {
    int64_t offset;
    int64_t length;
    bool zeros = false;
};

// A source file: its length and the places that hold data.
struct file_shape {
    const char *name;
    int64_t length;
    std::vector<extent> extents;
};

// The byte a shaped file holds at `offset` inside an extent: never zero, so
// that no data reads as a hole.
inline char data_byte(int64_t offset)
{
    return static_cast<char>(offset % 251 + 1);
}

// Creates `path` with the shape's data and holes; false when it cannot.
inline bool make_shaped_file(const std::string &path, const file_shape &shape)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = ftruncate(fd, shape.length) == 0;
    for (const extent &piece : shape.extents) {
        std::string bytes(piece.length, '\0');
        for (int64_t i = 0; i < piece.length; i++)
            bytes[i] = piece.zeros ? 0 : data_byte(piece.offset + i);
        ok = ok && pwrite(fd, bytes.data(), bytes.size(), piece.offset) == piece.length;
    }
    ok = fsync(fd) == 0 && ok;
    return close(fd) == 0 && ok;
}

// The status of `path` without following links; st_nlink 0 when it is gone.
inline struct stat status_of(const std::string &path)
{
    struct stat status = {};
    if (lstat(path.c_str(), &status) != 0)
        status.st_nlink = 0;
    return status;
}

// Where `path` holds data, as the file system lists it (SEEK_DATA and
// SEEK_HOLE); one extent of length -1 when the listing fails.
inline std::vector<extent> data_map(const std::string &path)
{
    std::vector<extent> map;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    off_t data = fd < 0 ? -1 : lseek(fd, 0, SEEK_DATA);
    while (data >= 0) {
        off_t hole = lseek(fd, data, SEEK_HOLE);
        if (hole < 0)
            break;
        map.push_back({data, hole - data});
        data = lseek(fd, hole, SEEK_DATA);
    }
    if (fd < 0 || errno != ENXIO)
        map = {{0, -1}};
    if (fd >= 0)
        close(fd);
    return map;
}

inline bool operator==(const extent &a, const extent &b)
{
    return a.offset == b.offset && a.length == b.length;
}

inline std::ostream &operator<<(std::ostream &out, const extent &piece)
{
    return out << "[" << piece.offset << ", +" << piece.length << ")";
}

// The prefix the diagnostics of this test program carry.
inline std::string diagnostic(const std::string &message)
{
    return std::string(getprogname()) + ": " + message + "\n";
}

// A diagnostic followed by the text of a system error.
inline std::string diagnostic(const std::string &message, int error)
{
    return diagnostic(message + ": " + strerror(error));
}

// What one call of the regular-file copy did.
struct copy_result {
    bool ok;
    bool created; // the file written is one the copy created
    struct stat source_status;
    std::string out;
    std::string err;
};

// The options install copies with, with --debug's report and -p's times
// when asked for.
inline cp_options install_options(bool report_copy_method, bool keep_source_times = false)
{
    cp_options options;
    init_copy_options(&options);
    options.report_copy_method = report_copy_method;
    options.report_actions = report_copy_method;
    options.keep_source_times = keep_source_times;
    return options;
}

// Copies `source` to the destination record `dest` with the source's status
// read now, as the caller of the copy does; `name_is_free` as for
// produce_regular_copy.
inline copy_result copy_into(const std::string &source, const destination &dest,
                             const cp_options &options, bool name_is_free = true)
{
    copy_result result = {false, false, {}, "", ""};
    opened_source opened = {.name = source.c_str(), .status = {}};
    if (stat(source.c_str(), &opened.status) != 0)
        opened.status.st_ino = 0;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    copy_production production =
        produce_regular_copy(&opened, &dest, &options, options.new_file_mode & 0777, name_is_free);
    result.source_status = opened.status;
    result.err = testing::internal::GetCapturedStderr();
    result.out = testing::internal::GetCapturedStdout();
    result.ok = production.ok;
    result.created = production.created;
    return result;
}

// Copies `source` to `relative` under `dest_dir` (the destination's full
// name is the two joined).
inline copy_result copy_file(const std::string &source, const std::string &dest_dir,
                             const std::string &relative, const cp_options &options,
                             bool name_is_free = true)
{
    int dir_fd = open(dest_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string dest_name = dest_dir + "/" + relative;
    const destination dest = destination_at(dest_name.c_str(), dir_fd, relative.c_str());
    copy_result result = copy_into(source, dest, options, name_is_free);
    close(dir_fd);
    return result;
}

// ---- The engine's steps on descriptors and names given one by one ----

// The pair of files these steps work on: only the descriptors and the
// names are set, the statuses left to the caller.
inline file_pair files_of(int source_fd, const char *source_name, int dest_fd,
                          const char *dest_name)
{
    file_pair files = {};
    files.source_fd = source_fd;
    files.source_name = source_name;
    files.dest_fd = dest_fd;
    files.dest.name = dest_name;
    return files;
}

// produce_regular_copy to `dest_relative` relative to the directory handle
// `dest_dir_fd`, whose full name for messages is `dest_name`.
inline copy_production produce_regular_copy(const char *source_name, const char *dest_name,
                                            int dest_dir_fd, const char *dest_relative,
                                            const cp_options *options, bool name_is_free,
                                            struct stat *source_status)
{
    const destination dest = destination_at(dest_name, dest_dir_fd, dest_relative);
    opened_source source = {.name = source_name, .status = *source_status};
    copy_production production = ::produce_regular_copy(
        &source, &dest, options, options->new_file_mode & 0777, name_is_free);
    *source_status = source.status;
    return production;
}

// copy_stream through *buffer of `buffer_size` bytes, allocated on first
// need when null; the caller frees it.
inline int64_t copy_stream(int source_fd, int dest_fd, char **buffer, size_t buffer_size,
                           const char *source_name, const char *dest_name, int64_t max_count,
                           int64_t *pending_hole, method_report *report)
{
    const file_pair files = files_of(source_fd, source_name, dest_fd, dest_name);
    transfer_buffer given = {.data = *buffer, .size = buffer_size};
    int64_t copied = ::copy_stream(&files, &given, max_count, pending_hole, report);
    *buffer = given.data;
    return copied;
}

// punch_gap on `dest_fd`, named `dest_name` in messages.
inline off_t punch_gap(int dest_fd, const char *dest_name, off_t length)
{
    const file_pair files = files_of(-1, "", dest_fd, dest_name);
    return ::punch_gap(&files, length);
}

// transfer_data with the statuses read before the call.
inline int64_t transfer_data(int source_fd, const struct stat *source_status,
                             const char *source_name, int dest_fd, const struct stat *dest_status,
                             const char *dest_name, const cp_options *options,
                             method_report *report)
{
    struct stat given_dest_status = *dest_status;
    file_pair files = files_of(source_fd, source_name, dest_fd, dest_name);
    files.source_status = source_status;
    files.dest_status = &given_dest_status;
    return ::transfer_data(&files, options, report);
}

// set_mode_or_report on `dest_fd`, named `dest_name` in messages.
inline int set_mode_or_report(const char *dest_name, int dest_fd, mode_t mode)
{
    const file_pair files = files_of(-1, "", dest_fd, dest_name);
    return ::set_mode_or_report(&files, mode);
}

// The line --debug prints for these three words.
inline std::string method_line(const char *offload, const char *clone, const char *holes)
{
    return std::string("copy offload: ") + offload + ", reflink: " + clone +
           ", sparse detection: " + holes + "\n";
}

// Quoted as the engine quotes a file name made of ordinary characters.
inline std::string quoted_name(const std::string &name)
{
    return "'" + name + "'";
}

} // namespace copy_test
