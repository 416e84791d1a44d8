// Opening a directory by a name of any length without letting another user
// steer where it leads. The walk goes one component at a time, never lets
// the kernel follow a symbolic link, and follows each link itself under
// these rules, for a process whose effective user is U:
//
// - A link owned by root or by U is followed as the kernel would follow it.
//   A link owned by another user V is followed only when the directory it
//   leads to belongs to V as well: V's link may lead only into V's own
//   directories, never to a place that root or U keeps. So must every
//   directory that ".." then reaches from there, until a link of root's or
//   U's leads back to the root: V cannot climb out of their own tree.
// - In a sticky directory S that anyone but its owner may write (its group
//   or others may, or an access ACL grants it, which shows in the group
//   bits) they may make a directory first. When U is root, every existing directory the walk enters
//   there must belong to root or to S's owner; for any U, so must the last directory of a walk that
//   adopts it (walk_adopts_last).
// - Where the kernel refuses to follow a link in a sticky directory
//   (protected symbolic links), the walk fails with EACCES as an ordinary
//   open does.
//
// The starting directory is not judged, nor what ".." leads back to by the
// walk's own names: the walk comes from there.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

// A directory a walk stands in: a descriptor (path-only will do), or
// AT_FDCWD for the working directory, with its status once looked at.
struct walk_spot {
    int fd;
    bool status_known;
    struct stat status; // valid when status_known
    // Reached through a link of another user's, link_owner: the walk holds
    // what ".." leads to from here to the rule for that link. Copy both
    // from the spot a walk gave when starting the next one there.
    bool steered;
    uid_t link_owner;
};

enum walk_refusal_kind {
    not_refused,
    foreign_link,       // another user's link leading where that user owns nothing
    foreign_directory,  // another user's directory in a sticky directory
    above_foreign_link, // where ".." leads from another user's link, not theirs
};

// Why a walk stopped short, for the caller's diagnostic.
struct walk_refusal {
    walk_refusal_kind kind;
    // Allocated, or null when not refused: the link or directory as the
    // name spells it, or, inside a link's target, as the target spells it
    // after the name of the link's directory.
    char *name;
};

// Options of walk_trusted.
enum {
    walk_adopts_last = 1, // the last directory is judged as one being adopted
    // Only the rule for links: root does not judge the directories it
    // enters in sticky directories (a directory named to hold a file,
    // which is neither made nor adopted).
    walk_links_only = 2,
};

// The working directory as a spot whose status is not yet known.
walk_spot working_directory_spot();

// Resolves `name`, relative to `from` unless it is absolute, as a directory
// under the rules above. 0, with *to holding a new path-only, close-on-exec
// descriptor above the standard streams (the caller closes it) and the
// directory's status when the walk looked at it. -1 with errno on an
// ordinary failure, with the error an open of `name` as a directory gives
// (ENOENT, ENOTDIR, EACCES, ELOOP after 40 links, ENAMETOOLONG for a
// component of more than NAME_MAX bytes; a name of any length is walked).
// -1 with errno EPERM and *refusal filled in when a rule refused; otherwise
// refusal->kind is not_refused. Where the kernel has openat2, a name with
// no link on its way, from a spot not steered, that cannot be opened fails
// at once with the error of the ordinary open (a directory the rules refuse
// before that point is then not reported: nothing is reached either way),
// and one that opens costs a single system call unless root's walk must
// judge every directory.
int walk_trusted(const walk_spot *from, const char *name, int options, walk_spot *to,
                 walk_refusal *refusal);

// walk_trusted of `name` from the working directory without options: the
// descriptor, or -1 as there.
int open_trusted_directory(const char *name, walk_refusal *refusal);

// Spells the name of a refusal from further out: when it is relative, puts
// in front of it the first `length` bytes of `leading`, the name by which
// the caller knows the directory its walk started from.
void spell_refusal_from(walk_refusal *refusal, const char *leading, size_t length);

// Prints the diagnostic of a refused walk ("not following symbolic link %s
// owned by another user", "not using directory %s reached through a
// symbolic link owned by another user", or "not using directory %s owned by
// another user in a sticky directory") and releases the name.
void report_walk_refusal(walk_refusal *refusal);

// The same diagnostic as the report of a failure that ends the run
// (report_fatal).
[[noreturn]] void report_fatal_walk_refusal(walk_refusal *refusal);
