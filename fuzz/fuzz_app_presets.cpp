// Presets file bytes through load, save and load again: loading never
// crashes whatever the bytes, a save of what was loaded always succeeds and
// loading that save into a fresh registry gives a second save of exactly
// the same bytes (names and every value survive their own round trip).
#include "app/app_presets.h"

#include "orvo/core/core_file.h"
#include "orvo/core/core_stringid.h"

#include <cstdio>
#include <cstdlib>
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

std::string load_and_save(const std::string& from, const std::string& to)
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
    return read_all(to);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char pattern[] = "/tmp/fuzz-app-presets-XXXXXX";
    check(mkdtemp(pattern) != nullptr);
    folder = pattern;
    stringid_library_initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input = folder + "/lumivane3_presets.json";
    // A file that is not presets is moved aside; start from a clean folder.
    std::remove((input + ".bad").c_str());
    check(file_save(string_make(input.c_str()), memory_t{data, size}, false));
    const std::string first = load_and_save(input, folder + "/first.json");
    const std::string second = load_and_save(folder + "/first.json", folder + "/second.json");
    check(first == second);
    return 0;
}
