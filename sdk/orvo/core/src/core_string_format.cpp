// printf-style formatting into a stringbuffer_t. Storage starts with at
// least 200 bytes (appending with 1000 more than the text) so that most
// messages need one allocation; a result longer than a line on the stack is
// formatted again, with a fresh copy of the argument list, into a block of
// its own size.
#include "orvo/core/core_string.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace orvo
{
bool stringbuffer_format(stringbuffer_t& buffer, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    bool ok = stringbuffer_formatv(buffer, format, args);
    va_end(args);
    return ok;
}

// Puts `length` bytes of formatted text at `offset` of the buffer, keeping
// the text before it. Storage too small grows to twice what is needed (at
// least first_size), so repeated appends copy the text a bounded number of
// times instead of once per call.
static bool stringbuffer_place_at(stringbuffer_t& buffer, u64 offset, u64 first_size, const char* text, u64 length)
{
    memorybuffer_t& storage = buffer.storage;
    u64 needed = offset + length;
    if (storage.buf && needed <= storage.capacity)
    {
        std::memcpy(storage.buf + offset, text, static_cast<size_t>(length));
        storage.data = storage.buf;
        stringbuffer_unlock(buffer, needed);
        return true;
    }
    u64 size = std::min(2 * needed + 2, MEMORYBUFFER_MAX_BYTES);
    if (storage.capacity == 0 && needed <= first_size)
        size = first_size; // the first storage: most texts fit in one pass from here on
    size = std::max(size, first_size);
    memorybuffer_t grown;
    memorybuffer_initialise(grown);
    u8* out = nullptr;
    if (!memorybuffer_lock(grown, size, out))
        return false;
    if (offset)
        std::memcpy(out, storage.buf, static_cast<size_t>(offset));
    std::memcpy(out + offset, text, static_cast<size_t>(length));
    memorybuffer_move(grown, storage);
    stringbuffer_unlock(buffer, needed);
    return true;
}

// Formats at `offset` of the buffer, keeping the text before it. The text may
// be an argument of its own format ("%s" of the buffer itself, or a view into
// it), so the result is never formatted into the buffer's storage, where it
// would write over bytes it still has to read: a short result is formatted
// on the stack, a longer one into a scratch block of its exact size, and
// then copied in.
static bool stringbuffer_format_at(stringbuffer_t& buffer, u64 offset, u64 first_size, const char* format,
                                   va_list args)
{
    memorybuffer_t& storage = buffer.storage;
    char line[256];
    va_list copy;
    va_copy(copy, args);
    int result = std::vsnprintf(line, sizeof(line), format, copy);
    va_end(copy);
    const char* text = line;
    memorybuffer_t scratch;
    memorybuffer_initialise(scratch);
    if (result >= 0 && static_cast<u64>(result) >= sizeof(line))
    {
        u8* out = nullptr;
        if (memorybuffer_lock(scratch, static_cast<u64>(result), out))
        {
            va_copy(copy, args);
            std::vsnprintf(reinterpret_cast<char*>(out), static_cast<size_t>(result) + 1, format, copy);
            va_end(copy);
            text = reinterpret_cast<const char*>(out);
        }
        else
            result = -1;
    }
    bool placed = result >= 0 && stringbuffer_place_at(buffer, offset, first_size, text, static_cast<u64>(result));
    memorybuffer_release(scratch);
    if (!placed && storage.buf)
        storage.buf[std::min(offset, storage.capacity)] = 0;
    return placed;
}

bool stringbuffer_formatv(stringbuffer_t& buffer, const char* format, va_list args)
{
    if (stringbuffer_format_at(buffer, 0, 200, format, args))
        return true;
    stringbuffer_clear(buffer); // a failure leaves the empty text
    return false;
}

bool stringbuffer_appendf(stringbuffer_t& buffer, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    bool ok = stringbuffer_appendv(buffer, format, args);
    va_end(args);
    return ok;
}

bool stringbuffer_appendv(stringbuffer_t& buffer, const char* format, va_list args)
{
    return stringbuffer_format_at(buffer, buffer.length, buffer.length + 1000, format, args);
}
} // namespace orvo
