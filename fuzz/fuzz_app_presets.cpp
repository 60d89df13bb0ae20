// Presets file bytes through load, save and load again: loading never
// crashes whatever the bytes, a save of what was loaded always succeeds and
// loading that save into a fresh registry gives a second save of exactly
// the same bytes (names and every value survive their own round trip).
#include "app/app_presets.h"
#include "fuzz_support.h"

#include "orvo/core/core_stringid.h"

#include <cstdio>
#include <string>

using namespace orvo;
using fuzz_support::check;

namespace
{
std::string folder;

// Loads one file into a fresh registry and saves it to another.
void load_and_save(const std::string& from, const std::string& to)
{
    presets_initialise();
    filename_t source, target;
    filename_initialise(source);
    filename_initialise(target);
    check(filename_set(source, from.c_str()));
    check(filename_set(target, to.c_str()));
    presets_load(source);
    check(presets_save(target));
    presets_release();
    filename_release(source);
    filename_release(target);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    folder = fuzz_support::temp_folder("fuzz-app-presets");
    stringid_library_initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input = folder + "/lumivane3_presets.json";
    // A file that is not presets is moved aside; start from a clean folder.
    std::remove((input + ".bad").c_str());
    fuzz_support::check_round_trip(folder, input, data, size, load_and_save);
    return 0;
}
