// Options file bytes through load, save and load again: loading never
// crashes whatever the bytes, the first save always succeeds, and the second
// save writes exactly the bytes of the first (every value survives its own
// round trip: texts, paths, numbers, colours, log levels and presets).
#include "app/app_options.h"
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace orvo;
using fuzz_support::check;

namespace
{
std::string folder;

// Loads one file into a fresh record with its defaults and saves it to another.
void load_and_save(const std::string& from, const std::string& to)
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
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    folder = fuzz_support::temp_folder("fuzz-app-options");
    // The defaults' pictures folder comes from the home folder: one of our
    // own, as is the temporary folder, where the private folder of the
    // defaults (the fallback's) is made.
    setenv("HOME", folder.c_str(), 1);
    setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    setenv("TMPDIR", folder.c_str(), 1);
    unsetenv("XDG_PICTURES_DIR");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input = folder + "/lumivane3_options.json";
    fuzz_support::check_round_trip(folder, input, data, size, load_and_save);
    std::remove(input.c_str());
    std::remove((input + ".bad").c_str());
    return 0;
}
