// What the fuzz targets share that is not about one input format: a check
// that stops the run where a promise breaks (a trap, so that libFuzzer keeps
// the input that broke it), a temporary folder of the target's own, and the
// save, load, save again round trip of the file formats the application
// keeps (both saves must be the same bytes).
#pragma once

#include "orvo/core/core_file.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz_support
{
inline void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// A new folder /tmp/<name>-XXXXXX for the whole run; the system's /tmp
// clean-up takes it.
inline std::string temp_folder(const char* name)
{
    std::string pattern = std::string("/tmp/") + name + "-XXXXXX";
    check(mkdtemp(&pattern[0]) != nullptr);
    return pattern;
}

// The bytes of a file the target has just written; a missing one is a
// broken promise.
inline std::string read_all(const std::string& path)
{
    std::string text;
    FILE* file = std::fopen(path.c_str(), "rb");
    check(file != nullptr);
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
        text.append(buffer, n);
    std::fclose(file);
    return text;
}

// Loads the file from into a fresh record and saves it as to; the save must
// succeed.
typedef void (*load_and_save_t)(const std::string& from, const std::string& to);

// The input written to the file input (in folder), loaded and saved as
// first.json, which is loaded and saved as second.json: whatever the input
// held, the two saves are the same bytes.
inline void check_round_trip(const std::string& folder, const std::string& input, const uint8_t* data, size_t size,
                             load_and_save_t load_and_save)
{
    check(orvo::file_save(orvo::string_make(input.c_str()), orvo::memory_t{data, size}, false));
    const std::string first = folder + "/first.json";
    const std::string second = folder + "/second.json";
    load_and_save(input, first);
    const std::string first_bytes = read_all(first);
    load_and_save(first, second);
    check(first_bytes == read_all(second));
}
} // namespace fuzz_support
