// The fallback chain walked for a photo its download folder refused (the
// fallback folder, then the default chain's later steps, looked up only
// when needed), and the one line of a photo that no folder took. The steps
// a test sets in place of the default chain are kept here, under a lock.
#include "orvo/camera/mtp_fallback.h"

#include "orvo/camera/src/mtp_photofile_internal.h"
#include "orvo/core/core_disks.h"
#include "orvo/core/core_userfolders.h"

#include <mutex>
#include <string>
#include <vector>

namespace orvo
{
namespace
{
std::mutex g_steps_mutex;
bool g_steps_set = false;
std::vector<std::string> g_steps;

// The test's steps of the fallback chain, when it set them.
bool fallback_steps_seam(std::vector<std::string>& steps)
{
    std::lock_guard<std::mutex> lock(g_steps_mutex);
    if (g_steps_set)
        steps = g_steps;
    return g_steps_set;
}
} // namespace

void mtp_photofile_set_fallback_steps(const std::vector<std::string>* steps)
{
    std::lock_guard<std::mutex> lock(g_steps_mutex);
    g_steps_set = steps != nullptr;
    g_steps = steps ? *steps : std::vector<std::string>();
}

bool mtp_walk_fallbacks(const string_t& download, const string_t& fallback, const mtp_save_in_t& save,
                        stringbuffer_t& tried)
{
    stringbuffer_t why;
    stringbuffer_initialise(why);
    std::vector<std::string> steps;
    const std::string first = string_copy_bytes(fallback);
    if (!first.empty())
        steps.push_back(first);
    bool looked_up = false;
    bool ok = false;
    for (size_t i = 0; !ok; ++i)
    {
        // The chain's later steps, only once the fallback folder failed.
        if (i == steps.size() && !looked_up)
        {
            looked_up = true;
            // The disks of the steps, as they are now, before any is tried:
            // a step whose disk has gone since is refused, not written
            // under its bare mount point.
            disks_learn();
            std::vector<std::string> chain;
            if (!fallback_steps_seam(chain))
                userfolders_fallback_steps(download, chain);
            for (const std::string& step : chain)
                if (step != first)
                    steps.push_back(step);
        }
        if (i >= steps.size())
            break;
        const string_t folder = string_make(steps[i].c_str(), steps[i].size());
        stringbuffer_clear(why);
        ok = save(folder, why);
        if (!ok)
            stringbuffer_appendf(tried, "; %s could not be written (%s)", steps[i].c_str(),
                                 why.length ? why.str : "the photo could not be saved");
    }
    stringbuffer_release(why);
    return ok;
}

void mtp_log_not_saved(loglevel_t level, const char* what, const string_t& name, const string_t& tried)
{
    // tried starts with the separator of the first folder it lists.
    const u64 skip = tried.length >= 2 ? 2 : 0;
    log_writef(level, LOGMODULE_CAMERA, "%s %.*s not saved, no folder took it: it stays on its camera - %.*s", what,
               static_cast<int>(name.length), name.str ? name.str : "", static_cast<int>(tried.length - skip),
               tried.str ? tried.str + skip : "");
}
} // namespace orvo
