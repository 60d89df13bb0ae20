// Bytes of a user-dirs.dirs file through the reader of its pictures folder:
// it reads only the bytes it is given, and what it finds is one line's text
// that stood in the input (never longer than it, never a line break).
#include "orvo/core/core_userfolders.h"

#include <string>

using namespace orvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string entry;
    const bool found = userfolders_pictures_entry(text, entry);
    if (!found && !entry.empty())
        __builtin_trap();
    if (found && (text.find("XDG_PICTURES_DIR=") == std::string::npos || entry.size() > size ||
                  entry.find('\n') != std::string::npos))
        __builtin_trap();
    // The same text gives the same entry.
    std::string again;
    if (userfolders_pictures_entry(text, again) != found || again != entry)
        __builtin_trap();
    return 0;
}
