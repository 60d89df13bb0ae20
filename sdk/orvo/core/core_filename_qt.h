// QString forms of the path setters.
// Kept apart from core_filename.h so that only Qt code pulls in Qt (library
// orvo_core_qt).
#pragma once

#include "orvo/core/core_filename.h"

class QString;

namespace orvo
{
// The text is converted to UTF-8 (up to its first zero) and set as a string_t.
bool filename_set(filename_t& filename, const QString& path);
bool dirname_set(dirname_t& dirname, const QString& path);
} // namespace orvo
