// Options file bytes through load, save and load again: loading never
// crashes whatever the bytes, the first save always succeeds, and the second
// save writes exactly the bytes of the first (every value survives its own
// round trip: texts, paths, numbers, colours, log levels and presets).
#include "app/app_options.h"

#include "orvo/core/core_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace orvo;

namespace
{
void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

std::string folder;

std::string read_all(const std::string& path)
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

// Loads one file into a fresh record with its defaults and saves it to another.
std::string load_and_save(const std::string& from, const std::string& to)
{
    appoptions_t options;
    appoptions_initialise(options);
    dirname_t data;
    filename_t source, target;
    dirname_initialise(data);
    filename_initialise(source);
    filename_initialise(target);
    check(dirname_set(data, folder.c_str()));
    check(filename_set(source, from.c_str()));
    check(filename_set(target, to.c_str()));
    appoptions_reset(options, data);
    appoptions_load(options, source, data);
    check(appoptions_save(options, target));
    appoptions_release(options);
    dirname_release(data);
    filename_release(source);
    filename_release(target);
    return read_all(to);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char pattern[] = "/tmp/fuzz-app-options-XXXXXX";
    check(mkdtemp(pattern) != nullptr);
    folder = pattern;
    // The defaults' pictures folder comes from the home folder: one of our own.
    setenv("HOME", folder.c_str(), 1);
    setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    unsetenv("XDG_PICTURES_DIR");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input = folder + "/lumivane3_options.json";
    check(file_save(string_make(input.c_str()), memory_t{data, size}, false));
    const std::string first = load_and_save(input, folder + "/first.json");
    const std::string second = load_and_save(folder + "/first.json", folder + "/second.json");
    check(first == second);
    std::remove(input.c_str());
    std::remove((input + ".bad").c_str());
    return 0;
}
