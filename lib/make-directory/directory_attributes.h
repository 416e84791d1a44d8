// What a directory made or adopted is to end up with: its owner, group and
// mode, as one record, so that no two of them can change places at a call.
#pragma once

#include <sys/types.h>

// An owner or group of all ones leaves that half of the ownership alone.
// The mode is given in the bits of mode_bits only: the other bits of 07777
// keep the values the directory has.
struct directory_attributes {
    mode_t mode;      // permission and special bits, within 07777
    mode_t mode_bits; // the bits of `mode` that are enforced
    uid_t owner;
    gid_t group;
};
