// Field merges shared by the local merges and the merges of messages from
// other nodes: each compares a record's field with its source, writes only a
// difference and records that something changed, so that a merge announces
// its record once and only when it really moved.
#pragma once

#include "orvo/core/core_string.h"

namespace orvo
{
namespace gridscan
{
template <typename T>
inline void merge(T& field, const T& value, bool& changed)
{
    if (field != value)
    {
        field = value;
        changed = true;
    }
}

// A text that cannot be stored keeps the old one; the change is still
// counted, so the record is told again and the next merge retries.
inline void merge_text(stringbuffer_t& field, const string_t& value, bool& changed)
{
    if (!string_equal(field, value))
    {
        stringbuffer_set(field, value);
        changed = true;
    }
}

// NaN never equals itself, so a NaN counts as a change every time.
inline void merge_float(float& field, float value, bool& changed)
{
    if (!(field == value))
    {
        field = value;
        changed = true;
    }
}

// A name from another computer against a name of ours, without regard to
// ASCII case. Names of another length are passed over without a call, and
// the usual exact spelling is tried before the case-blind comparison.
inline bool name_matches(const string_t& text, const string_t& name)
{
    return name.length == text.length && (string_equal(text, name) || string_equal_ignoring_ascii_case(text, name));
}

// The position of the name in a table, compared as name_matches does;
// -1 when none matches.
inline i32 find_name(const string_t* table, u32 count, const string_t& text)
{
    for (u32 i = 0; i < count; ++i)
        if (name_matches(text, table[i]))
            return static_cast<i32>(i);
    return -1;
}
} // namespace gridscan
} // namespace orvo
