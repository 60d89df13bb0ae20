// The fallback chain of a photo its download folder refused: the folders
// tried in turn until one takes it, and the one line said of a photo that
// none took. Who saves in each folder is the caller's (mtp_photofile.h, the
// camera layer's photo flow); nothing is kept but a test's own steps
// (mtp_photofile_internal.h).
#pragma once

#include "orvo/core/core_log.h"
#include "orvo/core/core_string.h"

#include <functional>

namespace orvo
{
// The folders a photo that its download folder refused goes to, tried in
// turn until one takes it: the fallback folder, then each step of the
// default fallback chain (userfolders_fallback_steps) that is not it, none
// in or above the download folder; the steps after the fallback folder are
// looked up only when it fails. save tries one folder and, when it fails,
// gives the cause in why; each folder tried and its cause are added to
// tried ("; <folder> could not be written (<cause>)"). True when one took it.
using mtp_save_in_t = std::function<bool(const string_t& folder, stringbuffer_t& why)>;
bool mtp_walk_fallbacks(const string_t& download, const string_t& fallback, const mtp_save_in_t& save,
                        stringbuffer_t& tried);

// The one line of a photo that no folder took: it stays on its camera
// (level Error, or Verbose for a photo fetched again that said it before).
// tried lists the folders and their causes as mtp_walk_fallbacks gives them.
void mtp_log_not_saved(loglevel_t level, const char* what, const string_t& name, const string_t& tried);
} // namespace orvo
