// Photo naming over hostile expressions and token texts (camera names,
// serials, barcodes, script texts, the camera's file name and extension): the
// input is split at zero bytes into the expression and the eight texts. The
// expression's own '/' make sub folders, so a name is components joined by
// '/', each of which stays inside its folder: none empty (no leading '/', no
// "//"), none "." or "..", none with a '\\' or a leading "..", and the joined
// path normalises to a file below the folder. When the expression holds no
// '/' and no '%' (a strftime format may make one), the texts' '/' never make
// a sub folder: the name is one component. Each component keeps within the
// file system's limits, cut at a character boundary (a sub folder to 255
// bytes, the file to 248), and the whole name within a path's. The first
// text is also a validation expression, whose compile and matches must
// each end within a second.
#include "orvo/camera/camera_naming.h"
#include "orvo/core/core_log.h"

#include <boost/filesystem/path.hpp>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

using namespace orvo;

namespace
{
// Far below CI's -timeout=10, far above the engine's bound (a few
// milliseconds, tens under the sanitizers).
const double BOUND_SECONDS = 1.0;

double thread_seconds()
{
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Runs the step; past the bound, says which step and which expression, and
// aborts, so that libFuzzer keeps the input. The bound is on this thread's
// processor time: a machine busy with other work does not trip it.
// Every character of the name whole: a cut never splits one (the naming
// turns a byte of no character into '_').
bool whole_utf8(const std::string& text)
{
    for (size_t at = 0; at < text.size();)
    {
        u64 skip = 0;
        const u64 n = utf8_sequence(reinterpret_cast<const u8*>(text.data()) + at, text.size() - at, skip);
        if (n == 0)
            return false;
        at += n;
    }
    return true;
}

template <typename Step>
void within_bound(const char* step, const std::string& expression, Step run)
{
    const double start = thread_seconds();
    run();
    const double seconds = thread_seconds() - start;
    if (seconds > BOUND_SECONDS)
    {
        std::fprintf(stderr, "fuzz_camera_naming: the validation's %s took %.2f s (bound %.1f s) for the expression "
                             "of %zu bytes: %s\n",
                     step, seconds, BOUND_SECONDS, expression.size(), expression.c_str());
        std::abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool quiet = [] {
        log_open();
        log_enable(LOGLEVEL_INFO | LOGLEVEL_WARNING | LOGLEVEL_ERROR, LOGMODULE_GENERAL, false);
        // Refused validation texts are logged at Warning, once an input.
        log_enable(LOGLEVEL_WARNING, LOGMODULE_CAMERA, false);
        return true;
    }();
    (void)quiet;

    std::vector<std::string> parts(9);
    size_t part = 0;
    for (size_t i = 0; i < size && part < parts.size(); ++i)
    {
        if (data[i] == 0)
            ++part;
        else
            parts[part] += static_cast<char>(data[i]);
    }
    auto view = [](const std::string& s) { return string_make(s.c_str(), s.size()); };
    // The numbers come from the first bytes so that they vary too.
    i32 numbers[3] = {0, 1, 1};
    std::memcpy(numbers, data, size < sizeof(numbers) ? size : sizeof(numbers));

    stringbuffer_t name;
    stringbuffer_initialise(name);
    photo_compute_filename(name, view(parts[0]), view(parts[1]), view(parts[2]), view(parts[3]), view(parts[4]),
                           view(parts[5]), view(parts[6]), view(parts[7]), view(parts[8]), numbers[0], numbers[1],
                           numbers[2]);
    const std::string text(name.str, name.length);
    stringbuffer_release(name);

    if (text.find('\\') != std::string::npos || text.find('\0') != std::string::npos)
        __builtin_trap();
    const bool may_make_folders =
        parts[0].find('/') != std::string::npos || parts[0].find('%') != std::string::npos;
    if (!may_make_folders && text.find('/') != std::string::npos)
        __builtin_trap();
    if (!text.empty())
    {
        for (size_t at = 0;;)
        {
            const size_t end = text.find('/', at);
            const std::string component = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
            if (component.empty() || component == "." || component.compare(0, 2, "..") == 0)
                __builtin_trap();
            const bool file = end == std::string::npos;
            if (component.size() > (file ? PHOTO_NAME_MAX_FILE_BYTES : MTP_PHOTO_MAX_NAME_BYTES))
                __builtin_trap();
            if (end == std::string::npos)
                break;
            at = end + 1;
        }
        if (text.size() >= PATH_MAX || !whole_utf8(text))
            __builtin_trap();
        const boost::filesystem::path folder("/photos/shoot");
        const boost::filesystem::path joined = (folder / text).lexically_normal();
        const std::string inside = joined.string();
        if (inside.compare(0, folder.string().size() + 1, folder.string() + "/") != 0 ||
            inside.size() <= folder.string().size() + 1)
            __builtin_trap();
    }

    // The first text is also a validation expression, compiled and matched
    // against the name and against the camera's name as it came (any bytes,
    // up to the camera layer's 4096). The engine bounds both, whatever the
    // text: an input that takes more than a second is a fault to report,
    // found here long before libFuzzer's own timeout would see it (slowness
    // gives it no coverage to follow).
    photo_validation_t validation;
    photo_validation_initialise(validation);
    const string_t expression = view(parts[1]);
    const string_t camera = string_make(parts[4].c_str(), std::min<size_t>(parts[4].size(), 4096));
    within_bound("compile", parts[1], [&] { photo_validation_compile(validation, expression); });
    within_bound("check", parts[1], [&] { photo_validation_check(expression); });
    within_bound("match of the name", parts[1],
                 [&] { photo_validation_match(validation, string_make(text.c_str(), text.size())); });
    within_bound("match of the camera's name", parts[1], [&] { photo_validation_match(validation, camera); });
    photo_validation_release(validation);
    return 0;
}
