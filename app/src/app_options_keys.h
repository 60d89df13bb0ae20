// The options' tables of keys, members and defaults, shared by the record's
// lifecycle (app_options.cpp) and its file (app_options_file.cpp). Each table
// is in the order in which the file is written.
#pragma once

#include "app/app_options.h"

namespace orvo
{
namespace options_keys
{
// How appoptions_reset treats a text.
enum textreset_t
{
    TEXT_RESET = 0,         // to the default
    TEXT_KEEP = 1,          // left as it is (set by the user or loaded only)
    TEXT_RESET_IF_EMPTY = 2 // to the default only when empty
};

struct text_t
{
    const char* key;
    stringbuffer_t appoptions_t::*member;
    const char* value;
    textreset_t reset;
};

struct bytes_t
{
    const char* key;
    memorybuffer_t appoptions_t::*member;
};

struct bool_t
{
    const char* key;
    bool appoptions_t::*member;
    bool value;
};

struct int_t
{
    const char* key;
    i32 appoptions_t::*member;
    i32 value;
};

extern const text_t texts[17];
extern const bytes_t bytes[3];
extern const bool_t bools[32];
extern const int_t ints[11];

// The modules whose switches "logLevels" holds, App to Test.
const u32 FIRST_MODULE = LOGMODULE_APP;
const u32 LAST_MODULE = LOGMODULE_TEST;
} // namespace options_keys
} // namespace orvo
