// QString bridges of the path records.
#include "orvo/core/core_filename_qt.h"
#include "orvo/core/core_string_qt.h"

#include <QString>

namespace orvo
{
// The QString is turned into a temporary buffer and passed to the string_t overload. On any
// failure the record is cleared rather than left half set, and the buffer is released either way.
bool filename_set(filename_t& filename, const QString& path)
{
    stringbuffer_t text;
    stringbuffer_initialise(text);
    bool ok = stringbuffer_set(text, path);
    ok = ok && filename_set(filename, static_cast<const string_t&>(text));
    if (!ok)
        filename_clear(filename);
    stringbuffer_release(text);
    return ok;
}

// Works the same way for a directory record, clearing it on failure.
bool dirname_set(dirname_t& dirname, const QString& path)
{
    stringbuffer_t text;
    stringbuffer_initialise(text);
    bool ok = stringbuffer_set(text, path);
    ok = ok && dirname_set(dirname, static_cast<const string_t&>(text));
    if (!ok)
        dirname_clear(dirname);
    stringbuffer_release(text);
    return ok;
}

} // namespace orvo
