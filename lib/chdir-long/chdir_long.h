// Changing the working directory to a name of any length: a name the kernel
// refuses as too long is entered in pieces shorter than its limit.
//
// Library interface: neither program calls these; chdir_long is cwd_memo's
// way back, and only tests call open_directory_long
// (docs/kept-interfaces.md).
#pragma once

// The directory reached so far while a long name is walked: an open
// descriptor, or AT_FDCWD before the first piece.
struct cd_buf {
    int cd_fd;
};

// Closes the descriptor of `cdb`, if it holds one.
void cdb_free(cd_buf *cdb);

// chdir(dir), falling back, when the name is too long, to opening it piece
// by piece (each below 4096 bytes, cut at slashes) and entering the last
// piece. `dir` is modified during the walk and restored before returning.
// Returns 0, or -1 with errno; a component of 4096 bytes or more fails with
// ENAMETOOLONG. Leaves no descriptor open.
int chdir_long(char *dir);

// Opens the directory `dir`, a name of any length, for path-only use as a
// directory handle (close-on-exec, never a standard stream's descriptor):
// directly, or in pieces as chdir_long enters it when the kernel refuses
// the name as too long. `dir` is modified during the walk and restored.
// The descriptor, which the caller closes, or -1 with errno.
int open_directory_long(char *dir);
