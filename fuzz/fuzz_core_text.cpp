// Arbitrary bytes through the UTF-8 iterator, trimming, removal, mapping,
// tokenising and the conversions: none may read past the text or crash.
// Then the log's escaping, whose result must be well-formed UTF-8 without a
// control character (a line of the log stays one line), and the naming
// rule, which must refuse whatever holds one.
#include "orvo/core/core_log.h"
#include "orvo/core/core_name.h"
#include "orvo/core/core_string.h"
#include "orvo/core/core_stringarray.h"

#include <cstring>
#include <string>

using namespace orvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size); // terminated copy
    stringbuffer_t buffer;
    stringbuffer_initialise(buffer);
    stringbuffer_set(buffer, string_make(text.c_str(), std::strlen(text.c_str())));

    utf8iterator_t it;
    utf8iterator_initialise(it, buffer.str);
    u64 steps = 0;
    while (utf8iterator_next(it))
    {
        if (it.position + it.step > buffer.length)
            __builtin_trap();
        ++steps;
    }

    stringbuffer_t copy;
    stringbuffer_initialise(copy);
    stringbuffer_copy(copy, buffer);
    stringbuffer_trim(copy, is_whitespace);
    stringbuffer_remove(copy, is_dot);
    stringbuffer_transform(copy, invalid_to_underscore);
    if (copy.length > buffer.length || copy.str[copy.length] != 0)
        __builtin_trap();

    stringarray_t array;
    stringarray_initialise(array);
    stringarray_tokenise(array, buffer, " ,;");
    stringbuffer_t joined;
    stringbuffer_initialise(joined);
    stringarray_concatenate(array, joined, ',');

    std::string narrow;
    string_to_std(buffer, narrow);
    std::wstring wide;
    string_to_std(buffer, wide);
    stringbuffer_set(copy, narrow);
    stringbuffer_set(copy, wide);

    // The whole input, zero bytes included.
    const string_t raw = string_make(reinterpret_cast<const char*>(data), size);
    stringbuffer_t escaped;
    stringbuffer_initialise(escaped);
    if (log_escape_append(escaped, raw))
    {
        bool control = false;
        for (u64 at = 0; at < escaped.length;)
        {
            u64 skip = 1;
            if (utf8_sequence(reinterpret_cast<const u8*>(escaped.str) + at, escaped.length - at, skip) == 0)
                __builtin_trap(); // not UTF-8
            u32 codepoint = 0;
            at += utf8_decode_bounded(escaped.str, escaped.length, at, codepoint);
            control = control || is_control_character(codepoint);
        }
        if (control || escaped.length < size)
            __builtin_trap();
        // Unchanged exactly when the rule, for a name of its length, finds
        // no control and no byte that is not UTF-8.
        if (size > 0 && size <= NAME_MAX_BYTES && (name_check(raw) == NAMEFAULT_NONE) != (escaped.length == size))
            __builtin_trap();
    }

    stringbuffer_release(escaped);
    stringbuffer_release(joined);
    stringarray_release(array);
    stringbuffer_release(copy);
    stringbuffer_release(buffer);
    return 0;
}
