// Reading the script service's messages: each field by its declared type, on
// a message checked whole first, so that a field whose payload does not hold
// that type reads as missing. Views point into the message.
#pragma once

#include "orvo/core/core_msgbuilder.h"

namespace orvo
{
// False for a null message or one whose fields do not hold together.
bool tcl_message_sound(const msg_t* msg);
bool tcl_read_int(const msg_t* msg, msgfield_t id, i32& value);
bool tcl_read_bool(const msg_t* msg, msgfield_t id, bool& value);
// The text without its terminating zero byte.
bool tcl_read_text(const msg_t* msg, msgfield_t id, string_t& value);
// A command factory sent as raw bytes of exactly a pointer's size.
bool tcl_read_factory(const msg_t* msg, msgfield_t id, void*& value);
} // namespace orvo
