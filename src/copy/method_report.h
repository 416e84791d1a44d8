// How one regular-file copy moved its data, and the line that tells it.
#pragma once

#include <stdint.h>

// Codes of the offload and clone fields.
enum : uint32_t {
    method_unknown = 0, // not tried
    method_no = 1,
    method_yes = 2,
    method_avoided = 5, // not tried because zeros were being looked for
    method_unsupported = 6,
};

// Codes of the holes field.
enum : uint32_t {
    holes_unknown = 0, // no data was moved by reading
    holes_none = 1,
    holes_zeros = 2,     // zero runs found in the data read
    holes_seek_hole = 3, // extents listed by the file system
    holes_seek_hole_zeros = 4,
};

struct method_report {
    uint32_t offload; // whether the in-kernel copy primitive moved the data
    uint32_t clone;   // whether the destination shares the source's storage
    uint32_t holes;   // how holes were found and reproduced
};

// The word printed for an offload or clone code, or for a holes code; a code
// outside its table gives "unknown".
const char *copy_method_word(uint32_t code);
const char *hole_method_word(uint32_t code);

// Prints "copy offload: W, reflink: W, sparse detection: W\n" on standard
// output with the words of the report's three codes.
void print_method_report(const method_report *report);
