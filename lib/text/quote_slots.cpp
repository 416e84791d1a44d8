// Result slots and the four entry points every message uses.
#include "text/quote.h"

#include "core/alloc.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

namespace
{

struct quote_slot {
    size_t size;
    char *buffer;
};

// Slot 0 starts in static storage so the common case allocates nothing.
char slot0_buffer[256];
quote_slot slot0 = {sizeof slot0_buffer, slot0_buffer};

// Points at the static slot0 until a slot above 0 is first used, then at an allocated vector.
quote_slot *slots = &slot0;
int slot_count = 1;

// The text record: locale style, no flags, no extra characters.
const quote_settings text_settings = {locale_quoting_style, 0, {}, nullptr, nullptr};

// Makes slots 0..slot exist; new slots start empty.
void grow_slots(int slot)
{
    bool leaving_static = slots == &slot0;
    ptrdiff_t count = slot_count;
    static_assert(sizeof(quote_slot) == 16);
    // The static slot0 cannot be reallocated, so null goes in its place and its contents are
    // copied below. With one slot, asking for slot 3 requests 3 more.
    quote_slot *grown = static_cast<quote_slot *>(
        grow_array_or_die(leaving_static ? nullptr : slots, &count, slot - slot_count + 1, INT_MAX,
                          sizeof(quote_slot)));
    if (leaving_static)
        grown[0] = slot0;
    // A zero size and null buffer make a slot's first use measure the text, then allocate.
    memset(grown + slot_count, 0, (size_t)(count - slot_count) * sizeof(quote_slot));
    slots = grown;
    slot_count = (int)count;
}

size_t quote_into(quote_slot &slot, const char *text, const quote_settings *settings)
{
    return quote_into_buffer(slot.buffer, slot.size, text, settings->mode,
                             settings->option_bits | quote_drop_nul_bytes, settings->extra_chars,
                             settings->open_mark, settings->close_mark);
}

} // namespace

const char *quote_into_slot(int slot, const char *text, const quote_settings *settings)
{
    int saved_errno = errno;
    // The slot count, at least slot + 1, must fit in an int.
    if (slot < 0 || slot == INT_MAX)
        abort();
    if (slot >= slot_count)
        grow_slots(slot);

    // Taken only after growing, which may move the vector.
    quote_slot &target = slots[slot];
    size_t length = quote_into(target, text, settings);
    // The length leaves out the NUL, so equality is also too small: 256 bytes in the 256-byte
    // buffer lose the terminator, and the size becomes 257.
    if (length >= target.size) {
        target.size = length + 1;
        // Compares buffers, not vectors, because slot 0 keeps its static buffer after the vector
        // moves to allocated storage. The old contents need no copying, since the text is quoted
        // again.
        if (target.buffer != slot0_buffer)
            free(target.buffer);
        target.buffer = static_cast<char *>(alloc_or_die(target.size));
        quote_into(target, text, settings);
    }
    errno = saved_errno;
    return target.buffer;
}

int quote_slot_count(void)
{
    return slot_count;
}

const char *quote_file_name_n(int slot, const char *name)
{
    quote_settings settings = {};
    settings.mode = shell_escape_always_quoting_style;
    return quote_into_slot(slot, name, &settings);
}

const char *quote_file_name(const char *name)
{
    return quote_file_name_n(0, name);
}

const char *quote_text_n(int slot, const char *text)
{
    return quote_into_slot(slot, text, &text_settings);
}

const char *quote_text(const char *text)
{
    return quote_text_n(0, text);
}
