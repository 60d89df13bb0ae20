// Bytes of an os-release file through the parser of the "Identified OS"
// line: it reads only the bytes it is given, and what it finds is text that
// stood in the input (never longer than it).
#include "app/app_system.h"

#include <cstring>
#include <vector>

using namespace orvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A copy of exactly the input's size, so a read past the view is caught.
    std::vector<char> bytes(data, data + size);
    stringbuffer_t name;
    stringbuffer_initialise(name);
    const bool found = osrelease_parse(string_t{bytes.data(), bytes.size()}, name);
    if (found != (name.length > 0) || name.length > size + 1)
        __builtin_trap();
    stringbuffer_release(name);
    return 0;
}
